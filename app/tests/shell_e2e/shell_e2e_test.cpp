// The shell in real WebKitGTK: the scheme, the policy, the bridge's key and
// permission test, events from worker threads, the folder dialog, local
// storage across a restart, and the application's own start and exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/json.hpp"
#include "child.hpp"
#include "shell/app_config.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

Json err(const std::string& text) { return Json{{"err", text}}; }
Json ok(const Json& value) { return Json{{"ok", value}}; }

// Runs bridge.html once in one harness process, then checks each named report against the table
// below. A missing report stops the test at the first absent name, so the table order decides
// which failure is shown first.
TEST(ShellBridge, CallsPassTheKeyThenThePermissionTestThenTheHandler) {
  TempHome home;
  auto run = run_harness(home, "bridge.html");
  ASSERT_EQ(run.exit_code, 0) << run.failure();
  // A page-error report means a script on the page threw; its text is printed so the failing step
  // is visible.
  EXPECT_FALSE(run.reports.count("page-error")) << run.reports["page-error"];

  // These texts are shared by several expected entries. The scope prefix is always followed by the
  // exact URL that was refused, and the argument prefix by the dispatcher's own reason.
  const std::string not_allowed_dialog = "Command plugin:dialog|message not allowed by ACL";
  const std::string scope = "url not allowed on the configured scope: ";
  const std::string args_prefix = "invalid args `authorDir` for command `get_book_chapters`: ";
  // Each pair is a report name and the Json it must equal. "wrong-key" and "other-page" also
  // require reachedHandler to be 0, so a refused call never got as far as the handler. The
  // userinfo case is refused because the host after "@" is not the allowed one, even though the
  // text before it is.
  const std::pair<const char*, Json> expected[] = {
      {"scheme", {{"origin", "quirevale://localhost"}, {"secure", true},
                  {"digest", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                  {"internals", "function"}}},
      {"policy", {{"inlineRan", false}, {"evalThrew", true}}},
      {"wrong-key", {{"wrong", err("Invalid invoke key")}, {"missing", err("Invalid IPC message")}, {"reachedHandler", 0}}},
      {"dialog-message", err(not_allowed_dialog)},
      {"confirm", err(not_allowed_dialog)},
      {"alert", {{"returned", true}}},
      {"http-other-host", err(scope + "https://example.com/v1/library/books")},
      {"http-plain", err(scope + "http://api.quirevale.app/healthz")},
      {"http-userinfo-host", err(scope + "https://api.quirevale.app@evil.example/")},
      {"http-in-scope", ok("number")},
      {"http-cancel-unsent", {{"cancel", ok(nullptr)}, {"send", err("Invalid HTTP request id")}}},
      {"opener-scope", err("Not allowed to open url javascript:alert(1)")},
      {"not-a-command", err("Command conversion_control not found")},
      {"ungranted-plugin", err("Command plugin:window|title not allowed by ACL")},
      {"dispatcher-args", err(args_prefix + "command get_book_chapters missing required key authorDir")},
      {"bytes-payload",
       err(args_prefix + "command get_book_chapters expected a value for key authorDir but the IPC call used a bytes payload")},
      {"echo", ok(Json::parse(R"({"b":1,"a":[true,null,"ü\u2028",1.5],"big":9007199254740992,"nested":{"z":0,"y":""}})"))},
      {"events", {{"got", Json::parse(R"([["test-c",[1,"two"]],["test-b",{"x":"ü"}]])")}, {"delivered", {true, true, true}}}},
      {"other-page", {{"other", {{"hadBridge", false},
                                 {"alert", true},
                                 {"confirm", false},
                                 {"app", err("Command test_calls not allowed by ACL")},
                                 {"plugin", err("Command plugin:event|listen not allowed by ACL")}}},
                      {"reachedHandler", 0}}},
      {"file-navigation", {{"refused", {"main file:///etc/hostname"}}, {"stayed", true}}},
      {"web-navigation", {{"refused", {"main file:///etc/hostname", "main http://127.0.0.1:4312/away"}}, {"stayed", true}}},
      {"new-window", {{"opened", false}}},
      {"opener-links", {{"launched", {"https://example.invalid/blank", "https://example.invalid/control",
                                      "https://example.invalid/shift", "https://example.invalid/"}},
                        {"stayed", true}}},
  };
  // Reports are looked up by name rather than walked in order, so extra reports the page sends are
  // ignored.
  for (const auto& [name, value] : expected) {
    auto it = run.reports.find(name);
    ASSERT_NE(it, run.reports.end()) << "no report " << name;
    // ordered_json compares objects in key order, so the echo also checks that keys keep theirs.
    EXPECT_EQ(it->second, value) << name << ": " << it->second.dump();
  }
  // No standard-error line may show a file: URL being started. Together with the file-navigation
  // report, this means such a navigation is refused before any load begins, not stopped after it
  // starts.
  for (const auto& line : run.err_lines) EXPECT_EQ(line.find("Started: file:"), std::string::npos) << line;
}

// Three runs are made. The first writes a token into local storage, and the second reads it back
// in the same home after a restart. The third uses a new home and must read null, so the stored
// value is tied to the home directory.
TEST(ShellStorage, LocalStorageSurvivesARestart) {
  TempHome home;
  // The process id makes the token differ between test processes, so a value left by another run
  // cannot pass as this one's.
  const std::string token = "kept-" + std::to_string(::getpid());
  auto first = run_harness(home, "storage.html?write=" + token);
  ASSERT_EQ(first.exit_code, 0) << first.failure();
  EXPECT_EQ(first.reports["storage"], token);
  auto second = run_harness(home, "storage.html");
  ASSERT_EQ(second.exit_code, 0) << second.failure();
  EXPECT_EQ(second.reports["storage"], token);
  TempHome other;
  auto fresh = run_harness(other, "storage.html");
  ASSERT_EQ(fresh.exit_code, 0) << fresh.failure();
  EXPECT_EQ(fresh.reports["storage"], nullptr);
}

// The page-load lines meet a closed pipe before the page reports: the process
// must lose them and go on.
TEST(ShellStderr, AClosedStandardErrorDoesNotEndTheProcess) {
  TempHome home;
  // close_err closes the child's standard error before the page loads. The run must still exit
  // with 0 and deliver the storage report, which shows the failed log writes were dropped.
  auto run = run_harness(home, "storage.html?write=x", {}, {.prefix = {}, .close_err = true});
  EXPECT_EQ(run.exit_code, 0) << run.failure();
  EXPECT_EQ(run.reports["storage"], "x");
}

// Each case starts the harness with an argument that answers the folder dialog. --pick answers
// with the folder's path, and --pick-cancel answers with no choice, which the page sees as
// ok(null).
TEST(ShellDialog, FolderPickAnswersTheChosenFolderOrNull) {
  TempHome home;
  // The folder name has spaces and non-ASCII letters, so the path must come back through the
  // dialog and the bridge byte for byte.
  auto folder = home.path() / "Bücher und Hörbücher";
  std::filesystem::create_directories(folder);
  const struct {
    std::vector<std::string> args;
    Json expected;
  } cases[] = {
      {{"--pick", folder.string()}, ok(folder.string())},
      {{"--pick-cancel"}, ok(nullptr)},
  };
  for (const auto& c : cases) {
    auto run = run_harness(home, "pick.html", c.args);
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.failure();
    EXPECT_EQ(run.reports["pick"], c.expected) << c.args[0];
    // Both cases also require the same dialog shape: transient for the main window, with this
    // title.
    EXPECT_EQ(run.reports["dialog"],
              (Json{{"transientForMain", true}, {"title", "Choose Quirevale Library Folder"}}));
  }
}

// The modern page from the real assets in real WebKitGTK: no page error, both
// bundled fonts in use, an exported skin saved as a download (never over a
// file already there) and a skin file chosen in the GTK file chooser.
TEST(ModernPage, RunsWithoutErrorSavesDownloadsAndOpensFiles) {
  TempHome home;
  const auto downloads = home.path() / "Downloads";
  std::filesystem::create_directories(downloads);
  { std::ofstream(downloads / "folio-glass.skin.json") << "mine"; }
  const auto skin = home.path() / "night.skin.json";
  // A complete skin pack, written in three pieces. The page's skin message later quotes its name,
  // "Night Ink".
  std::ofstream(skin) << R"({"schema":"quirevale.skin/1","id":"night-ink","name":"Night Ink","layout":"console",)"
                      << R"("material":"nickel","tokens":{"surface":"#101010","text":"#eeeeee","accent":"#ff3366",)"
                      << R"("secondary":"#8866ff","radius":8,"bevel":2,"glassOpacity":0.5,"grain":0.1,"spacing":12}})";
  const std::string shot = std::string(QV_BUILD_DIR) + "/quirevale-modern-page.png";
  // The old shot is removed first, so the size check below cannot pass on a screenshot from an
  // earlier run.
  std::filesystem::remove(shot);
  // --choose-file answers the GTK file chooser with the skin path, and --snapshot writes the
  // window image to shot.
  auto run = run_harness(home, "app:reader-app.html?sample=1", {"--choose-file", skin.string(), "--snapshot", shot});
  ASSERT_EQ(run.exit_code, 0) << run.failure();
  EXPECT_EQ(run.reports.count("page-error"), 0u) << run.reports["page-error"];
  const Json& page = run.reports["page"];
  EXPECT_EQ(page["errors"], Json::array());
  EXPECT_EQ(page["title"], "Quirevale");
  EXPECT_EQ(page["reader"], true);
  EXPECT_EQ(page["fonts"], (Json{"Inter", "Source Serif 4"}));
  // A missing shot counts as size 0 and fails. Over 10000 bytes is taken as a painted page rather
  // than an empty one.
  EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 10000u) << shot;

  // The default name is taken, so the expected path is the " (2)" variant, reported once with ok
  // true.
  const auto saved = downloads / "folio-glass (2).skin.json";
  EXPECT_EQ(run.reports["downloads"], (Json{{{"path", saved.string()}, {"ok", true}}}));
  std::ifstream exported(saved);
  // With allow_exceptions false, unreadable content parses to a discarded value instead of
  // throwing. The is_object check then lets the comparison fail cleanly.
  auto pack = Json::parse(exported, nullptr, false);
  EXPECT_EQ(pack.is_object() ? pack.value("id", "") : "", "folio-glass");
  std::ifstream kept(downloads / "folio-glass.skin.json");
  // Reads the whole pre-existing file, which must still be exactly "mine".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");

  EXPECT_EQ(run.reports["file-dialog"], (Json{{"transientForMain", true}, {"title", "Open File"}}));
  // The chosen skin is previewed, not applied, and the message names it by the pack's name field.
  EXPECT_EQ(run.reports["skin-message"], "Previewing Night Ink. Apply to keep it.");
  EXPECT_EQ(run.reports["errors"], Json::array());
}

// The queue panel in real WebKitGTK on both pages, answered by the native queue.
TEST(QueuePanel, ShowsOnBothPagesWithoutPageErrors) {
  TempHome home;
  // One book on disk with a manifest. The classic page's library text is its title and author run
  // together.
  const auto book = home.path() / "Quirevale Library" / "Ann Author" / "Plain Book";
  std::filesystem::create_directories(book);
  std::ofstream(book / "book.txt") << "Some words.\n";
  std::ofstream(book / "manifest.json") << R"({"title":"Plain Book","author":"Ann Author","status":"backed-up"})";

  // Both pages run in the same home, each as its own harness process.
  auto classic = run_harness(home, "app:index.html");
  ASSERT_EQ(classic.exit_code, 0) << classic.failure();
  EXPECT_EQ(classic.reports.count("page-error"), 0u) << classic.reports["page-error"];
  // The empty text is checked before the offline fixture is loaded, then the status and the five
  // rows after it. errors must be an empty array.
  EXPECT_EQ(classic.reports["classic"],
            (Json{{"empty", "No synced books. Load the offline fixture to try the queue."},
                  {"status", "Five synthetic books loaded. No account needed to browse."},
                  {"rows", 5},
                  {"library", "Plain BookAnn Author"},
                  {"errors", Json::array()}}));

  auto modern = run_harness(home, "app:reader-app.html");
  ASSERT_EQ(modern.exit_code, 0) << modern.failure();
  EXPECT_EQ(modern.reports.count("page-error"), 0u) << modern.reports["page-error"];
  EXPECT_EQ(modern.reports["connection"],
            (Json{{"open", true},
                  {"empty", "No synced books. Load the offline fixture to try the queue."},
                  {"message", ""},
                  {"errors", Json::array()}}));
}

// The narration room and the convert workbench of the modern page, in
// WebKitGTK over the native commands.
TEST(ModernRooms, OpenWithoutPageErrors) {
  TempHome home;
  const auto book = home.path() / "Quirevale Library" / "Ann Author" / "Spoken Book";
  std::filesystem::create_directories(book / "audiobook");
  std::ofstream(book / "book.txt") << "One two three four.\n";
  std::ofstream(book / "manifest.json") << R"({"title":"Spoken Book","author":"Ann Author","status":"backed-up"})";
  // The narration room gets a 4096-byte file of zeros under audiobook/. The report expects the
  // room to be ready with the book's title as its heading.
  std::ofstream(book / "audiobook" / "chapter-01.mp3") << std::string(4096, '\0');

  auto run = run_harness(home, "app:reader-app.html?rooms=1");
  ASSERT_EQ(run.exit_code, 0) << run.failure();
  EXPECT_EQ(run.reports.count("page-error"), 0u) << run.reports["page-error"];
  // The convert room must open in list mode on the same book and show five stages.
  EXPECT_EQ(run.reports["rooms"],
            (Json{{"narration", {{"route", "narration"}, {"heading", "Spoken Book"}, {"ready", true}}},
                  {"convert", {{"route", "convert"}, {"mode", "list"}, {"title", "Spoken Book"}, {"stages", 5}}},
                  {"errors", Json::array()}}));
}

// The packaged icons are the drawing the window shows.
TEST(AppIcons, PackagedFilesAreTheCompiledDrawing) {
  // Each file name with its expected edge in pixels; the "@2x" file is twice 128.
  const std::pair<const char*, int> files[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [file, size] : files) {
    shell::GErrorOut error;
    auto pixbuf = shell::GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_file((std::string(QV_ICONS_DIR) + "/" + file).c_str(), error.out()));
    ASSERT_TRUE(pixbuf) << file << ": " << error.message();
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf.get()), size) << file;
    // Alpha is required so each pixel is four bytes, which the row copy below relies on.
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get())) << file;
    std::vector<unsigned char> pixels;
    // Rows are copied one at a time because the rowstride can be wider than size*4. Taking only
    // size*4 bytes per row yields tightly packed RGBA to compare with config::icon_rgba.
    for (int y = 0; y < size; ++y) {
      const guchar* row = gdk_pixbuf_read_pixels(pixbuf.get()) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf.get());
      pixels.insert(pixels.end(), row, row + size * 4);
    }
    // The message names the script that rewrites the packaged files from the compiled drawing.
    EXPECT_TRUE(pixels == config::icon_rgba(size)) << file << ": run scripts/make-icons";
  }
  EXPECT_EQ(config::window_icon_rgba().size(), 4096u);
}

// GDK also names its hidden leader window after the program: look for the mapped toplevel.
std::string main_window_id() {
  // xwininfo prints one line per window, starting with its id. The main window is the line naming
  // the program with the 1280x900 geometry, and its first token is kept. If several lines match,
  // the last one wins; if none match, or the command fails, the result is empty.
  auto tree = capture({"xwininfo", "-root", "-tree"});
  if (!tree) return {};
  std::string window_id;
  std::istringstream lines(*tree);
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"quirevale-app\": (") != std::string::npos && line.find(" 1280x900+") != std::string::npos)
      std::istringstream(line) >> window_id;
  return window_id;
}

// The page paints a moment after it has loaded: retake until the shot is not blank.
bool screenshot_painted(const std::string& shot) {
  // Retries for up to 30 seconds. Each pass grabs the root window with import and asks convert for
  // the image's standard deviation; above 0.01 the image is not one flat colour. A failed capture
  // returns false at once instead of retrying.
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    if (!capture({"import", "-window", "root", shot})) return false;
    auto deviation = capture({"convert", shot, "-format", "%[fx:standard_deviation]", "info:"});
    if (deviation && std::atof(deviation->c_str()) > 0.01) return true;
  }
  return false;
}

// The sign-in window: made once, shown again on the second call, with a store
// of its own; closing it presents "main" and tells the page once.
TEST(ShellSignin, OpensOnceAndClosingReturnsToMain) {
  // The page opens the sign-in window twice and closes it. The reports record both answers, the
  // window's state, the refused loads and the order of presented windows.
  TempHome home;
  auto run = run_harness(home, "signin.html");
  ASSERT_EQ(run.exit_code, 0) << run.failure();
  EXPECT_FALSE(run.reports.count("page-error")) << run.reports["page-error"];
  EXPECT_EQ(run.reports["opened"], Json::parse(R"([{"ok":null},{"ok":null}])"));
  // The id of the sign-in window's own store, which names its data and cache directories under the
  // home.
  const std::string store = "51756972-6576-616c-6541-6d617a6f6e31";
  Json window = run.reports["window"];
  // A count of 1 after two successful opens shows the second call reused the window.
  EXPECT_EQ(window["count"], 1);
  EXPECT_EQ(window["title"], "Amazon sign-in · Amazon's own page · Close to return to Quirevale");
  EXPECT_EQ(window["size"], Json::parse("[900,760]"));
  EXPECT_EQ(window["ownContext"], true);
  EXPECT_EQ(window["persistent"], true);
  // The store lives under the application's data and cache directories, in a folder of its own
  // apart from the main page's.
  EXPECT_EQ(window["dataDir"], (home.path() / ".local/share/com.quirevale.app" / store).string());
  EXPECT_EQ(window["cacheDir"], (home.path() / ".cache/com.quirevale.app" / store).string());
  // Refused loads leave the page where it was; the asked-for window never came.
  EXPECT_EQ(window["uri"], "about:blank");
  // Refused targets: plain http, another port, a userinfo prefix, a look-alike host and the
  // application's own scheme. Each is prefixed with the window label.
  EXPECT_EQ(run.reports["refused"],
            (Json{"amazon-auth http://www.amazon.com/", "amazon-auth https://www.amazon.com:8443/",
                  "amazon-auth https://user@www.amazon.com/", "amazon-auth https://www.notamazon.com/",
                  "amazon-auth quirevale://localhost/index.html"}));
  // The persistent store's directory must exist on disk after the run.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/share/com.quirevale.app" / store));
  EXPECT_EQ(run.reports["closed"], Json::parse("[null]"));
  // "main" is presented after the sign-in window, and only once.
  EXPECT_EQ(run.reports["presented"], Json::parse(R"(["amazon-auth","main"])"));
  // The sign-in window's blank page must not reach the log.
  for (const auto& line : run.err_lines) EXPECT_EQ(line.find("about:blank"), std::string::npos) << line;
}

// The sign-in store keeps its cookies across a restart, apart from the application's.
TEST(ShellSignin, CookiesSurviveARestartInTheirOwnStore) {
  TempHome home;
  // "?set" writes a cookie in the sign-in store and reports true. The second run reads both
  // stores: the cookie is in the sign-in one, and the main page's list is empty.
  auto first = run_harness(home, "signin-cookie.html?set");
  ASSERT_EQ(first.exit_code, 0) << first.failure();
  ASSERT_EQ(first.reports["set"], true) << first.reports["page-error"];
  auto second = run_harness(home, "signin-cookie.html");
  ASSERT_EQ(second.exit_code, 0) << second.failure();
  EXPECT_EQ(second.reports["signin"], Json{"qv-test=kept"}) << second.reports["page-error"];
  EXPECT_EQ(second.reports["main"], Json::array());
}

// Closing the main window while the sign-in window is open must end the run with exit code 0. No
// "presented" report shows that the sign-in window's close did not bring main back.
TEST(ShellSignin, ClosingMainClosesTheSigninWindowToo) {
  TempHome home;
  auto run = run_harness(home, "signin-main.html");
  EXPECT_EQ(run.exit_code, 0) << "the loop ended with the last window\n" << run.failure();
  ASSERT_TRUE(run.reports.count("opened"));
  EXPECT_EQ(run.reports["opened"], Json(nullptr));
  EXPECT_FALSE(run.reports.count("presented"));
}

// A navigation the page makes itself (location.href, then a link) logs the
// address being loaded, not the page being left; each Finished line names the
// address its Started line named.
TEST(ShellLog, PageNavigationsLogTheAddressBeingLoaded) {
  // The page navigates twice by itself. Each Started address is remembered, and the next Finished
  // line must carry the same address.
  TempHome home;
  auto run = run_harness(home, "navigate.html");
  ASSERT_EQ(run.exit_code, 0) << run.failure();
  const std::string page = "quirevale://localhost/navigate.html";
  std::vector<std::string> started;
  std::string last_started;
  for (const auto& line : run.err_lines) {
    // rfind with position 0 is a starts-with test.
    if (line.rfind("Quirevale webview Started: ", 0) == 0) {
      // The address starts after the first ": ", which in this prefix is the one after "Started".
      last_started = line.substr(line.find(": ") + 2);
      started.push_back(last_started);
    } else if (line.rfind("Quirevale webview Finished: ", 0) == 0) {
      EXPECT_EQ(line.substr(line.find(": ") + 2), last_started) << line;
    }
  }
  // Exactly three loads, in order: the page itself, then step=1 and step=2.
  EXPECT_EQ(started, (std::vector<std::string>{page, page + "?step=1", page + "?step=2"}));
}

// The application itself: window, start page, log lines, silence on standard
// output, a screenshot, and exit code 0 once its window is closed.
TEST(AppSmoke, StartsShowsTheStartPageAndExitsCleanly) {
  TempHome home;
  const std::string url = "quirevale://localhost/index.html";
  // The real application binary, with the temporary home's environment.
  Child app({QV_APP}, home.env());
  ASSERT_TRUE(app.started());
  // Waits up to 90 seconds for the start page's Finished line before looking for the window.
  ASSERT_TRUE(app.wait_err_line([&](const std::string& l) { return l == "Quirevale webview Finished: " + url; }, 90s))
      << "no Finished line";

  std::string window_id = main_window_id();
  ASSERT_FALSE(window_id.empty()) << "no 1280x900 window titled quirevale-app";
  // -len 1000000 makes xprop print the whole icon property. Each of the three sizes must appear in
  // it.
  auto icons = capture({"xprop", "-len", "1000000", "-id", window_id, "_NET_WM_ICON"});
  ASSERT_TRUE(icons) << "xprop failed";
  for (const char* size : {"Icon (32 x 32)", "Icon (128 x 128)", "Icon (256 x 256)"})
    EXPECT_NE(icons->find(size), std::string::npos) << size << " missing from " << icons->substr(0, 200);

  const std::string shot = std::string(QV_BUILD_DIR) + "/quirevale-app-smoke.png";
  // The shot goes to the build directory and is kept for inspection.
  EXPECT_TRUE(screenshot_painted(shot)) << "the screenshot stayed blank: " << shot;

  // SIGTERM stands in for closing the window. The process must then exit with 0 within 60 seconds.
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.finish(60s), 0);
  // Nothing may be written to standard output.
  EXPECT_TRUE(app.out_lines.empty()) << app.out_lines.front();
  std::vector<std::string> logged;
  // Only lines with the webview prefix are compared, so other standard-error output is allowed.
  for (const auto& l : app.err_lines)
    if (l.rfind("Quirevale webview ", 0) == 0) logged.push_back(l);
  EXPECT_EQ(logged, (std::vector<std::string>{"Quirevale webview Started: " + url, "Quirevale webview Finished: " + url}));
}

}  // namespace
}  // namespace qv::e2e
