/*
 * Measures UTF-8 sequences by checking the lead byte and the allowed range of each continuation
 * byte. The validity test walks the whole text with that measure and skips runs of ASCII eight
 * bytes at a time.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qv {

size_t utf8_sequence_length(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // Only the second byte's range narrows. E0 and F0 shut out overlong forms, ED shuts out
  // surrogates and F4 stops at U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xE1 && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    // A truncated sequence fails with bad counting the bytes accepted so far: E2 82 at the end of
    // the text gives 0 with bad set to 2.
    if (i + k >= s.size()) return 0;
    unsigned x = b(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  size_t bad;
  return utf8_sequence_length(bytes, i, bad);
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size(), bad;
  const char* p = s.data();
  while (i < n) {
    // Eight ASCII bytes at a time: the common case of book text and answers.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    size_t len = utf8_sequence_length(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace qv
