// The HTTP plugin's network side on libcurl: https only, certificates and host
// names verified, no redirect followed, no cookie store. The body reaches the
// exchange as it arrives; the transfer waits while the page has not read it.
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>

#include "base/ascii.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Returns "" both when curl has no such part and when it fails, so a missing port reads as an
// empty string here.
std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

// The scope was tested on our reading of the URL; the connection must go
// where curl reads it, so both readings have to agree.
bool same_target(CURLU* u, const scope::UrlParts& parts) {
  std::string port = url_part(u, CURLUPART_PORT);
  auto number = [](const std::string& p) { return p.empty() ? 0UL : std::strtoul(p.c_str(), nullptr, 10); };
  return ascii_lower(url_part(u, CURLUPART_SCHEME)) == parts.scheme && ascii_lower(url_part(u, CURLUPART_HOST)) == parts.host &&
         number(port) == number(parts.port);
}

// Curl hands each header line with its line ending, which is why the back end also drops CR and
// LF.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Collects one response head across header callbacks; head_sent makes sure the exchange gets at
// most one head per transfer.
struct Transfer {
  http::Exchange& exchange;
  http::Head head;
  bool head_sent = false;

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    exchange.head(head);
  }
};

// Each call is one header line. For "HTTP/1.1 200 OK\r\n", sp is 8, status becomes 200 and
// status_text "OK". The blank line ends a head, and only a head with status 200 or more is sent,
// so interim 1xx heads are dropped. Returning the full size tells curl the line was consumed.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after an interim 1xx one): start its head afresh.
    t.head = {};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      t.head.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      auto sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t.head.status_text = trim(line.substr(sp2 + 1));
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t.head.status >= 200) t.send_head();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t.head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Returning fewer bytes than given makes curl stop the transfer with a write error, which perform
// then reports as a failure.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.send_head();
  return t.exchange.body(std::string_view(data, size * count)) ? size * count : 0;
}

// A nonzero return makes curl abort the transfer, and perform then finishes the exchange with
// "Request cancelled".
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->exchange.cancelled() ? 1 : 0;
}

class CurlTransport : public http::Transport {
 public:
  void perform(const http::Request& r, http::Exchange& exchange) override {
    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
    if (!h || !u) {
      exchange.finish(fail("Could not start the HTTP request"));
      return;
    }
    // The URL is parsed by curl itself and compared with the parts the scope check used; a URL
    // curl reads differently is refused before any connection.
    if (curl_url_set(u.get(), CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK || !same_target(u.get(), r.parts)) {
      exchange.finish(fail("url not allowed on the configured scope: " + r.url));
      return;
    }
    // The callbacks get pointers to t and error, which live on this stack frame, so they stay
    // valid only through curl_easy_perform below.
    Transfer t{exchange, {}, false};
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = h.get();
    // Reusing the parsed handle makes the connection go to exactly the target that same_target
    // checked.
    curl_easy_setopt(c, CURLOPT_CURLU, u.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Stops curl from using signals for its time-outs, which this pool thread needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Leaves out a proxy's CONNECT response, so on_header sees only the server's head.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Capped at one day (86400000 ms), so the value fits the long that curl takes.
    if (r.connect_timeout_ms > 0)
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(r.connect_timeout_ms, 86400000)));
    // A server that stops sending would hold this pool thread until the page
    // cancels; the page's own time-outs expect the request to fail instead.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer under 1 byte per second for stall_ seconds (30 by default) fails instead of
    // waiting.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_.count()));
    if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Without this, curl never calls on_progress and cancellation would not be noticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    // curl_slist_append returns the list's head, often the same pointer; releasing before reset
    // keeps that head from being freed. On a failed append the old list stays.
    auto add = [&headers](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    bool has_expect = false;
    for (const auto& [name, value] : r.headers) {
      if (equals_ascii_ci(name, "expect")) has_expect = true;
      // "Name;" is curl's spelling of a header with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    // An empty Expect header stops curl from sending "Expect: 100-continue" with bodies, unless
    // the page gave its own.
    if (!has_expect) add("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const std::string& m = r.method;
    // POSTFIELDS does not copy the body, so it points into r.body or the empty_ member, both
    // outliving the perform call; CUSTOMREQUEST keeps the method, for example PUT or a GET with a
    // body.
    if (r.body || m == "POST" || m == "PUT" || m == "PATCH") {
      const std::string& body = r.body ? *r.body : empty_;
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "HEAD") {
      // NOBODY keeps curl from waiting for a body that a HEAD response never has.
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (m == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    CURLcode res = curl_easy_perform(c);
    if (res == CURLE_OK) {
      // Makes sure a head reaches the exchange before finish, even when no body arrived.
      t.send_head();
      exchange.finish({});
    } else if (exchange.cancelled()) {
      exchange.finish(fail("Request cancelled"));
    } else {
      exchange.finish(fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(res))));
    }
  }

  std::string ca_file_;  // empty: the system's trust store
  std::chrono::seconds stall_{30};

 private:
  // Gives a bodiless POST, PUT or PATCH a buffer that lives as long as the transport.
  const std::string empty_;
};

}  // namespace

std::shared_ptr<http::Transport> make_curl_transport(const std::string& ca_file, std::chrono::seconds stall) {
  // The static local runs the global init only once, even with several threads; its result is not
  // checked.
  static bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  auto t = std::make_shared<CurlTransport>();
  t->ca_file_ = ca_file;
  t->stall_ = stall;
  return t;
}

}  // namespace qv::shell
