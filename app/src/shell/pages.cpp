#include "shell/pages.hpp"

#include "assets/table.hpp"
#include "shell/app_config.hpp"

namespace qv::shell {

std::string content_security_policy(std::string_view page_key) {
  return config::content_security_policy(assets::page_script_hashes(page_key));
}

Response serve(std::string_view path) {
  std::string p(path);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto body = assets::find_asset(key);
    if (!body) continue;
    Response r;
    r.mime = assets::mime_type(key, *body);
    // Every HTML answer carries the policy, including files of unknown type
    // answered as HTML: no markup escapes it.
    if (r.mime == "text/html") r.headers.emplace_back("Content-Security-Policy", content_security_policy(key));
    r.body = std::move(*body);
    return r;
  }
  Response r;
  r.status = 404;
  r.mime = "text/plain";
  r.body = "Not found";
  return r;
}

}  // namespace qv::shell
