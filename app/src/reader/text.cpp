#include "reader/text.hpp"

#include "library/paths.hpp"
#include "library/text.hpp"

namespace qv::reader {
namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the code point at i of valid UTF-8 text, from its lead byte.
size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

}  // namespace

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!ascii_space(c)) return false;
      ++i;
      continue;
    }
    if (!library::is_unicode_space(library::next_code_point(s, i))) return false;
  }
  return true;
}

void append_collapsed(std::string& out, std::string_view s) {
  bool wrote = false, gap = false;
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    bool space;
    if (c < 0x80) {
      space = ascii_space(c);
    } else {
      size_t j = i;
      space = library::is_unicode_space(library::next_code_point(s, j));
      len = j - i;
    }
    if (space) {
      gap = true;
      i += len;
      continue;
    }
    // Copy the whole run of non-space ASCII at once.
    size_t end = i + len;
    if (c < 0x80)
      while (end < n && static_cast<unsigned char>(s[end]) < 0x80 && !ascii_space(static_cast<unsigned char>(s[end])))
        ++end;
    if (gap && wrote) out += ' ';
    out.append(s.data() + i, end - i);
    wrote = true;
    gap = false;
    i = end;
  }
}

std::string_view first_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t k = 0; k < count && i < s.size(); ++k) i += lead_length(static_cast<unsigned char>(s[i]));
  return s.substr(0, i);  // substr stops at the end of a cut-short sequence
}

}  // namespace qv::reader
