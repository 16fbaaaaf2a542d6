#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv {
// Ordered: records keep the field order their commands declare.
using Json = nlohmann::ordered_json;
using JsonResult = Result<Json>;

// The deepest nesting of arrays and objects taken from a page or a file. The
// JSON library copies, compares and writes values recursively, so a deeper
// text would run the stack out; no real message or file comes near it.
inline constexpr int kMaxJsonDepth = 512;

// True when no array or object in text lies more than limit levels deep. Read
// with the parser's own string rules, so a text it passes the parser never
// nests deeper, even when it is not valid JSON.
bool json_depth_within(std::string_view text, int limit = kMaxJsonDepth);

// Compact text in which bytes that are not UTF-8 are written as U+FFFD: a
// string's content never makes the writing throw. Byte for byte the JSON
// library's own compact text, written without its per-byte escaping, which is
// the cost of every large answer.
void append_json_text(std::string& out, const Json& value);
// One string as append_json_text writes it, quotes included.
void append_json_string(std::string& out, std::string_view s);
inline std::string dump_json(const Json& value) {
  std::string out;
  append_json_text(out, value);
  return out;
}
}  // namespace qv
