#pragma once
// What the shell decides about a page's life that needs no display: where the
// main window may go, what happens when its web process ends, and whether the
// GL the web process would draw with is a software one.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell::life {

// How long a closing window waits for its page's last calls.
inline constexpr std::chrono::milliseconds kCloseWait{2000};
// A web process that ends again this soon after the last one is not replaced.
inline constexpr std::chrono::seconds kRestartWindow{10};

// Whether a web process that ended is replaced by a new one.
class Restarts {
 public:
  using Clock = std::chrono::steady_clock;
  // True: load the page again. False: the last one ended less than
  // kRestartWindow before `now`, so the window shows the stopped page.
  bool replace_after_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_end_;
};

enum class Navigation {
  allow,    // one of the application's own pages (or its downloads)
  outside,  // refused here and handed to the opener: an address the user followed
  refuse,   // refused; the page stays
};
// The main window's verdict on a navigation to `uri`; `by_user` when a user
// gesture started it.
Navigation main_window_navigation(std::string_view uri, bool by_user);

enum class ProcessEnd { crashed, memory_limit, ended_by_shell };
// The standard-error line for a web process of `label` that ended.
std::string process_end_line(std::string_view label, ProcessEnd why, bool replaced);
// The plain page shown when the page stopped: it offers to load `page_uri` again.
std::string stopped_page_html(std::string_view page_uri);

// True for a GL renderer string that names a software rasteriser.
bool software_renderer(std::string_view renderer);
// True when Mesa is told to render in software (the LIBGL_ALWAYS_SOFTWARE value).
bool software_forced(const char* libgl_always_software);

}  // namespace qv::shell::life
