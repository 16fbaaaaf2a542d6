#pragma once
// The shell's serving rule for the application's scheme: the embedded assets
// with their types, every HTML answer under the page policy.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::shell {

struct Response {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The content security policy for a page, its script-src extended by the hashes.
std::string content_security_policy(std::string_view page_key);

// Answers a request path of the application's scheme. Unknown paths fall back
// to the classic page; status 404 only when even that is missing.
Response serve(std::string_view path);

}  // namespace qv::shell
