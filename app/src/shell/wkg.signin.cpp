// The Amazon sign-in window: Amazon's own page in a web view of its own web
// context and persistent data store, without the application's scheme or
// bridge. It navigates only within the marketplace sites and opens no windows.
#include <future>

#include "shell/amazon_signin.hpp"
#include "shell/app_config.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

std::string store_folder(const char* base) {
  return std::string(base) + "/" + std::string(config::kIdentifier) + "/" + signin::store_uuid();
}

// One context for every sign-in window of the process, so a reopened window
// shares the network session with the last one. Main thread only.
WebKitWebContext* signin_context() {
  static GRef<WebKitWebContext> context;
  if (context) return context.get();
  std::string data = store_folder(g_get_user_data_dir());
  std::string cache = store_folder(g_get_user_cache_dir());
  g_mkdir_with_parents(data.c_str(), 0700);
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  return context.get();
}

gboolean on_signin_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && signin::signin_navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  Shell& shell = Shell::get();
  if (View* view = shell.view_by_id(GPOINTER_TO_INT(data)); view && shell.hooks.navigation_refused)
    shell.hooks.navigation_refused(*view, uri ? uri : "");
  return TRUE;
}

// A page asking for a new window gets none; the current page stays.
GtkWidget* deny_amazon_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

WebKitWebView* make_signin_view(Shell&, View& view) {
  // A content manager of its own: no bridge, no plugin scripts, no message handler.
  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", signin_context(),
                                           "user-content-manager", content.get(), "settings", settings.get(),
                                           nullptr));
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_signin_policy), GINT_TO_POINTER(view.id));
  g_signal_connect(web, "create", G_CALLBACK(deny_amazon_new_window), nullptr);
  return web;
}

void present(Shell& shell, View& view) {
  gtk_widget_show(GTK_WIDGET(view.window));
  gtk_window_present(view.window);
  if (shell.hooks.window_presented) shell.hooks.window_presented(view);
}

// Runs once the sign-in window is gone; the shell has already dropped its view.
void on_amazon_window_destroyed(GtkWidget*, gpointer) {
  Shell& shell = Shell::get();
  View* main = shell.find_view(config::kMainWindowLabel);
  if (!main) return;
  present(shell, *main);
  shell.emit(std::string(signin::kClosedEvent), Json(nullptr), nullptr);
}

Result<void> open_signin(Shell& shell) {
  if (View* open = shell.find_view(signin::kWindow.label)) {
    present(shell, *open);
    return {};
  }
  View* view = shell.open_window(window_config(signin::kWindow, ""), make_signin_view);
  if (!view) return fail("Could not open the Amazon sign-in window.");
  g_signal_connect(view->window, "destroy", G_CALLBACK(on_amazon_window_destroyed), nullptr);
  // The application ends with its main window: the sign-in window goes with it.
  if (View* main = shell.find_view(config::kMainWindowLabel))
    g_signal_connect_object(main->window, "destroy", G_CALLBACK(gtk_widget_destroy), view->window, G_CONNECT_SWAPPED);
  if (shell.hooks.signin_load) shell.hooks.signin_load(*view);
  else webkit_web_view_load_uri(view->web, signin::first_address().c_str());
  return {};
}

}  // namespace

Result<void> ShellHost::open_signin_window() {
  // Waiting here on the main thread would wait for ourselves.
  if (Shell::on_main_thread()) return open_signin(Shell::get());
  auto answer = std::make_shared<std::promise<Result<void>>>();
  auto future = answer->get_future();
  Shell::post([answer] { answer->set_value(open_signin(Shell::get())); });
  return future.get();
}

}  // namespace qv::shell
