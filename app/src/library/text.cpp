/*
 * Decodes, encodes and classifies UTF-8 text one code point at a time. utf8_lossy and
 * next_code_point both call utf8_sequence_length, which gives the length of the sequence at an
 * index or zero. On zero, utf8_lossy skips `bad` bytes and writes one replacement for them, while
 * next_code_point moves on a single byte. trim_unicode, and the runner's word counting, walk text
 * with next_code_point and test each code point with is_unicode_space.
 */
#include "library/text.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace qv::library {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad;
  // Well-formed bytes are never copied one sequence at a time: a run is appended whole when a bad
  // sequence or the end is reached.
  size_t run = 0;  // start of the pending well-formed run
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence_length(bytes, i, bad);
    if (n) {
      i += n;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_unicode_alnum(char32_t c) {
  // ASCII is answered without ICU. OR-ing 0x20 folds upper case onto lower case: 'A' (0x41)
  // becomes 0x61, 'a'.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  size_t bad;
  size_t n = utf8_sequence_length(s, i, bad);
  auto b = [&](size_t k) -> char32_t { return static_cast<unsigned char>(s[k]); };
  if (n == 0) {
    i += 1;
    return 0xFFFD;
  }
  char32_t c;
  switch (n) {
    case 1: c = b(i); break;
    case 2: c = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    case 3: c = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default:
      c = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  i += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // The number of bytes follows from the code point's size. For example, U+00E9 takes two bytes:
  // 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t j = start;
    if (!is_unicode_space(next_code_point(text, j))) break;
    start = j;
  }
  // This holds the offset just past the last non-space code point. For "  ab ", start is 2 and end
  // is 4, so the result is "ab". Text made only of spaces gives start == end, which is empty.
  size_t end = start;  // end of the last non-space code point
  for (size_t i = start; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (!is_unicode_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace qv::library
