/*
 * Collapses and tests white space in UTF-8 text by classing each byte through kTextByte, decoding
 * a whole code point only when its lead byte may start non-ASCII white space. append_collapsed
 * copies whole runs of words in one append with skip_words, and settles doubtful lead bytes with
 * take_maybe_space.
 */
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
    // ASCII bytes are checked here and step by one; any other byte is decoded as a whole code
    // point, with next_code_point relied on to move i past it.
    if (c < 0x80) {
      if (!ascii_space(c)) return false;
      ++i;
      continue;
    }
    if (!library::is_unicode_space(library::next_code_point(s, i))) return false;
  }
  return true;
}

bool take_maybe_space(std::string_view text, const unsigned char*& p) {
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  size_t next = static_cast<size_t>(p - base);
  bool space = library::is_unicode_space(library::next_code_point(text, next));
  p = base + next;
  return space;
}

void append_collapsed(std::string& out, std::string_view s) {
  // gap records white space seen since the last word, and wrote records whether this call appended
  // anything, so a space goes in only between two words: "  a \n b " appends "a b".
  bool wrote = false, gap = false;
  const auto* const end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (p < end) {
    const unsigned char kind = kTextByte[*p];
    if (kind == kSpaceByte || kind == kLineBreakByte) {
      gap = true;
      ++p;
      continue;
    }
    const auto* word = p;
    if (kind == kMaybeSpaceByte) {
      if (take_maybe_space(s, p)) {
        gap = true;
        continue;
      }
    } else {
      ++p;
    }
    p = skip_words(p, end);
    if (gap && wrote) out += ' ';
    out.append(reinterpret_cast<const char*>(word), static_cast<size_t>(p - word));
    wrote = true;
    gap = false;
  }
}

std::string_view first_chars(std::string_view s, size_t count) {
  size_t i = 0;
  // Each step jumps by the lead byte's length, so count 2 over "éa" (C3 A9 61) gives i = 3.
  for (size_t k = 0; k < count && i < s.size(); ++k) i += lead_length(static_cast<unsigned char>(s[i]));
  return s.substr(0, i);  // substr stops at the end of a cut-short sequence
}

}  // namespace qv::reader
