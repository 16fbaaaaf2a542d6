#pragma once
// The embedded front end: lookup by key, and the shell's serving rule.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::assets {

struct AssetRecord {
  std::string_view key;
  std::string_view data;  // one complete Brotli stream
};

// Every record, in the table's order.
std::vector<AssetRecord> records();

// The file's bytes; nothing for an unknown key or a stream that fails to decode.
std::optional<std::string> find_asset(std::string_view key);

// Every script hash of the table, then the page's own (none for either page).
std::vector<std::string> page_script_hashes(std::string_view page_key);

// The content security policy for a page, its script-src extended by the hashes.
std::string content_security_policy(std::string_view page_key);

struct Response {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request path of the application's scheme. Unknown paths fall back
// to the classic page; status 404 only when even that is missing.
Response serve(std::string_view path);

// MIME type from the bytes' signature, else from the key's extension.
std::string mime_type(std::string_view key, std::string_view bytes);

}  // namespace qv::assets
