// The JSON text writer against the JSON library's own compact text, on the
// values and the bytes where the two could part: escapes on either side of the
// eight-byte steps, bytes that are not UTF-8, numbers of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.hpp"

namespace qv {
namespace {

std::string library_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, WritesValuesAsTheLibraryDoes) {
  const Json values[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      -0.0,
      1e300,
      1000.0,
      0.1,
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      "",
      "plain",
      "eight by",
      "quote \" and \\ backslash / slash",
      std::string("nul \0 inside", 12),
      "\b\f\n\r\t\x01\x1f\x7f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "bad \xFF byte",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80 here",
      "past the last \xF4\x90\x80\x80",
      "cut short \xE2\x82",
      "\xE2\x82",
      "lone \x80 continuation",
      Json::array(),
      Json::object(),
      Json::array({1, "two", nullptr, Json::array({Json::object()})}),
      Json{{"b", 1}, {"a", Json{{"\xFF", "x"}, {"k\"ey", "\n"}}}, {"", Json::array({true, 2.25})}},
      Json::binary({1, 2, 3}),
  };
  for (const auto& v : values) EXPECT_EQ(dump_json(v), library_text(v)) << library_text(v);
}

// Every byte value at every position of a 1 to 24-byte string, between
// plain text and other special bytes, so each lane of the eight-byte test and
// the byte-by-byte path after it is crossed.
TEST(JsonText, EscapesEveryByteAtEveryPosition) {
  for (int len = 1; len <= 24; ++len)
    for (int at = 0; at < len; ++at)
      for (int b = 0; b < 256; ++b) {
        std::string s(static_cast<size_t>(len), 'x');
        s[static_cast<size_t>(at)] = static_cast<char>(b);
        if (at + 1 < len) s[static_cast<size_t>(at + 1)] = static_cast<char>(0xA9);
        Json v = s;
        ASSERT_EQ(dump_json(v), library_text(v)) << ::testing::PrintToString(s);
      }
}

TEST(JsonText, RandomStringsOfTrickyPieces) {
  static const char* const kPieces[] = {"a",    "long plain run ", "\"",   "\\",         "/",    "\n",
                                        "\x1f", "\x7f",            "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                        "\xC2", "\xE2\x82",        "\x80", "\xFF",       "\xED\xBF\xBF", "\xC1\xBF"};
  std::uint32_t x = 88172645u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (std::uint32_t n = next() % 16; n > 0; --n) s += kPieces[next() % std::size(kPieces)];
    Json v = Json::array({s, Json{{s, s}}});
    ASSERT_EQ(dump_json(v), library_text(v)) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace qv
