#pragma once
// Text helpers of the library store: lossy UTF-8 conversion,
// Unicode white space and the alphanumeric test that slugs use.
#include <string>
#include <string_view>

namespace qv::library {

// Bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Letters of any script and numbers of any kind (Alphabetic or a Number category).
bool is_unicode_alnum(char32_t c);

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Decodes the code point at i of valid UTF-8 text and moves i past it.
// An ill-formed byte decodes as U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, size_t& i);

void append_utf8(std::string& out, char32_t c);

// Standard JSON text has no byte-order mark, but the JSON parser skips one:
// the readers check for it first.
inline bool starts_with_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

}  // namespace qv::library
