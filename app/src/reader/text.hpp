#pragma once
// Text helpers of the reader, on the hot paths of book parsing: white-space
// handling tuned for mostly-ASCII text.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace qv::reader {

// True when the text is empty or only Unicode white space. Valid UTF-8 only.
bool is_blank(std::string_view text);

// Appends text with runs of Unicode white space turned into single spaces,
// none at either end of what this call appends. Valid UTF-8 only.
void append_collapsed(std::string& out, std::string_view text);

inline std::string collapse_white_space(std::string_view text) {
  std::string out;
  append_collapsed(out, text);
  return out;
}

// The first count Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count);

}  // namespace qv::reader
