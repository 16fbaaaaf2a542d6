// The event loop: start, the main thread, and the end once the last window has closed.
#include <glib-unix.h>

#include <csignal>
#include <thread>

#include "base/pool.hpp"
#include "shell/app_config.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

Shell* g_shell = nullptr;
std::thread::id g_main_thread;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// A termination request closes the windows as a user would, so the process
// ends the ordinary way, with the loop's exit code.
gboolean on_terminate(gpointer) {
  Shell::get().close_all_windows();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell& Shell::get() {
  if (!g_shell) g_shell = new Shell();  // never deleted: see the header
  return *g_shell;
}

bool Shell::exists() { return g_shell != nullptr; }

void Shell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

bool Shell::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void ShellHost::spawn_blocking(std::function<void()> work) { blocking_pool().spawn(std::move(work)); }

Result<std::optional<std::string>> ShellHost::pick_folder(const std::string& title) {
  return shell_.pick_folder(title);
}

bool ShellHost::emit(const std::string& event, const Json& payload, bool to_main_only) {
  bool has_main = shell_.has_main.load();
  Shell::post([event, payload, to_main_only] {
    static const std::string main_label(config::kMainWindowLabel);
    Shell::get().emit(event, payload, to_main_only ? &main_label : nullptr);
  });
  return has_main;
}

Result<int> run(Builder builder, AppContext context) {
  // The page-load log goes to standard error; a reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  Shell& shell = Shell::get();
  shell.builder = std::move(builder);
  shell.context = std::move(context);
  shell.http = std::make_unique<http::Plugin>(make_curl_transport(),
                                              [](std::function<void()> work) { blocking_pool().spawn(std::move(work)); });
  shell.web_context = make_web_context(shell);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  g_unix_signal_add(SIGINT, on_terminate, nullptr);
  View* main = shell.open_window(shell.context.main_window);
  if (!main) return fail("the window " + shell.context.main_window.label + " could not be created");
  webkit_web_view_load_uri(main->web, shell.context.main_window.url.c_str());
  gtk_main();
  return 0;
}

}  // namespace qv::shell
