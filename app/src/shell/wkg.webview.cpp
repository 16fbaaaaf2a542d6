// Web views: the persistent data store, the bridge's scripts and message
// handler, the page-load log, the navigations a view refuses, and a web
// process that ends.
#include <unistd.h>

#include "base/fsio.hpp"
#include "shell/answer_channel.hpp"
#include "shell/app_config.hpp"
#include "shell/bootstrap.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

void write_stderr(const std::string& line) {
  // A closed or full standard error loses the line; the process goes on.
  int err = 0;
  (void)fsio::write_all(STDERR_FILENO, line, err);
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
  Shell& shell = Shell::get();
  View* view = shell.view_by_id(GPOINTER_TO_INT(data));
  if (!view) return;
  std::string asked = std::move(view->navigation_uri);
  view->navigation_uri.clear();
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(web);
    view->committed_uri = uri ? uri : "";
  }
  if (view->closing) {
    if (event == WEBKIT_LOAD_FINISHED) shell.page_left(*view);
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The listeners, and the HTTP requests of the one window granted them,
    // belonged to the page that has just been replaced.
    view->listeners.clear();
    if (view->label == config::kMainWindowLabel && shell.http) shell.http->cancel_all();
    if (config::is_app_url(view->committed_uri)) view->page_uri = view->committed_uri;
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  // When a page navigates by itself (a link, location.href), the view's URI
  // still names the page being left as the load starts; the navigation's own
  // request names the address being loaded.
  const char* current = webkit_web_view_get_uri(web);
  std::string uri = event == WEBKIT_LOAD_STARTED && !asked.empty() ? asked : current ? current : "";
  if (auto line = bootstrap::page_load_line(view->label, event == WEBKIT_LOAD_STARTED, uri)) write_stderr(*line);
}

// A load the close started that cannot finish still lets the window go.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  Shell& shell = Shell::get();
  if (View* view = shell.view_by_id(GPOINTER_TO_INT(data)); view && view->closing) shell.page_left(*view);
  return FALSE;
}

void refused(View& view, const char* uri) {
  Shell& shell = Shell::get();
  if (shell.hooks.navigation_refused) shell.hooks.navigation_refused(view, uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  Shell& shell = Shell::get();
  View* view = shell.view_by_id(GPOINTER_TO_INT(data));
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (view && !view->shell_load.empty() && uri == view->shell_load) {
    view->shell_load.clear();
    return FALSE;
  }
  // Outside the application's own pages the bridge is gone and nothing
  // brings the window back: a dropped file or link, a script's location.
  // Another window of these views keeps only the file rule.
  bool by_user = webkit_navigation_action_is_user_gesture(action);
  auto verdict = view && view->label == config::kMainWindowLabel ? life::main_window_navigation(uri, by_user)
                 : g_str_has_prefix(uri.c_str(), "file:")        ? life::Navigation::refuse
                                                                 : life::Navigation::allow;
  switch (verdict) {
    case life::Navigation::allow:
      if (view) view->navigation_uri = uri;
      return FALSE;
    case life::Navigation::outside:
      webkit_policy_decision_ignore(decision);
      shell.handle_opener("open_url", Json{{"url", uri}}, Reply([](JsonResult) {}));
      return TRUE;
    case life::Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      if (view) refused(*view, uri.c_str());
      return TRUE;
  }
  return FALSE;
}

life::ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return life::ProcessEnd::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return life::ProcessEnd::memory_limit;
    default: return life::ProcessEnd::ended_by_shell;
  }
}

// A page whose process ended shows its last frame for good: a new process
// loads it again, unless that happens twice in a short time.
void on_process_ended(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = Shell::get();
  View* view = shell.view_by_id(GPOINTER_TO_INT(data));
  if (!view) return;
  if (view->closing) return shell.page_left(*view);
  bool replace = view->restarts.replace_after_end(life::Restarts::Clock::now());
  write_stderr(life::process_end_line(view->label, process_end(reason), replace));
  const std::string page = view->page_uri.empty() ? shell.context.main_window.url : view->page_uri;
  if (replace) {
    webkit_web_view_load_uri(web, page.c_str());
    return;
  }
  view->shell_load = "about:blank";
  webkit_web_view_load_html(web, life::stopped_page_html(page).c_str(), nullptr);
}

std::string extension_folder() {
  GErrorOut error;
  GChars exe(g_file_read_link("/proc/self/exe", error.out()));
  GChars dir(g_path_get_dirname(exe ? exe.get() : "."));
  return std::string(dir.get()) + "/" + std::string(answers::kExtensionFolder);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Application pages route alert and confirm to the dialog plugin, which
// refuses them; a page without the bridge gets the same: no dialog, alert
// returns at once and confirm answers no.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    default:
      return FALSE;
  }
}

// WebKit renews the view's tooltip only when the pointer moves, and its
// answer to a move can come after the click that follows it: a tooltip shown
// or pending when a click lands would be drawn over whatever the click
// opened, until the pointer moves again. From a press to the next motion the
// view shows none.
constexpr const char* kPressedKey = "qv-pressed-since-motion";

gboolean on_button_press(GtkWidget* widget, GdkEvent*, gpointer) {
  g_object_set_data(G_OBJECT(widget), kPressedKey, GINT_TO_POINTER(1));
  gtk_widget_trigger_tooltip_query(widget);
  return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEvent*, gpointer) {
  g_object_set_data(G_OBJECT(widget), kPressedKey, nullptr);
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (!g_object_get_data(G_OBJECT(widget), kPressedKey)) return FALSE;
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Shell::get().handle_message(GPOINTER_TO_INT(data), value, reply);
  return TRUE;
}

}  // namespace

GRef<WebKitWebContext> make_web_context(Shell& shell) {
  std::string id(config::kIdentifier);
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webkit";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webkit";
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  auto context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_app_scheme(shell, context.get());
  attach_downloads(context.get());
  // The large-answer extension, from its folder beside the executable; the
  // origin tells it which documents may receive answers.
  std::string folder = extension_folder();
  webkit_web_context_set_web_extensions_directory(context.get(), folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context.get(), g_variant_new_string((std::string(config::kAppScheme) + "://" + std::string(config::kAppHost)).c_str()));
  // Read-only inside the web process sandbox, should it be enabled.
  webkit_web_context_add_path_to_sandbox(context.get(), folder.c_str(), TRUE);
  if (shell.hooks.web_context_made) shell.hooks.web_context_made(context.get());
  return context;
}

WebKitWebView* make_web_view(Shell& shell, View& view) {
  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string app_pages = std::string(config::kAppScheme) + "://" + std::string(config::kAppHost) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  for (const auto& source : shell.builder.page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  std::string signal = "script-message-with-reply-received::" + std::string(bootstrap::kMessageHandler);
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_message), GINT_TO_POINTER(view.id));
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(bootstrap::kMessageHandler).c_str(), nullptr);

  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // WebKit's GPU painting crashes on some software GL (a virtual display's
  // swrast); where GL is real it keeps its hardware path.
  if (gl_is_software())
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(),
                                           "user-content-manager", content.get(), "settings", settings.get(),
                                           nullptr));
  g_signal_connect(web, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(view.id));
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), GINT_TO_POINTER(view.id));
  g_signal_connect(web, "load-failed", G_CALLBACK(on_load_failed), GINT_TO_POINTER(view.id));
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(on_process_ended), GINT_TO_POINTER(view.id));
  g_signal_connect(web, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(web, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(web, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(web, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(web, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  attach_file_chooser(web, view);
  return web;
}

}  // namespace qv::shell
