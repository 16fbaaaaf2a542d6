// Windows: each holds one web view and carries its label; the loop ends when
// the last one is gone.
#include "shell/app_config.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

GRef<GdkPixbuf> icon_pixbuf(const AppContext::Icon& icon) {
  if (icon.size <= 0 || icon.rgba.size() != static_cast<size_t>(icon.size) * icon.size * 4) return {};
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size, icon.size * 4));
}

void set_icons(GtkWindow* window, const AppContext& c) {
  std::vector<GRef<GdkPixbuf>> held;
  GList* list = nullptr;
  for (const auto& icon : c.icons)
    if (auto pixbuf = icon_pixbuf(icon)) {
      list = g_list_append(list, pixbuf.get());
      held.push_back(std::move(pixbuf));
    }
  if (list) gtk_window_set_icon_list(window, list);  // takes its own references
  g_list_free(list);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  int id = GPOINTER_TO_INT(data);
  Shell& shell = Shell::get();
  auto it = shell.views.find(id);
  if (it != shell.views.end()) {
    if (it->second->label == config::kMainWindowLabel) shell.has_main = false;
    if (it->second->close_timer) g_source_remove(it->second->close_timer);
    shell.views.erase(it);
  }
  if (shell.views.empty()) gtk_main_quit();
}

// The close button (WM_DELETE_WINDOW) of a window of the application's pages.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Shell& shell = Shell::get();
  if (View* view = shell.view_by_id(GPOINTER_TO_INT(data))) shell.close_window(*view);
  return TRUE;
}

// Destroyed from the loop, never inside one of the view's own signals.
void destroy_later(int view_id) {
  Shell::post([view_id] {
    if (View* view = Shell::get().view_by_id(view_id)) gtk_widget_destroy(GTK_WIDGET(view->window));
  });
}

gboolean on_close_timeout(gpointer data) {
  int id = GPOINTER_TO_INT(data);
  if (View* view = Shell::get().view_by_id(id)) {
    view->close_timer = 0;
    gtk_widget_destroy(GTK_WIDGET(view->window));
  }
  return G_SOURCE_REMOVE;
}

void finish_close_when_done(View& view) {
  if (view.closing && view.page_left && view.calls_in_flight == 0) destroy_later(view.id);
}

}  // namespace

View* Shell::find_view(std::string_view label) {
  for (auto& [id, v] : views)
    if (v->label == label) return v.get();
  return nullptr;
}

View* Shell::view_by_id(int id) {
  auto it = views.find(id);
  return it == views.end() ? nullptr : it->second.get();
}

View* Shell::open_window(const WindowConfig& config, WebKitWebView* (*make_view)(Shell&, View&)) {
  auto view = std::make_unique<View>();
  view->id = next_view_id_++;
  view->label = config.label;
  View* v = view.get();
  views[v->id] = std::move(view);

  v->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(v->window, config.title.c_str());
  gtk_window_set_default_size(v->window, config.width, config.height);
  gtk_window_set_role(v->window, config.label.c_str());
  set_icons(v->window, context);
  v->web = (make_view ? make_view : make_web_view)(*this, *v);
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web));
  g_signal_connect(v->window, "destroy", G_CALLBACK(on_window_destroy), GINT_TO_POINTER(v->id));
  if (!make_view) g_signal_connect(v->window, "delete-event", G_CALLBACK(on_delete), GINT_TO_POINTER(v->id));
  if (config.label == config::kMainWindowLabel) has_main = true;
  if (!make_view && hooks.view_created) hooks.view_created(*v);
  gtk_widget_show_all(GTK_WIDGET(v->window));
  gtk_widget_grab_focus(GTK_WIDGET(v->web));
  return v;
}

void Shell::close_window(View& view) {
  if (view.closing) return;
  // A window that never showed one of the application's pages has nothing to save.
  if (view.page_uri.empty()) {
    destroy_later(view.id);
    return;
  }
  view.closing = true;
  // Leaving the page runs its "pagehide" work; the calls it makes arrive
  // before the blank page commits, and are answered before the window goes.
  view.shell_load = "about:blank";
  webkit_web_view_load_uri(view.web, "about:blank");
  gtk_widget_hide(GTK_WIDGET(view.window));
  view.close_timer = g_timeout_add(static_cast<guint>(life::kCloseWait.count()), on_close_timeout,
                                   GINT_TO_POINTER(view.id));
}

void Shell::close_all_windows() {
  std::vector<int> ids;
  for (auto& [id, v] : views) ids.push_back(id);
  for (int id : ids)
    if (View* v = view_by_id(id)) close_window(*v);
}

void Shell::call_answered(int view_id) {
  View* view = view_by_id(view_id);
  if (!view) return;
  if (view->calls_in_flight > 0) --view->calls_in_flight;
  finish_close_when_done(*view);
}

void Shell::page_left(View& view) {
  if (!view.closing) return;
  view.page_left = true;
  finish_close_when_done(view);
}

}  // namespace qv::shell
