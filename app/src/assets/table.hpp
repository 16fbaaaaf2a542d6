#pragma once
// The embedded front end: lookup by key, script hashes and types.
#include <optional>
#include <string>
#include <string_view>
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

// MIME type from the bytes' signature, else from the key's extension.
std::string mime_type(std::string_view key, std::string_view bytes);

}  // namespace qv::assets
