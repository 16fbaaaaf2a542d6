#pragma once
// The platform side of the shell, shared by its GTK and WebKitGTK files and by
// test programs that link the shell. Everything here runs on the main thread
// unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/fsio.hpp"
#include "queue/state.hpp"
#include "shell/bootstrap.hpp"
#include "shell/answer_channel.hpp"
#include "shell/glib.ptr.hpp"
#include "shell/http_plugin.hpp"
#include "shell/page_life.hpp"
#include "shell/shell.hpp"

namespace qv::shell {

struct View {
  int id = 0;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK as a toplevel
  WebKitWebView* web = nullptr;  // owned by its window
  // Listeners the current page registered: event name -> handler ids.
  std::multimap<std::string, std::uint64_t> listeners;
  // What the last navigation the view allowed asks for, until its next load event.
  std::string navigation_uri;
  // The address of the document the view shows. Its URI names a page being
  // loaded as soon as the load starts, while the document that calls is
  // still the one before it.
  std::string committed_uri;
  // The last of the application's pages the view committed: loaded again
  // when its web process ends.
  std::string page_uri;
  // An address the shell itself is loading into the view (the close, the
  // stopped page), which the navigation rule lets through once.
  std::string shell_load;
  // Bridge calls of the view's pages not answered yet.
  int calls_in_flight = 0;
  // A close waits for the page to be left and its calls answered, or for its timer.
  bool closing = false;
  bool page_left = false;
  guint close_timer = 0;
  life::Restarts restarts;
};

// Set by test programs that link the shell; unset in the application.
struct Hooks {
  // A view of the application's own pages exists and has not loaded anything yet.
  std::function<void(View&)> view_created;
  // A folder dialog is showing, transient for parent.
  std::function<void(GtkFileChooser* chooser, GtkWindow* parent)> folder_dialog;
  // A view refused to navigate to uri.
  std::function<void(View& view, const std::string& uri)> navigation_refused;
  // Takes the opener's launches instead of the desktop.
  std::function<void(const std::string& uri)> launch_uri;
  // A page's file chooser is showing, transient for parent.
  std::function<void(GtkFileChooser* chooser, GtkWindow* parent)> file_dialog;
  // A page's download has ended, saved at path or failed.
  std::function<void(const std::string& path, bool ok)> download_ended;
  // The web context exists and no web process has started.
  std::function<void(WebKitWebContext*)> web_context_made;
  // The extension answered for a large answer sent to view's page.
  std::function<void(View& view, const std::string& kind, const std::string& status)> answer_sent;
  // Loads the sign-in window's first page instead of Amazon's.
  std::function<void(View& view)> signin_load;
  // The shell showed a window and gave it the focus.
  std::function<void(View& view)> window_presented;
};

class Shell;

// The Host the dispatcher sees.
class ShellHost : public Host {
 public:
  explicit ShellHost(Shell& shell) : shell_(shell) {}
  queue::E3State& queue_state() override { return state_; }
  void spawn_blocking(std::function<void()> work) override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  bool emit(const std::string& event, const Json& payload, bool to_main_only) override;
  Result<void> open_signin_window() override;

 private:
  Shell& shell_;
  queue::E3State state_;
};

class Shell {
 public:
  // The one shell of the process; made by run() and never destroyed, since
  // pool threads may still reach it while the process exits.
  static Shell& get();
  static bool exists();

  // Runs fn on the main loop; safe from any thread, never runs it inline.
  static void post(std::function<void()> fn);
  static bool on_main_thread();

  Builder builder;
  AppContext context;
  Hooks hooks;
  ShellHost host{*this};
  std::unique_ptr<http::Plugin> http;
  GRef<WebKitWebContext> web_context;
  std::map<int, std::unique_ptr<View>> views;
  std::atomic<bool> has_main{false};
  // Answers from these sizes on go through the extension (tests move them).
  std::size_t file_threshold = answers::kFileThreshold;
  std::size_t envelope_threshold = answers::kEnvelopeThreshold;

  View* find_view(std::string_view label);
  View* view_by_id(int id);
  // A window with its web view, shown; the caller loads its first page.
  // make_view builds the web view (the application's own by default).
  View* open_window(const WindowConfig& config, WebKitWebView* (*make_view)(Shell&, View&) = nullptr);
  // A close as the window's close button asks it: the page is left first so
  // it can save, its last calls are answered, then the window goes (at the
  // latest after life::kCloseWait).
  void close_window(View& view);
  void close_all_windows();
  // A view's bridge call was answered; a closing view may now go.
  void call_answered(int view_id);
  // The page of a closing view has been left (or its process has gone).
  void page_left(View& view);

  // Hands an event to the listeners of one view's page, or of every view.
  void emit(const std::string& event, const Json& payload, const std::string* target_label);
  // One message posted by a page's bridge.
  void handle_message(int view_id, JSCValue* value, WebKitScriptMessageReply* reply);
  // Shows the folder dialog and waits for it. Pool threads only.
  Result<std::optional<std::string>> pick_folder(const std::string& title);
  // The opener plugin: command is the part after "plugin:opener|".
  bool handle_opener(std::string_view command, const Json& args, Reply reply);

 private:
  int next_view_id_ = 1;
};

// The web context of the application's windows: its persistent data store,
// its scheme. Made once by run().
GRef<WebKitWebContext> make_web_context(Shell& shell);
// A web view for a window, with the bridge, the plugins' scripts and the
// page-load logger attached.
WebKitWebView* make_web_view(Shell& shell, View& view);
// True when the GL the web process would paint with is a software
// rasteriser (asked once, then remembered).
bool gl_is_software();
// File inputs of a view open the GTK file chooser over its window.
void attach_file_chooser(WebKitWebView* web, View& view);
// Downloads of the context's pages go to the download folder.
void attach_downloads(WebKitWebContext* context);
// Serves the application's scheme from the context's page source.
void register_app_scheme(Shell& shell, WebKitWebContext* context);
// How the extension took a large answer: an answers:: status, and the errno
// value of a failed read (0: the file changed).
struct Sent {
  std::string status;
  int err = 0;
};
using SentFn = std::function<void(Sent)>;
// Sends a large answer to the page of view, for the document that asked;
// done runs on the main thread with the extension's status.
void send_file_answer(View& view, const std::string& token, const std::string& document, const std::string& shape,
                      const FileAnswer& answer, SentFn done);
// A split envelope written for the extension: its shape and a NUL, then its
// long strings and joined arrays one after the other, in a memfd that cannot
// shrink or grow and that nothing but this process writes. The buffer kept
// between answers goes back when this is destroyed, which must not be before
// the extension has replied.
class SealedAnswer {
 public:
  SealedAnswer() = default;
  SealedAnswer(const SealedAnswer&) = delete;
  SealedAnswer& operator=(const SealedAnswer&) = delete;
  ~SealedAnswer();
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  friend std::shared_ptr<SealedAnswer> seal_envelope(const bootstrap::SplitEnvelope& split);
  fsio::UniqueFd own_;  // a buffer of this answer's own
  int fd_ = -1;
  bool kept_ = false;
};
// From any thread; not ok when it cannot be made.
std::shared_ptr<SealedAnswer> seal_envelope(const bootstrap::SplitEnvelope& split);
void send_envelope_answer(View& view, const std::string& token, const std::string& document,
                          const bootstrap::SplitEnvelope& split, int sealed, SentFn done);

// The HTTP plugin's network side; ca_file replaces the system's trust store
// (tests only). A transfer that moves no byte for stall ends with an error.
std::shared_ptr<http::Transport> make_curl_transport(const std::string& ca_file = "",
                                                     std::chrono::seconds stall = std::chrono::seconds(30));

}  // namespace qv::shell
