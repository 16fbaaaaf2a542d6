#pragma once
// Text helpers of the reader, on the hot paths of book parsing: white-space
// handling tuned for mostly-ASCII text.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace qv::reader {

// What one byte of text can be to the white-space scanners. Every Unicode
// white space past ASCII starts with C2, E1, E2 or E3; any other byte
// belongs to a word, continuation bytes included.
enum TextByte : unsigned char { kWordByte, kSpaceByte, kLineBreakByte, kMaybeSpaceByte };

inline constexpr auto kTextByte = [] {
  std::array<unsigned char, 256> t{};
  for (int c : {'\t', '\v', '\f', ' '}) t[c] = kSpaceByte;
  t['\n'] = t['\r'] = kLineBreakByte;
  for (int c : {0xC2, 0xE1, 0xE2, 0xE3}) t[c] = kMaybeSpaceByte;
  return t;
}();

// Past the first byte of a word at p: to the end of that word and of every
// word after it that one plain space parts from it, where most text runs on.
inline const unsigned char* skip_words(const unsigned char* p, const unsigned char* end) {
  for (;;) {
    while (p < end && kTextByte[*p] == kWordByte) ++p;
    if (end - p < 2 || *p != ' ' || kTextByte[p[1]] != kWordByte) return p;
    p += 2;
  }
}

// Whether the character at p, whose first byte is kMaybeSpaceByte, is white
// space; p moves past it either way.
bool take_maybe_space(std::string_view text, const unsigned char*& p);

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
