// File inputs and downloads of the application's pages: a file input opens
// the GTK file chooser over the page's window; a download (such as an
// exported skin, an object URL) is saved into the download folder.
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdio>

#include "shell/downloads.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

// One file request and whether the page has had its answer.
struct FileAsk {
  GRef<WebKitFileChooserRequest> request;
  bool answered = false;
  void cancel() {
    if (answered) return;
    answered = true;
    webkit_file_chooser_request_cancel(request.get());
  }
};

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* ask = static_cast<FileAsk*>(data);
  if (response == GTK_RESPONSE_ACCEPT && !ask->answered) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* l = files; l; l = l->next) names.push_back(static_cast<const gchar*>(l->data));
    if (!names.empty()) {
      names.push_back(nullptr);
      ask->answered = true;
      webkit_file_chooser_request_select_files(ask->request.get(), names.data());
    }
    g_slist_free_full(files, g_free);
  }
  ask->cancel();
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_run_file_chooser(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer data) {
  Shell& shell = Shell::get();
  View* view = shell.view_by_id(GPOINTER_TO_INT(data));
  GtkWindow* parent = view ? view->window : GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(web)));
  const bool many = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(many ? "Open Files" : "Open File", parent,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, many);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The input's accept list, as WebKit hands it over; the chooser owns a ref.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* ask = new FileAsk{GRef<WebKitFileChooserRequest>::ref(request)};
  // A dialog destroyed without an answer (its window closed) cancels the request.
  g_object_set_data_full(G_OBJECT(dialog), "qv-file-ask", ask, [](gpointer p) {
    auto* a = static_cast<FileAsk*>(p);
    a->cancel();
    delete a;
  });
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), ask);
  gtk_widget_show(dialog);
  if (shell.hooks.file_dialog) shell.hooks.file_dialog(chooser, parent);
  return TRUE;
}

bool path_taken(const std::string& path) {
  struct stat st;
  return g_lstat(path.c_str(), &st) == 0;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string folder = download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::string path = free_download_path(folder, download_name(suggested ? suggested : ""), path_taken);
  // Should a file appear at the path meanwhile, WebKit fails the download
  // rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  // This API level takes the destination as a file URI.
  GChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void report_download(WebKitDownload* download, bool ok, const std::string& reason) {
  const char* dest = webkit_download_get_destination(download);
  std::string path = dest ? dest : "";
  if (GChars local(dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr); local) path = local.get();
  Shell& shell = Shell::get();
  if (shell.hooks.download_ended) shell.hooks.download_ended(path, ok);
  if (!ok) std::fprintf(stderr, "Quirevale download failed: %s %s\n", path.c_str(), reason.c_str());
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  // "failed" is followed by "finished"; the flag keeps one report per download.
  g_object_set_data(G_OBJECT(download), "qv-download-failed", GINT_TO_POINTER(1));
  report_download(download, false, error ? error->message : "");
}

void on_download_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "qv-download-failed")) return;
  report_download(download, true, "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void attach_file_chooser(WebKitWebView* web, View& view) {
  g_signal_connect(web, "run-file-chooser", G_CALLBACK(on_run_file_chooser), GINT_TO_POINTER(view.id));
}

void attach_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace qv::shell
