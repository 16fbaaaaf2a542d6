// Configuration lookup, tilde expansion, the library root and set_destination.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/file_lock.hpp"
#include "base/fsio.hpp"
#include "library/config.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using library::fs::path;

// The app folder's config file, which is read before the shared file below.
path app_config(const TempHome& home) { return home.path() / ".config" / "com.quirevale.app" / "config.json"; }
// The shared config under "Quirevale". FileOrderBeatsKeyOrder shows it is consulted only after the
// app file yields nothing.
path shared_config(const TempHome& home) { return home.path() / ".config" / "Quirevale" / "config.json"; }

// One row of the lookup table: up to two config files are written, and both the library function
// and the get_destination command must give the same root.
struct LookupCase {
  const char* name;
  const char* first;   // app folder's file, nullptr when missing
  const char* second;  // shared file, nullptr when missing
  const char* root;    // expected root; "HOME/..." is relative to the temporary HOME
};

// A blank or non-string value counts as absent, and the next key is tried. Any usable key in the
// first file beats every key in the second. A file that is not exactly one JSON object (bad
// syntax, trailing text, an array, a leading byte order mark) is skipped whole. A repeated key
// keeps its last value, and trimming includes no-break and ideographic spaces. With nothing
// usable, the root is "Quirevale Library" under home.
const LookupCase kLookupCases[] = {
    {"BlankKeyPassesToNext", R"({"destinationPath":"   ","libraryPath":"/x"})", nullptr, "/x"},
    {"FileOrderBeatsKeyOrder", R"({"libraryPath":"/a"})", R"({"destinationPath":"/b"})", "/a"},
    {"NonStringIsAbsent", R"({"destinationPath":42,"destination":"/d"})", nullptr, "/d"},
    {"InvalidFirstFileIsSkipped", "{not json", R"({"destination":"/b"})", "/b"},
    {"TrailingGarbageIsInvalid", R"({"destinationPath":"/a"} x)", nullptr, "HOME/Quirevale Library"},
    {"NonObjectIsSkipped", R"(["/a"])", R"({"libraryPath":"/c"})", "/c"},
    {"LaterDuplicateWins", R"({"destinationPath":"/a","destinationPath":"/b"})", nullptr, "/b"},
    {"UnicodeBlanksAreTrimmed", "{\"destinationPath\":\"\\u00a0 /t\\u3000\\n\"}", nullptr, "/t"},
    {"TildeIsExpanded", R"({"destination":"~/Lib"})", nullptr, "HOME/Lib"},
    {"NothingUsable", R"({"corePath":"/x"})", nullptr, "HOME/Quirevale Library"},
    {"SecondFileAlone", nullptr, R"({"destinationPath":"/s"})", "/s"},
    {"ByteOrderMarkIsNotJson", "\xEF\xBB\xBF{\"destinationPath\":\"/a\"}", R"({"destinationPath":"/s"})", "/s"},
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ResolvesTheRoot) {
  const auto& c = GetParam();
  TempHome home;
  if (c.first) write_file(app_config(home), c.first);
  if (c.second) write_file(shared_config(home), c.second);
  std::string want = c.root;
  // rfind(…, 0) == 0 is a prefix test. substr(5) drops "HOME/", so "HOME/Lib" becomes
  // home.path()/"Lib".
  if (want.rfind("HOME/", 0) == 0) want = (home.path() / want.substr(5)).string();
  EXPECT_EQ(library::resolve_library_root().string(), want);
  // The temporary FakeHost lives until the end of this statement, which is long enough for the
  // call.
  auto answer = call(*std::make_unique<FakeHost>(), "get_destination", Json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, Lookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is cached: the second read sees the rewritten file, " /one " comes back trimmed, and a
// key present in neither file gives nullopt.
TEST(Lookup, FilesAreReadAgainOnEveryLookup) {
  TempHome home;
  write_file(app_config(home), R"({"corePath":" /one "})");
  EXPECT_EQ(library::lookup_config_string({"corePath"}), "/one");
  write_file(app_config(home), R"({"corePath":"/two"})");
  EXPECT_EQ(library::lookup_config_string({"corePath"}), "/two");
  EXPECT_EQ(library::lookup_config_string({"firebaseApiKey"}), std::nullopt);
}

// The shared file names /s, but without a usable HOME it is not read. The default root stays a
// bare relative name instead of being placed under an empty home.
TEST(Lookup, WithoutHomeTheSharedFileIsLeftOutAndTheRootIsRelative) {
  TempHome home;
  write_file(shared_config(home), R"({"destinationPath":"/s"})");
  EnvVar no_home("HOME", nullptr);
  EXPECT_EQ(library::resolve_library_root(), path("Quirevale Library"));
  // An empty HOME is handled the same as an unset one.
  EnvVar empty_home("HOME", "");
  EXPECT_EQ(library::resolve_library_root(), path("Quirevale Library"));
}

TEST(Lookup, ConfigFolderFollowsXdgConfigHome) {
  TempHome home;
  // The first check runs in the environment TempHome set up. After XDG_CONFIG_HOME is unset, the
  // same folder is derived from HOME/.config, and app data lives under HOME/.local/share.
  auto p = library::config_dir_file_path("reading-state.json");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, home.path() / ".config" / "com.quirevale.app" / "reading-state.json");
  EnvVar no_xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(*library::config_file_path(), home.path() / ".config" / "com.quirevale.app" / "config.json");
  EXPECT_EQ(*library::app_data_dir(), home.path() / ".local" / "share" / "com.quirevale.app");
}

struct TildeCase {
  const char* input;
  const char* home;  // nullptr: HOME unset
  const char* expected;
};

// Only a leading "~" that stands alone or is followed by "/" or "\" is expanded, and only when
// HOME is non-empty. "~r/Books", a tilde inside the path and the empty string stay as given. In
// "~//etc" the rest after "~/" is "/etc", an absolute path, so the result is "/etc" rather than a
// folder under /Users/r.
const TildeCase kTildeCases[] = {
    {"~", "/Users/r", "/Users/r"},
    {"~", nullptr, "~"},
    {"~", "", "~"},
    {"~/Books", "/Users/r", "/Users/r/Books"},
    {"~\\Books", "/Users/r", "/Users/r/Books"},
    {"~/Books", nullptr, "~/Books"},
    {"~//etc", "/Users/r", "/etc"},
    {"~r/Books", "/Users/r", "~r/Books"},
    {"", "/Users/r", ""},
    {"a/~/b", "/Users/r", "a/~/b"},
};

class Tilde : public ::testing::TestWithParam<TildeCase> {};

TEST_P(Tilde, Expands) {
  const auto& c = GetParam();
  EnvVar home("HOME", c.home);
  EXPECT_EQ(library::expand_tilde(c.input).string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tilde, ::testing::ValuesIn(kTildeCases));

class SetDestination : public ::testing::Test {
 protected:
  // Sends set_destination with the given string as its "path" argument.
  Answer set(const std::string& p) { return call(host, "set_destination", Json{{"path", p}}); }
  TempHome home;
  FakeHost host;
};

TEST_F(SetDestination, TrimsExpandsCreatesAndStores) {
  // The argument has blanks and a tab around "~/Books". The answer is the trimmed, expanded path,
  // the folder now exists, and the config holds the path as compact JSON plus a newline.
  auto a = set("  ~/Books \t");
  ASSERT_TRUE(a.ok) << a.error;
  auto books = home.path() / "Books";
  EXPECT_EQ(a.value, Json(books.string()));
  EXPECT_TRUE(fs::is_directory(books));
  EXPECT_EQ(read_file(app_config(home)), "{\"destinationPath\":" + Json(books.string()).dump() + "}\n");
  // The stored value is what later lookups use as the library root.
  EXPECT_EQ(library::resolve_library_root(), books);
}

TEST_F(SetDestination, BlankPathIsRefusedAndNothingIsCreated) {
  // U+3000 counts as a blank, so the path trims to empty and is refused before any config folder
  // is created.
  auto a = set(" \t\u3000 ");
  EXPECT_EQ(a.error, "Destination path must not be empty.");
  EXPECT_FALSE(fs::exists(home.path() / ".config"));
}

TEST_F(SetDestination, KeepsOtherKeysSortedOnOneLine) {
  // The stored file is pretty-printed and unordered. After the save, every object, nested ones
  // included, is written with sorted keys on one line. The old "destination" key stays, and
  // "destinationPath" is added in its sorted place.
  write_file(app_config(home),
             "{\n  \"destination\": \"/old\",\n  \"corePath\": \"/opt/tool\",\n"
             "  \"z\": {\"b\": [1, {\"y\": 2, \"x\": 3}], \"a\": null}\n}\n");
  auto dest = home.path() / "new";
  auto a = set(dest.string());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(read_file(app_config(home)),
            R"({"corePath":"/opt/tool","destination":"/old","destinationPath":)" + Json(dest.string()).dump() +
                R"(,"z":{"a":null,"b":[1,{"x":3,"y":2}]}})" + "\n");
}

TEST_F(SetDestination, ExistingFileAsDestinationIsRefused) {
  write_file(home.path() / "plain", "x");
  write_file(app_config(home), R"({"destinationPath":"/before"})");
  // A regular file where the folder should go makes creation fail with the EEXIST text, and the
  // config keeps its old content byte for byte.
  auto a = set((home.path() / "plain").string());
  EXPECT_EQ(a.error.rfind("Could not create destination folder: File exists", 0), 0u) << a.error;
  EXPECT_EQ(read_file(app_config(home)), R"({"destinationPath":"/before"})");
}

// Another process in the middle of a change holds the folder's lock: this one
// waits for it, boundedly, and then answers an error text without writing.
TEST_F(SetDestination, LockHeldElsewhereIsWaitedForThenRefused) {
  write_file(app_config(home), R"({"destinationPath":"/before"})");
  // The lock is taken on the folder that holds config.json, the same folder set_destination writes
  // into.
  auto held = fsio::lock_folder(app_config(home).parent_path());
  ASSERT_TRUE(held.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set((home.path() / "new").string()).error, "Could not lock config: another process is holding its lock; try again");
  // The elapsed time is at least kLockWait, so the call waited out the whole bound instead of
  // failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, fsio::kLockWait);
  EXPECT_EQ(read_file(app_config(home)), R"({"destinationPath":"/before"})");
}

TEST_F(SetDestination, RelativePathIsStoredAbsolute) {
  // A relative path is resolved against the working folder that is current at the time of the
  // call.
  auto work = home.path() / "work";
  fs::create_directories(work);
  Answer a;
  {
    // The call runs inside work; the checks below follow after cwd's block has ended.
    WorkingFolder cwd(work);
    a = set("Books");
  }
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, Json((work / "Books").string()));
  EXPECT_TRUE(fs::is_directory(work / "Books"));
  EXPECT_EQ(library::resolve_library_root(), work / "Books");  // from any working folder
}

struct BadConfigCase {
  const char* name;
  const char* content;  // nullptr: a folder stands where the file should be
  const char* error;    // prefix
};

// A truncated object, an array, a 0xFF byte inside a string and a leading byte order mark all give
// the same refusal. A folder at the config path fails at reading instead.
const BadConfigCase kBadConfigs[] = {
    {"NotJson", "{\"corePath\": \"/opt/tool\",", "Config file is not a JSON object."},
    {"NotAnObject", "[\"/a\"]", "Config file is not a JSON object."},
    {"InvalidUtf8", "{\"corePath\":\"\xff\"}", "Config file is not a JSON object."},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"corePath\":\"/opt/tool\"}", "Config file is not a JSON object."},
    {"Unreadable", nullptr, "Could not read config: Is a directory"},
};

class SetDestinationBadConfig : public ::testing::TestWithParam<BadConfigCase> {};

TEST_P(SetDestinationBadConfig, RefusesAndLeavesTheFileAlone) {
  const auto& c = GetParam();
  TempHome home;
  FakeHost host;
  // With no content, a directory is made at the file's own path, so reading it fails.
  if (c.content) write_file(app_config(home), c.content);
  else fs::create_directories(app_config(home));
  auto a = call(host, "set_destination", Json{{"path", (home.path() / "lib").string()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << a.error;
  // The refused call left the file byte for byte as written, or the folder in place.
  if (c.content) EXPECT_EQ(read_file(app_config(home)), c.content);
  else EXPECT_TRUE(fs::is_directory(app_config(home)));
  // Only the file itself: no temporary file is left beside it.
  int entries = 0;
  // directory_iterator also lists names starting with ".", so a leftover temporary name would
  // raise the count above one.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_config(home).parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetDestinationBadConfig, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// Temporary names carry the process id and a counter. A file left at the
// next name by an earlier process with this id is removed and the save goes
// on; one of a process that still runs is kept and does not block.
TEST_F(SetDestination, TemporaryNamesCountUpAndLeftoversNeverBlock) {
  // The config folder must exist before leftover files can be placed in it.
  auto dir = app_config(home).parent_path();
  fs::create_directories(dir);
  // next is the counter value the first save below is expected to put in its temporary name.
  unsigned long next = fsio::next_temp_counter() + 1;
  auto name = [&](pid_t pid, unsigned long n) {
    // Names take the form .config.json.<pid>.<n>.tmp inside the config folder.
    return dir / (".config.json." + std::to_string(pid) + "." + std::to_string(n) + ".tmp");
  };
  // A leftover at this process's own id and next number, which the save removes before writing on.
  write_file(name(::getpid(), next), "left by a killed save");
  // The parent process is running for as long as the test runs, so its file must survive.
  write_file(name(::getppid(), next), "another process, still running");
  auto a = set((home.path() / "one").string());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(fs::exists(name(::getpid(), next)));
  EXPECT_EQ(read_file(name(::getppid(), next)), "another process, still running");
  // The second save uses next + 1, and that name too is gone once the save is done.
  auto b = set((home.path() / "two").string());
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_FALSE(fs::exists(name(::getpid(), next + 1)));
  EXPECT_EQ(fsio::next_temp_counter(), next + 2);  // one name per save
  EXPECT_EQ(library::resolve_library_root(), home.path() / "two");
}

TEST_F(SetDestination, NulIsRefusedBeforeAnyFileAccess) {
  auto base = home.path() / "cut";
  // The argument is home/cut, a NUL, then "/rest". The refusal comes before the folder is made, so
  // neither cut nor a config file appears.
  auto a = set(base.string() + std::string("\0/rest", 6));
  EXPECT_EQ(a.error, "Could not create destination folder: path holds a NUL character");
  EXPECT_FALSE(fs::exists(base));
  EXPECT_FALSE(fs::exists(app_config(home)));
}

TEST_F(SetDestination, ConfiguredNulRootIsNeverTruncated) {
  // Cut at the NUL, the root would be a folder that holds a book.
  write_file(home.path() / "lib" / "A" / "B" / "manifest.json", "{}");
  write_file(app_config(home), "{\"destinationPath\":" + Json((home.path() / "lib").string()).dump().insert(
                                   (home.path() / "lib").string().size() + 1, "\\u0000/x") + "}");
  auto books = call(host, "list_books", Json::object());
  // No books and a total of 0 show the root was not taken as home/lib, where the A/B manifest
  // would otherwise count.
  EXPECT_EQ(books.value, Json::array());
  auto stats = call(host, "library_stats", Json::object());
  EXPECT_EQ(stats.value["total"], 0);
}

}  // namespace
}  // namespace qv
