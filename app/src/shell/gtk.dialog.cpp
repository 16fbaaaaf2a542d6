// The dialog plugin's folder chooser, driven from native code only: shown on
// the main thread over the window "main", its one answer handed to the pool
// thread that waits for it.
#include <future>

#include "shell/app_config.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

using PickResult = Result<std::optional<std::string>>;

// Both handlers settle: on_response first, then on_destroy when it destroys the dialog. The flag
// turns the second settle into a no-op, since std::promise accepts one value only.
struct FolderPick {
  std::promise<PickResult> promise;
  bool settled = false;
  void settle(PickResult r) {
    if (settled) return;
    settled = true;
    promise.set_value(std::move(r));
  }
};

using PickHolder = std::shared_ptr<FolderPick>;

// data is the heap PickHolder attached to the dialog, which shares ownership of the FolderPick
// with the waiting thread.
FolderPick& pick_of(gpointer data) { return **static_cast<PickHolder*>(data); }

// Cancel, a window-manager close or no selected file all give an empty optional, meaning no folder
// rather than an error. A file without a local path fails and names its URI.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  FolderPick& pick = pick_of(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    pick.settle(std::optional<std::string>{});
  } else if (auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))); !file) {
    pick.settle(std::optional<std::string>{});
  } else if (GChars path(g_file_get_path(file.get())); !path) {
    pick.settle(fail("Selected folder is not a local path: " + take_string(g_file_get_uri(file.get()))));
  } else {
    pick.settle(std::optional<std::string>(path.get()));
  }
  // This fires on_destroy, whose settle is now a no-op.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Settles first only when the dialog goes without a response, for example when it is destroyed
// along with its parent window.
void on_destroy(GtkWidget*, gpointer data) { pick_of(data).settle(fail("Folder picker closed without a result.")); }

void show_folder_dialog(Shell& shell, const PickHolder& pick, const std::string& title) {
  View* main = shell.find_view(config::kMainWindowLabel);
  // Without a parent window nothing is shown, so the waiting thread is answered here instead of
  // blocking.
  if (!main) {
    pick->settle(fail("Main window is unavailable; the folder picker was not opened."));
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), main->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // The holder belongs to the dialog's object data and is deleted by it, so both handlers get the
  // same holder as user data.
  auto* holder = new PickHolder(pick);
  g_object_set_data_full(G_OBJECT(dialog), "qv-folder-pick", holder,
                         [](gpointer p) { delete static_cast<PickHolder*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), holder);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), holder);
  gtk_widget_show(dialog);
  if (shell.hooks.folder_dialog) shell.hooks.folder_dialog(GTK_FILE_CHOOSER(dialog), main->window);
}

}  // namespace

// Called from a pool thread: the dialog is built on the main thread through post while this thread
// waits on the future.
Result<std::optional<std::string>> Shell::pick_folder(const std::string& title) {
  // Waiting here on the main thread would wait for ourselves.
  if (on_main_thread()) return fail("Folder picker task failed: the folder picker cannot wait on the main thread");
  auto pick = std::make_shared<FolderPick>();
  auto answer = pick->promise.get_future();
  post([this, pick, title] { show_folder_dialog(*this, pick, title); });
  // Blocks until a response, the dialog's destruction or the missing main window settles the
  // promise.
  return answer.get();
}

}  // namespace qv::shell
