// Test program: the real shell with the test pages of app/tests/shell_pages and
// a few test-only commands through which the pages drive and report. Reports
// are JSON lines on standard output: {"name": ..., "value": ...}.
//   quirevale-shell-harness PAGES_DIR START_PAGE [--pick PATH | --pick-cancel]
//                           [--choose-file PATH] [--snapshot PNG] [--plain] [--sandbox]
//                           [--every-answer-large] [--script JS]...
// A START_PAGE of the form "app:PAGE" serves the application's own assets and
// adds a probe that drives the page and reports its errors. --plain runs
// without the large-answer extension (today's path); --sandbox turns the web
// process sandbox on; --every-answer-large sends every answer through the
// extension; each --script file is added to application pages after the probe.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "assets/table.hpp"
#include "base/pool.hpp"
#include "shell/app_config.hpp"
#include "shell/bootstrap.hpp"
#include "shell/wkg.shell.hpp"

namespace {

using qv::Json;
using qv::shell::Shell;
using qv::shell::View;

// Serializes report lines, so each JSON line reaches standard output whole even when callers on
// different threads report at once.
std::mutex g_out;
// The folder that test pages are served from, taken from the first argument.
std::string g_pages_dir;
std::optional<std::string> g_pick;  // folder to choose; nullopt: cancel
// Application commands passed on to dispatch_command are subtracted again, so this counts test
// commands only.
int g_calls = 0;                    // calls that reached the command handler
std::map<std::string, int> g_commands;  // application commands the page sent, by name
std::vector<std::string> g_refused;  // navigations the shell refused
// Replies waiting for the next refused navigation. navigation_refused answers all of them at once
// with every refusal so far, then empties the list.
std::vector<qv::Reply> g_refusal_waiters;
std::vector<std::string> g_launched;  // addresses the opener handed to the desktop
std::optional<std::string> g_choose;  // file to choose in a page's file chooser; nullopt: cancel
std::string g_snapshot;               // where test_snapshot writes the view's picture
// Appended by the download_ended hook; test_downloads answers with the whole array.
Json g_downloads = Json::array();     // downloads that ended: {path, ok}

// Drives an application page from inside: waits for the reader, reports the
// page's errors and fonts, takes the snapshot, exports a skin (a download) and
// imports one through the file chooser.
constexpr const char* kAppProbe = R"JS((() => {
  if (location.protocol !== 'quirevale:') return;
  const errors = [];
  addEventListener('error', (e) => errors.push(String(e.message || e.error || 'error')));
  addEventListener('unhandledrejection', (e) => errors.push(String((e.reason && e.reason.message) || e.reason)));
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(check, ms = 15000) {
    for (let t = 0; t < ms; t += 100) {
      const v = await check();
      if (v) return v;
      await wait(100);
    }
    return null;
  }
  // The classic page: its queue panel answers from the native queue.
  async function classic(report) {
    const panel = await until(() => document.querySelector('#e3-library-host > section.e3-library'));
    const empty = await until(() => panel.querySelector('tbody td')?.textContent);
    [...panel.querySelectorAll('button')].find((b) => b.textContent === 'Load 5-book dev fixture').click();
    // The loading text shows while the fixture loads; the answer is the text after it.
    const status = await until(() => {
      const text = panel.querySelector('.e3-status').textContent;
      return text && !text.startsWith('Loading') ? text : null;
    });
    await report('classic', {
      empty,
      status,
      rows: panel.querySelectorAll('tr[data-asin]').length,
      library: await until(() => document.querySelector('#rows td')?.textContent),
      errors: [...errors],
    });
  }
  // The modern page's library: the "Amazon connection" dialog loads the queue panel.
  async function connection(report) {
    await until(() => document.querySelector('.book-object'));
    const menu = await until(() => [...document.querySelectorAll('.library-options-menu button')]
      .find((b) => b.textContent === 'Amazon connection'));
    menu.click();
    const empty = await until(() => document.querySelector('dialog.connection-dialog .e3-library tbody td')?.textContent);
    await report('connection', {
      open: document.querySelector('dialog.connection-dialog').open,
      empty,
      message: document.getElementById('app-message')?.textContent ?? null,
      errors: [...errors],
    });
  }
  // The modern page's narration room, from the rail, and convert workbench, from the header.
  async function rooms(report) {
    await until(() => document.querySelector('.book-object'));
    [...document.querySelectorAll('.rail-item')].find((b) => b.textContent.includes('Narration preparation')).click();
    const room = await until(() => document.querySelector('.narration-room .preparation-stages, .narration-room .preparation-error'));
    const narration = {
      route: document.body.dataset.route,
      heading: document.querySelector('.narration-heading h1')?.textContent ?? null,
      ready: room.classList.contains('preparation-stages'),
    };
    document.querySelector('.app-nav [data-route="convert"]').click();
    const bench = await until(() => {
      const root = document.querySelector('.quirevale-convert');
      return root && root.dataset.mode !== 'loading' && document.querySelector('.fvc-title')?.textContent && root;
    });
    await report('rooms', {
      narration,
      convert: {
        route: document.body.dataset.route,
        mode: bench.dataset.mode,
        title: document.querySelector('.fvc-title').textContent,
        stages: [...document.querySelectorAll('.fvc-stage')].length,
      },
      errors: [...errors],
    });
    // "look=1": the workbench as the window shows it, after its library
    // backup with "backup=1"; the snapshot when one is asked for.
    if (!location.search.includes('look=1')) return;
    if (location.search.includes('backup=1')) {
      [...document.querySelectorAll('.fvc-actions button')].find((b) => b.textContent === 'Run library backup').click();
      await until(() => document.querySelector('.fvc-primary:not([disabled])') && document.querySelector('.fvc-status').textContent, 60000);
    }
    await window.__QUIREVALE__.core.invoke('test_snapshot');
    const line = document.querySelector('.fvc-status').getBoundingClientRect();
    await report('convert-look', {
      status: document.querySelector('.fvc-status').textContent,
      statusInView: line.top >= -1 && line.bottom <= innerHeight + 1,
      wide: document.documentElement.scrollWidth > innerWidth,
    });
  }
  // The modern reader's open of one library book, for the page bench:
  // "bench=open" clicks its cover and times it to the first word drawn (or the
  // error line); "bench=baseline" times both answers asked at once and the
  // book model of the text instead. Each reports the web processes' peaks.
  async function openBench(report, query) {
    const { invoke } = window.__QUIREVALE__.core;
    const args = { authorDir: query.get('author'), titleDir: query.get('title') };
    const cover = await until(() => [...document.querySelectorAll('.book-cover')]
      .find((b) => b.getAttribute('aria-label') === `Read ${args.titleDir}`), 60000);
    await invoke('test_reset_peaks');
    const started = performance.now();
    if (query.get('bench') === 'baseline') {
      // A user script's own address is no base for the module's path.
      const { createBookFromText } = await import(new URL('/reader-core.mjs', location.href).href);
      const [text] = await Promise.all([invoke('read_book_text', args), invoke('get_book_chapters', args)]);
      const answered = performance.now();
      window.__benchBook = createBookFromText({ id: text.id, title: text.title, author: text.author, text: text.text, revision: text.revision });
      const built = performance.now();
      return report('bench', { answers: answered - started, build: built - answered, peaks: await invoke('test_peaks'), errors });
    }
    // With "token", the open ends when that word (the restored position) is drawn.
    const word = query.has('token') ? `#app .reader-tok[data-i="${Number(query.get('token'))}"]` : '#app .reader-tok';
    // "fresh=1": no position of this page's own, as on a first open on this machine.
    if (query.has('fresh')) {
      for (const key of Object.keys(localStorage)) if (key.startsWith('quirevale.reader.')) localStorage.removeItem(key);
    }
    cover.click();
    await new Promise((resolve) => {
      const look = () => (document.querySelector(`${word}, #app-message.is-error`) ? resolve() : requestAnimationFrame(look));
      look();
    });
    const opened = performance.now() - started;
    await report('bench', {
      opened,
      drawn: document.querySelectorAll('#app .reader-tok').length,
      said: document.getElementById('app-message').textContent,
      peaks: await invoke('test_peaks'),
      errors,
    });
  }
  // The modern library at scale, for bench/web/modern-library.bench.mjs,
  // through the shelf probe it hands in (--script); the answer probe before
  // the bridge notes when the catalog's answers reach the page.
  async function shelfBench(report, invoke) {
    const bench = window.__shelfBench;
    if (!bench) throw new Error('bench=shelf wants the shelf probe, given with --script');
    const covers = await bench.coversSettled();
    const calls = await invoke('test_command_counts');
    const typing = await bench.typing();
    await report('shelf-bench', {
      marks: bench.marks, answers: window.__shelfAnswers ?? null, covers, typing,
      filter: await bench.filterAlone(),
      viewport: [innerWidth, innerHeight],
      coverCalls: calls.get_book_cover ?? 0, seen: bench.coversInView(),
      errors: [...errors],
    });
  }
  addEventListener('load', async () => {
    const { invoke } = window.__QUIREVALE__.core;
    const report = (name, value) => invoke('test_report', { name, value });
    try {
      if (location.search.includes('bench=shelf')) return await shelfBench(report, invoke);
      if (location.search.includes('bench=')) return await openBench(report, new URLSearchParams(location.search));
      if (location.pathname === '/index.html') return await classic(report);
      if (location.search.includes('rooms=1')) return await rooms(report);
      if (!location.search.includes('sample=1')) return await connection(report);
      await until(() => document.querySelector('#app.reader-root .reader-tok'));
      // A look to snapshot: "skin" applies a built-in pack, "mode" presses a mode tab.
      const query = new URLSearchParams(location.search);
      if (query.get('skin')) window.quirevale.applySkin(query.get('skin'));
      if (query.get('mode')) {
        [...document.querySelectorAll('.reader-mode')].find((b) => b.textContent === query.get('mode'))?.click();
      }
      // The faces load when first used, which on a busy machine may be late.
      const loaded = () => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family);
      await until(() => loaded().includes('Inter') && loaded().includes('Source Serif 4'));
      await report('page', {
        errors: [...errors],
        title: document.title,
        reader: !!document.querySelector('#app.reader-root'),
        fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family).sort(),
      });
      await invoke('test_snapshot');
      await invoke('test_click', { selector: '#appearance' });
      await invoke('test_click', { selector: '#export-skin' });
      await report('downloads', await until(async () => {
        const d = await invoke('test_downloads');
        return d.length > 0 && d;
      }));
      await invoke('test_click', { selector: '#import-skin' });
      await report('skin-message', await until(() => document.getElementById('skin-message').textContent));
      await report('errors', errors);
    } catch (e) {
      await report('page-error', String((e && e.stack) || e));
    } finally {
      invoke('test_done');
    }
  });
})();)JS";
// Before the bridge takes the message handler: notes when the first answers
// to the catalog's two commands reach the page, parsed, as the Chromium bench
// sees them through fetch. The bridge reads an answer already parsed as is.
std::string answer_probe() {
  // The message handler's name is spliced in from kMessageHandler, so the probe finds the same
  // handler the bridge uses. It replaces postMessage on the handler's prototype, which later calls
  // go through. It marks only the first call of each of the two commands: "asked" when the call is
  // sent, "answered" when the reply promise settles. The parsed value is passed on unchanged to
  // the caller.
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[')JS" +
         std::string(qv::bootstrap::kMessageHandler) + R"JS('];
  if (!handler) return;
  const marks = (window.__shelfAnswers = {});
  const proto = Object.getPrototypeOf(handler);
  const post = proto.postMessage;
  proto.postMessage = function (text) {
    const asked = post.call(this, text);
    const cmd = /"cmd":"(list_books|library_stats)"/.exec(text)?.[1];
    if (!cmd || marks[cmd]) return asked;
    const start = performance.now();
    marks[cmd] = { asked: start };
    return asked.then((reply) => {
      const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
      marks[cmd].answered = performance.now();
      return answer;
    });
  };
})();)JS";
}

std::vector<std::string> g_scripts;   // --script files, added after the probe
Json g_sent = Json::array();          // the extension's statuses for large answers
std::function<void(const std::string&)> g_on_sent;  // the late-answer test waits for its status
Json g_presented = Json::array();     // labels of the windows the shell presented

// Writes one compact line per report. dump replaces invalid UTF-8 instead of throwing, and endl
// flushes, so the parent reading the pipe sees each line as soon as it is written.
void report(const std::string& name, const Json& value) {
  std::lock_guard lock(g_out);
  std::cout << Json{{"name", name}, {"value", value}}.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// "" and "/" map to index.html. Any path containing "..", even inside a name, gets 404, and so
// does a file that cannot be opened. The file is read whole in binary. HTML pages also get the
// shell's Content-Security-Policy for their path.
qv::shell::Response serve_test_page(std::string_view path) {
  std::string p(path);
  if (p.empty() || p == "/") p = "/index.html";
  qv::shell::Response r;
  if (p.find("..") != std::string::npos) {
    r.status = 404;
    return r;
  }
  std::ifstream in(g_pages_dir + p, std::ios::binary);
  if (!in) {
    r.status = 404;
    return r;
  }
  std::ostringstream body;
  body << in.rdbuf();
  r.body = body.str();
  r.mime = qv::assets::mime_type(p, r.body);
  if (r.mime == "text/html") r.headers.emplace_back("Content-Security-Policy", qv::shell::content_security_policy(p));
  return r;
}

// A page of another origin, with the real bridge and key added by the test:
// what it may call is up to the permission test alone.
void open_other_window(qv::Reply reply) {
  // Opens a 400×300 window labelled "other". Its page reports by setting its document title to
  // JSON.
  Shell& shell = Shell::get();
  View* other = shell.open_window({"other", "other", "", 400, 300});
  // At document start, records whether the bridge internals already existed, then installs the
  // bridge with the shell's invoke key.
  std::string probe = "window.__qvHadBridge = !!window.__QUIREVALE_INTERNALS__;\n" +
                      qv::bootstrap::bridge_script(shell.builder.invoke_key, "linux");
  WebKitUserScript* script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(other->web), script);
  webkit_user_script_unref(script);
  // The reply lives on the heap until the title handler takes it back. Its address is also the
  // handler data used to disconnect.
  auto* held = new qv::Reply(std::move(reply));
  g_signal_connect(other->web, "notify::title", G_CALLBACK(+[](WebKitWebView* web, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(web);
                     // An empty title means the page has not reported yet; only the first
                     // non-empty title answers. A title that is not JSON yields a discarded value,
                     // not an exception.
                     if (!title || !*title) return;
                     std::unique_ptr<qv::Reply> reply(static_cast<qv::Reply*>(data));
                     g_signal_handlers_disconnect_by_data(web, data);
                     (*reply)(Json::parse(title, nullptr, false));
                     // Destroying the toplevel closes the other window once it has answered.
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(web)));
                   }),
                   held);
  std::ifstream in(g_pages_dir + "/other.html");
  std::ostringstream html;
  html << in.rdbuf();
  // Loaded from the pages folder with a remote base address, so the page runs as another origin
  // without any network fetch.
  webkit_web_view_load_html(other->web, html.str().c_str(), "https://remote.invalid/");
}

// VmHWM in KiB of a process, from its status file.
long peak_kib(const std::string& pid) {
  // atol skips the spaces after the colon and stops at " kB". Returns -1 when no VmHWM line is
  // read, for example when the process is gone.
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The web processes are this process's children that WebKit started.
std::vector<std::string> web_processes() {
  std::vector<std::string> out;
  const std::string self = std::to_string(::getpid());
  // Keeps a /proc entry only if its name is numeric, its command name contains "WebKitWebProces"
  // (the kernel cuts comm to 15 characters) and its parent pid is this process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself contain ')', so the last one ends it.
    // The state and then the parent pid follow after ") ".
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(pid);
  }
  return out;
}

Json peaks() {
  Json web = Json::array();
  for (const auto& pid : web_processes()) web.push_back(peak_kib(pid));
  // "self" makes peak_kib read this UI process's own status.
  return Json{{"ui", peak_kib("self")}, {"web", web}};
}

void reset_peaks() {
  std::vector<std::string> pids = web_processes();
  pids.push_back(std::to_string(::getpid()));
  // Writing 5 to clear_refs resets the peak resident size, VmHWM, of each web process and of this
  // one. The next peaks() then counts from this point.
  for (const auto& pid : pids) std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

// The same reply, whose file channel first cuts the checked file short.
qv::Reply truncating(qv::Reply reply, std::string path, long size) {
  // JSON answers pass through unchanged. A file answer first truncates path to size and then goes
  // on, so the receiver meets a file shorter than the one the command opened. A failed truncate is
  // reported on standard error, and the answer is sent anyway.
  return qv::Reply([reply](qv::JsonResult r) { reply(std::move(r)); },
                   [reply, path, size](qv::FileAnswer a) {
                     if (::truncate(path.c_str(), size) != 0) std::perror("truncate");
                     reply(qv::AnswerResult(qv::CommandAnswer(std::move(a))));
                   });
}

// Loads uri in the window "main", then answers the call the old page made,
// and reports what the extension did with it and what the new page sees.
void answer_after_navigation(std::string uri, std::string cmd, qv::Payload payload, qv::Host& host, qv::Reply reply) {
  // Without a main window the call is dropped without a reply.
  View* main = Shell::get().find_view("main");
  if (!main) return;
  struct Late {
    std::string cmd;
    qv::Payload payload;
    qv::Host* host;
    qv::Reply reply;
  };
  // The call's state stays on the heap until the main view finishes loading the new page. host is
  // kept by pointer, so it must outlive that load.
  auto* late = new Late{std::move(cmd), std::move(payload), &host, std::move(reply)};
  g_signal_connect(main->web, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
                     // Only the finished load counts; earlier load events leave the handler
                     // connected.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::unique_ptr<Late> late(static_cast<Late*>(data));
                     g_signal_handlers_disconnect_by_data(web, data);
                     // Armed before the command is dispatched, so answer_sent delivers the
                     // extension's status for this answer. It disarms itself and asks the new page
                     // whether the answer grant global exists. It then reports the status, that
                     // type and the page's address as "late", and closes all windows to end the
                     // run.
                     g_on_sent = [web](const std::string& status) {
                       g_on_sent = nullptr;
                       const char* probe = "typeof window.__QUIREVALE_ANSWER_GRANT__";
                       webkit_web_view_evaluate_javascript(
                           web, probe, -1, nullptr, nullptr, nullptr,
                           +[](GObject* source, GAsyncResult* result, gpointer data) {
                             std::unique_ptr<std::string> status(static_cast<std::string*>(data));
                             auto value = qv::shell::GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
                                 WEBKIT_WEB_VIEW(source), result, nullptr));
                             const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source));
                             report("late", Json{{"status", *status},
                                                 {"grant", value ? qv::shell::take_string(jsc_value_to_string(value.get()))
                                                                 : "no value"},
                                                 {"uri", uri ? uri : ""}});
                             Shell::get().close_all_windows();
                           },
                           new std::string(status));
                     };
                     // The old page's reply is answered only now, while the new page is in the
                     // view.
                     qv::dispatch_command(late->cmd, std::move(late->payload), *late->host, std::move(late->reply));
                   }),
                   late);
  // An https address is allowed in the main window through shell_load. It gets placeholder HTML
  // with that base address, so the page counts as remote without a network fetch. Other addresses
  // load normally.
  if (uri.rfind("https:", 0) == 0) {
    // The main window leaves the application's pages only when the shell takes it there.
    main->shell_load = uri;
    webkit_web_view_load_html(main->web, "<p>remote</p>", uri.c_str());
  } else {
    webkit_web_view_load_uri(main->web, uri.c_str());
  }
}

// What the sign-in window is made of: one window, its own context and store.
Json signin_info() {
  Shell& shell = Shell::get();
  int count = 0;
  View* signin = nullptr;
  // Counts every view with the sign-in label and keeps the last one found.
  for (auto& [id, v] : shell.views)
    if (v->label == "amazon-auth") ++count, signin = v.get();
  // Without a sign-in window only the count, 0, is reported.
  if (!signin) return Json{{"count", 0}};
  WebKitWebContext* context = webkit_web_view_get_context(signin->web);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  int width = 0, height = 0;
  gtk_window_get_default_size(signin->window, &width, &height);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  std::string data_dir = webkit_website_data_manager_get_base_data_directory(data);
  std::string cache_dir = webkit_website_data_manager_get_base_cache_directory(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const char* uri = webkit_web_view_get_uri(signin->web);
  // ownContext is true when the sign-in view does not share the shell's web context. persistent is
  // true when its data manager is not ephemeral.
  return Json{{"count", count},
              {"title", gtk_window_get_title(signin->window)},
              {"size", Json::array({width, height})},
              {"ownContext", context != shell.web_context.get()},
              {"persistent", !webkit_website_data_manager_is_ephemeral(data)},
              {"dataDir", data_dir},
              {"cacheDir", cache_dir},
              {"uri", uri ? uri : ""}};
}

// The shell's command handler for every page call. The test_ names it knows are answered here,
// often on the main loop through Shell::post because they touch views. Any other name goes to the
// application's dispatch_command and is counted in g_commands. It returns true for the test
// commands it handles and the dispatcher's result for the rest.
bool test_command(std::string_view name, qv::Payload payload, qv::Host& host, qv::Reply reply) {
  ++g_calls;
  const Json& args = payload.json;
  if (name == "test_report") {
    // A missing name reports as "", and a missing value as null.
    report(args.value("name", ""), args.contains("value") ? args["value"] : Json(nullptr));
    reply(Json(nullptr));
  } else if (name == "test_done") {
    reply(Json(nullptr));
    // Replies first, then closes the windows from the main loop, which ends the run.
    Shell::post([] { Shell::get().close_all_windows(); });
  } else if (name == "test_calls") {
    reply(Json(g_calls));
  } else if (name == "test_command_counts") {
    Json counts = Json::object();
    for (const auto& [command, count] : g_commands) counts[command] = count;
    // Answers with each application command name and how often the page sent it.
    reply(counts);
  } else if (name == "test_echo") {
    reply(args);
  } else if (name == "test_emit_from_worker") {
    Json events = args.value("events", Json::array());
    // Emits from a blocking worker rather than the main thread, and answers with each emit's
    // result in order. host is captured by reference.
    host.spawn_blocking([&host, events, reply] {
      Json delivered = Json::array();
      for (const auto& e : events)
        delivered.push_back(host.emit(e.value("event", ""), e.value("payload", Json(nullptr)), e.value("mainOnly", false)));
      reply(delivered);
    });
  } else if (name == "test_pick") {
    host.spawn_blocking([&host, reply] {
      // The answer is the chosen folder, null when cancelled, or the picker's error.
      auto picked = host.pick_folder("Choose Quirevale Library Folder");
      if (!picked) reply(std::move(picked).take_error());
      else reply(*picked ? Json(**picked) : Json(nullptr));
    });
  } else if (name == "test_load_in_main") {
    // Answered with the refusals once the shell has refused the load.
    std::string uri = args.value("uri", "");
    Shell::post([uri, reply] {
      // The waiter is queued before the load starts, so the refusal hook finds it.
      g_refusal_waiters.push_back(reply);
      if (View* main = Shell::get().find_view("main")) webkit_web_view_load_uri(main->web, uri.c_str());
    });
  } else if (name == "test_click") {
    // Clicked from native code, as a user would: a file input opens only then.
    std::string selector = args.value("selector", "");
    Shell::post([selector, reply] {
      View* main = Shell::get().find_view("main");
      if (!main) return reply(Json(nullptr));
      // The selector is inserted as a JSON string literal, which JavaScript reads as the same
      // string.
      std::string script = "document.querySelector(" + Json(selector).dump() + ").click()";
      auto* held = new qv::Reply(reply);
      webkit_web_view_evaluate_javascript(
          main->web, script.c_str(), -1, nullptr, nullptr, nullptr,
          +[](GObject* web, GAsyncResult* result, gpointer data) {
            std::unique_ptr<qv::Reply> r(static_cast<qv::Reply*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web), result, &error);
            // The script's own value is dropped. The reply is the error message, or null on
            // success.
            if (value) g_object_unref(value);
            (*r)(error ? Json(error->message) : Json(nullptr));
            if (error) g_error_free(error);
          },
          held);
    });
  } else if (name == "test_downloads") {
    reply(g_downloads);
  } else if (name == "test_snapshot") {
    Shell::post([reply] {
      View* main = Shell::get().find_view("main");
      // Answers false when there is no main window or no --snapshot path was given.
      if (!main || g_snapshot.empty()) return reply(Json(false));
      auto* held = new qv::Reply(reply);
      webkit_web_view_get_snapshot(
          main->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          +[](GObject* web, GAsyncResult* result, gpointer data) {
            std::unique_ptr<qv::Reply> r(static_cast<qv::Reply*>(data));
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(web), result, nullptr);
            // Writes only the visible region, as PNG; the reply says whether writing worked.
            bool written = surface && cairo_surface_write_to_png(surface, g_snapshot.c_str()) == CAIRO_STATUS_SUCCESS;
            if (surface) cairo_surface_destroy(surface);
            (*r)(Json(written));
          },
          held);
    });
  } else if (name == "test_next_refusal") {
    // Answered with the refusals once the shell refuses the next load.
    g_refusal_waiters.push_back(reply);
  } else if (name == "test_launched") {
    reply(Json(g_launched));
  } else if (name == "test_signin_load") {
    // Answered with the refusals once the sign-in view has refused the load;
    // an address the filter lets through would go to the network.
    std::string uri = args.value("uri", "");
    Shell::post([uri, reply] {
      View* signin = Shell::get().find_view("amazon-auth");
      // qv::fail answers the call with an error instead of a value.
      if (!signin) return reply(qv::fail("no sign-in window"));
      g_refusal_waiters.push_back(reply);
      webkit_web_view_load_uri(signin->web, uri.c_str());
    });
  } else if (name == "test_signin_script") {
    // Runs a script in the sign-in page, as the page itself would.
    std::string script = args.value("script", "");
    Shell::post([script, reply] {
      View* signin = Shell::get().find_view("amazon-auth");
      if (!signin) return reply(qv::fail("no sign-in window"));
      // The script's result is not waited for.
      webkit_web_view_evaluate_javascript(signin->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      // Give a window the page asked for the time to appear.
      g_timeout_add(300, +[](gpointer data) -> gboolean {
        std::unique_ptr<qv::Reply> r(static_cast<qv::Reply*>(data));
        (*r)(Json(nullptr));
        return G_SOURCE_REMOVE;
      }, new qv::Reply(reply));
    });
  } else if (name == "test_signin_cookie") {
    // Sets (with "set") or reads the cookies for Amazon's US site, in the
    // sign-in window's store or (with "main") in the application's.
    bool set = args.value("set", false);
    bool in_main = args.value("main", false);
    Shell::post([set, in_main, reply] {
      Shell& shell = Shell::get();
      View* signin = shell.find_view("amazon-auth");
      if (!signin) return reply(qv::fail("no sign-in window"));
      WebKitWebContext* context = in_main ? shell.web_context.get() : webkit_web_view_get_context(signin->web);
      WebKitCookieManager* cookies =
          webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
      auto* held = new qv::Reply(reply);
      if (set) {
        // A secure cookie qv-test=kept for the sign-in site's domain, lasting an hour. Reading it
        // back shows which store kept it.
        SoupCookie* cookie = soup_cookie_new("qv-test", "kept", "www.amazon.com", "/", 3600);
        soup_cookie_set_secure(cookie, TRUE);
        webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, +[](GObject* m, GAsyncResult* r, gpointer data) {
          std::unique_ptr<qv::Reply> reply(static_cast<qv::Reply*>(data));
          GError* error = nullptr;
          bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(m), r, &error);
          (*reply)(ok ? Json(true) : Json(error->message));
          if (error) g_error_free(error);
        }, held);
        soup_cookie_free(cookie);
        return;
      }
      webkit_cookie_manager_get_cookies(cookies, "https://www.amazon.com/", nullptr,
                                        +[](GObject* m, GAsyncResult* r, gpointer data) {
        std::unique_ptr<qv::Reply> reply(static_cast<qv::Reply*>(data));
        // The answer is a list of "name=value" strings. Each cookie and the list are freed after
        // reading.
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(m), r, nullptr);
        Json out = Json::array();
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          out.push_back(std::string(soup_cookie_get_name(c)) + "=" + soup_cookie_get_value(c));
          soup_cookie_free(c);
        }
        g_list_free(list);
        (*reply)(out);
      }, held);
    });
  } else if (name == "test_signin_info") {
    Shell::post([reply] { reply(signin_info()); });
  } else if (name == "test_close_signin" || name == "test_close_main") {
    // The reply is sent before the window is destroyed on the main loop.
    std::string label = name == "test_close_main" ? "main" : "amazon-auth";
    reply(Json(nullptr));
    Shell::post([label] {
      if (View* v = Shell::get().find_view(label)) gtk_widget_destroy(GTK_WIDGET(v->window));
    });
  } else if (name == "test_open_other") {
    Shell::post([reply] { open_other_window(reply); });
  } else if (name == "test_reset_peaks") {
    // Resets first, then answers with the peaks taken right after the reset.
    reset_peaks();
    reply(peaks());
  } else if (name == "test_peaks") {
    reply(peaks());
  } else if (name == "test_answers_sent") {
    reply(g_sent);
  } else if (name == "test_truncate_after_open") {
    // Not counted, because the wrapped command is an application command. It is dispatched with
    // args.args and a reply that truncates the file at args.path.
    --g_calls;
    qv::Payload inner;
    inner.json = args.value("args", Json::object());
    return qv::dispatch_command(args.value("cmd", ""), std::move(inner), host,
                                truncating(std::move(reply), args.value("path", ""), args.value("size", 0L)));
  } else if (name == "test_answer_after_navigation") {
    qv::Payload inner;
    inner.json = args.value("args", Json::object());
    std::string uri = args.value("uri", ""), cmd = args.value("cmd", "");
    // Runs on the main loop; host is captured by reference.
    Shell::post([uri, cmd, inner, &host, reply]() mutable { answer_after_navigation(uri, cmd, inner, host, reply); });
  } else {
    // Application commands take back the count above and are counted by name instead.
    --g_calls;
    ++g_commands[std::string(name)];
    return qv::dispatch_command(name, std::move(payload), host, std::move(reply));
  }
  return true;
}

// Reports a chooser the shell opened and answers it as a user would: "Cancel"
// with nothing wanted; else it asks for `wanted` and, once the chooser shows
// it (choosers move there asynchronously), "Select".
void answer_chooser(const char* name, GtkFileChooser* chooser, GtkWindow* parent,
                    const std::optional<std::string>& wanted, gboolean (*ask)(GtkFileChooser*, const gchar*),
                    gchar* (*shown)(GtkFileChooser*)) {
  // Reports the chooser's title and whether it is transient for the main window that is also its
  // given parent.
  View* main = Shell::get().find_view("main");
  report(name, Json{{"transientForMain", main && parent == main->window &&
                                             gtk_window_get_transient_for(GTK_WINDOW(chooser)) == parent},
                    {"title", gtk_window_get_title(GTK_WINDOW(chooser))}});
  if (!wanted) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return;
  }
  // ask starts the move to wanted; shown later reads back where the chooser actually is.
  ask(chooser, wanted->c_str());
  struct Pending {
    GtkFileChooser* chooser;
    std::string wanted;
    gchar* (*shown)(GtkFileChooser*);
  };
  // Polls every 50 ms until shown returns wanted, then accepts. The destroy notify frees Pending
  // once the source is removed. If the chooser never shows wanted, polling goes on.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        gchar* now = p->shown(p->chooser);
        // A plain string comparison, so the shown path must equal wanted exactly.
        bool there = now && p->wanted == now;
        g_free(now);
        if (!there) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(p->chooser), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
      },
      new Pending{chooser, *wanted, shown}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

// Every exit of the harness's own that is not 0 says why on standard error
// (GDK's own exit on an X error or a lost display writes its warning first).
[[noreturn]] void fail_run(const std::string& why) {
  std::cerr << "quirevale-shell-harness: " << why << std::endl;
  // _Exit skips atexit handlers and stream flushing, so every stream is flushed first and buffered
  // reports still reach the parent.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

// Options are read first; unknown options, and options missing their value, are ignored. Then the
// builder, the page source and the hooks are set up, and run drives the main loop. The process
// ends through _Exit with the loop's code, so static destructors never run.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quirevale-shell-harness PAGES_DIR START_PAGE [--pick PATH | --pick-cancel]\n";
    // Exit code 2 marks a usage error, apart from fail_run's 1.
    return 2;
  }
  g_pages_dir = argv[1];
  std::string start = argv[2];
  bool plain = false, sandbox = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // --pick and --pick-cancel both set g_pick, so the last one given wins.
    if (a == "--pick" && i + 1 < argc) g_pick = argv[++i];
    else if (a == "--pick-cancel") g_pick.reset();
    else if (a == "--choose-file" && i + 1 < argc) g_choose = argv[++i];
    else if (a == "--snapshot" && i + 1 < argc) g_snapshot = argv[++i];
    else if (a == "--plain") plain = true;
    else if (a == "--sandbox") sandbox = true;
    else if (a == "--every-answer-large") Shell::get().file_threshold = Shell::get().envelope_threshold = 0;
    else if (a == "--script" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << argv[i] << "\n";
        // A script file that cannot be read stops the harness with code 2 before any window opens.
        return 2;
      }
      std::ostringstream source;
      source << in.rdbuf();
      g_scripts.push_back(source.str());
    }
  }
  // "app:" selects the application's own assets and the probe; the rest of the argument is the
  // page passed to app_url.
  const bool app_pages = start.rfind("app:", 0) == 0;
  if (app_pages) start = start.substr(4);

  auto builder = qv::shell::make_builder();
  // fail_run reports the builder's error and exits with code 1.
  if (!builder) fail_run("could not draw the invoke key: " + builder.error());
  builder->invoke_handler = test_command;
  if (app_pages && start.find("bench=shelf") != std::string::npos)
    builder->page_scripts.insert(builder->page_scripts.begin(), answer_probe());
  // Application pages come from the application's assets through shell::serve; otherwise they come
  // from the pages folder through serve_test_page.
  auto context = qv::shell::generate_context(app_pages ? qv::shell::PageSource(qv::shell::serve) : serve_test_page);
  context.main_window.url = qv::config::app_url(start);

  Shell& shell = Shell::get();
  // Folder choosers are moved with set_current_folder and checked with get_current_folder.
  shell.hooks.folder_dialog = [](GtkFileChooser* chooser, GtkWindow* parent) {
    answer_chooser("dialog", chooser, parent, g_pick, gtk_file_chooser_set_current_folder,
                   gtk_file_chooser_get_current_folder);
  };
  // Opened addresses are only recorded for test_launched.
  shell.hooks.launch_uri = [](const std::string& uri) { g_launched.push_back(uri); };
  // Runs for each view the shell creates, including the sign-in and other windows.
  shell.hooks.view_created = [app_pages](View& view) {
    // A web process that ends (WebKit's GPU worker can crash on the software
    // GL of a virtual display) is reported and ends the run, which would
    // otherwise wait for reports that never come.
    g_signal_connect(view.web, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer) {
                       // Any other reason than a crash or the memory limit is reported as ended by
                       // the shell.
                       report("page-error", Json{{"webProcess", why == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                                                : why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                                    ? "exceeded its memory limit"
                                                                    : "ended by the shell"}});
                       // Posted, so the windows close on the main loop after the report is
                       // written.
                       Shell::post([] { Shell::get().close_all_windows(); });
                     }),
                     nullptr);
    // Test pages get only the termination watch.
    if (!app_pages) return;
    // The probe comes first, then each --script file in the order given, all injected at document
    // start into the top frame.
    std::vector<std::string> sources{kAppProbe};
    sources.insert(sources.end(), g_scripts.begin(), g_scripts.end());
    for (const auto& source : sources) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view.web), script);
      webkit_user_script_unref(script);
    }
  };
  // File choosers are moved with select_filename and checked with get_filename.
  shell.hooks.file_dialog = [](GtkFileChooser* chooser, GtkWindow* parent) {
    answer_chooser("file-dialog", chooser, parent, g_choose, gtk_file_chooser_select_filename,
                   gtk_file_chooser_get_filename);
  };
  // Each download that ends adds its path and whether it succeeded.
  shell.hooks.download_ended = [](const std::string& path, bool ok) {
    g_downloads.push_back(Json{{"path", path}, {"ok", ok}});
  };
  shell.hooks.web_context_made = [plain, sandbox](WebKitWebContext* context) {
    // A web extensions directory that does not exist means no extension loads, which gives the
    // plain path.
    if (plain) webkit_web_context_set_web_extensions_directory(context, "/nonexistent/quirevale-extensions");
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  };
  shell.hooks.answer_sent = [](View&, const std::string& kind, const std::string& status) {
    g_sent.push_back(Json{{"kind", kind}, {"status", status}});
    // When the late-answer test has armed g_on_sent, it receives this status.
    if (g_on_sent) g_on_sent(status);
  };
  // The sign-in window's first address is Amazon's: tests stay off the network.
  shell.hooks.signin_load = [](View& view) { webkit_web_view_load_uri(view.web, "about:blank"); };
  shell.hooks.window_presented = [](View& view) {
    g_presented.push_back(view.label);
    // Reports the whole list of presented labels each time, so the last "presented" report holds
    // them all.
    report("presented", g_presented);
  };
  shell.hooks.navigation_refused = [](View& view, const std::string& uri) {
    // Each refusal is kept as "label uri".
    g_refused.push_back(view.label + " " + uri);
    // Answer after WebKit has put the view back on its page.
    g_idle_add(+[](gpointer) -> gboolean {
      // Every waiter gets the full list of refusals so far, not only the newest.
      for (auto& r : g_refusal_waiters) r(Json(g_refused));
      g_refusal_waiters.clear();
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  // run blocks until the main loop ends. An error means the shell could not start; it is reported
  // with DISPLAY to show which display was tried.
  auto code = qv::shell::run(std::move(*builder), std::move(context));
  if (!code) {
    const char* display = std::getenv("DISPLAY");
    fail_run(code.error() + " (DISPLAY=" + (display ? display : "unset") + ")");
  }
  // A non-zero loop code is noted on standard error and then becomes the exit code.
  if (*code != 0) std::cerr << "quirevale-shell-harness: the main loop ended with code " << *code << std::endl;
  std::fflush(nullptr);
  std::_Exit(*code);
}
