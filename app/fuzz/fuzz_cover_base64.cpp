// Cover sniffing and the Base64 encoder: the encoding decodes to the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "library/cover.hpp"

namespace {

// Maps the standard Base64 alphabet to 0 to 63 and anything else to -1, so a URL-safe '-' or '_'
// from the encoder makes decode trap.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes six bits per character and emits a byte whenever eight are held, stopping at the first
// '='. For "TWE=", T and W give the first byte, E the second, and two leftover bits are dropped.
std::string decode(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value_of(c);
    if (v < 0) __builtin_trap();
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<char>((bits >> have) & 0xff));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto mime = qv::library::sniff_image_type(bytes);
  if (mime && *mime != "image/jpeg" && *mime != "image/png") __builtin_trap();
  std::string text = qv::encode_base64(bytes);
  // Four characters per started group of three: 4 bytes give (4+2)/3*4 = 8 characters, padding
  // included.
  if (text.size() != (size + 2) / 3 * 4 || decode(text) != bytes) __builtin_trap();
  // Appending in pieces of whole groups gives the same text.
  std::string pieces;
  // A multiple of three near half the input, so the first piece ends without padding: size 10
  // gives 10/3/2*3 = 3.
  std::size_t cut = size / 3 / 2 * 3;
  qv::append_base64(pieces, bytes.substr(0, cut));
  qv::append_base64(pieces, bytes.substr(cut));
  if (pieces != text) __builtin_trap();
  return 0;
}
