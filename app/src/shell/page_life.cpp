/*
 * Decisions about a page's life that need no display: whether an ended web process is replaced,
 * where the main window may navigate, the texts logged or shown when a process ends, and whether
 * GL renders in software. Restarts holds the only state, the time of the last end.
 */
#include "shell/page_life.hpp"

#include "base/ascii.hpp"
#include "shell/app_config.hpp"
#include "shell/url_scope.hpp"

namespace qv::shell::life {
namespace {

// Escapes each character once, so the page URI cannot close the double-quoted href attribute or
// open markup in the stopped page.
std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool Restarts::replace_after_end(Clock::time_point now) {
  // Every end is recorded, replaced or not: ends at 0 s, 5 s and 12 s give replace, stay stopped,
  // then stay stopped again, because 12 s is only 7 s after the 5 s end.
  bool replace = !last_end_ || now - *last_end_ >= kRestartWindow;
  last_end_ = now;
  return replace;
}

Navigation main_window_navigation(std::string_view uri, bool by_user) {
  if (config::is_app_url(uri)) return Navigation::allow;
  // A download the page makes from its own data.
  if (ascii_lower(uri.substr(0, 5)) == "blob:" && config::is_app_url(uri.substr(5))) return Navigation::allow;
  auto parts = scope::parse_url(uri);
  // Only an http or https address that a user gesture started and that the opener scope admits
  // goes outside; mailto and tel are refused here even though that scope admits them.
  if (by_user && parts && (parts->scheme == "http" || parts->scheme == "https") &&
      scope::any_matches(scope::opener_scope(), *parts))
    return Navigation::outside;
  return Navigation::refuse;
}

std::string process_end_line(std::string_view label, ProcessEnd why, bool replaced) {
  const char* reason = why == ProcessEnd::crashed        ? "it crashed"
                       : why == ProcessEnd::memory_limit ? "it exceeded its memory limit"
                                                         : "the shell ended it";
  return "Quirevale webview " + std::string(label) + ": the page's web process ended (" + reason + "); " +
         (replaced ? "loading the page again" : "it ended twice within 10 s, so the page stays stopped") + "\n";
}

std::string stopped_page_html(std::string_view page_uri) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>The page stopped</title></head>"
         "<body style=\"background:#1e1e1e;color:#e8e8e8;font:16px/24px sans-serif;margin:64px\">"
         "<h1 style=\"font-size:24px\">The page stopped</h1>"
         "<p>Its process ended twice in a short time, so it was not started again by itself.</p>"
         "<p><a id=\"reload\" style=\"color:#f92672\" href=\"" +
         html_text(page_uri) + "\">Load the page again</a></p></body></html>";
}

bool software_renderer(std::string_view renderer) {
  std::string r = ascii_lower(renderer);
  // A substring test on the lowered string, so "Mesa LLVMPIPE" counts as software.
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
    if (r.find(name) != std::string::npos) return true;
  return false;
}

bool software_forced(const char* value) {
  if (!value) return false;
  std::string v = ascii_lower(value);
  // Case-insensitive after lowering, so "Yes" and "TRUE" force software; null or any other text
  // does not.
  return v == "1" || v == "y" || v == "yes" || v == "t" || v == "true";
}

}  // namespace qv::shell::life
