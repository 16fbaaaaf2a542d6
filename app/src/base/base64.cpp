#include "base/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one table look-up per pair.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  PairTable() {
    for (unsigned i = 0; i < 4096; ++i) {
      unsigned char hi = static_cast<unsigned char>(kAlphabet[i >> 6]);
      unsigned char lo = static_cast<unsigned char>(kAlphabet[i & 63]);
      pairs[i] = static_cast<std::uint16_t>(hi | (lo << 8));  // stored as two bytes, first character first
    }
  }
};
const PairTable kPairs;
static_assert(std::endian::native == std::endian::little, "the wide step stores pairs low byte first");

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  size_t n = bytes.size();
  size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data() + start;
  size_t i = 0;
  // Six bytes to eight characters per step, from one 8-byte load (the two
  // bytes past the six are read, never used).
  for (; i + 8 <= n; i += 6, o += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    w = __builtin_bswap64(w);  // the first byte on top
    std::uint64_t v = static_cast<std::uint64_t>(kPairs.pairs[(w >> 52) & 0xFFF]) |
                      static_cast<std::uint64_t>(kPairs.pairs[(w >> 40) & 0xFFF]) << 16 |
                      static_cast<std::uint64_t>(kPairs.pairs[(w >> 28) & 0xFFF]) << 32 |
                      static_cast<std::uint64_t>(kPairs.pairs[(w >> 16) & 0xFFF]) << 48;
    std::memcpy(o, &v, 8);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    std::uint16_t a = kPairs.pairs[v >> 12];
    std::uint16_t b = kPairs.pairs[v & 0xFFF];
    o[0] = static_cast<char>(a & 0xFF);
    o[1] = static_cast<char>(a >> 8);
    o[2] = static_cast<char>(b & 0xFF);
    o[3] = static_cast<char>(b >> 8);
  }
  if (size_t rest = n - i) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace qv
