// The one UTF-8 check: every rule of well-formedness, on either side of the
// eight-byte ASCII steps.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace qv {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesEveryIllFormedSequence) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"seven b", true},
      {"eight by", true},
      {"nine byte", true},
      {"seventeen bytes!!", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},                    // U+20AC
      {"\xF0\x9F\x98\x80", true},                // U+1F600
      {"\xEF\xBF\xBD", true},                    // U+FFFD itself
      {"\xED\x9F\xBF", true},                    // U+D7FF, the last before the surrogates
      {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF
      {"abcdefg\xC3\xA9", true},                 // a sequence across the eight-byte step
      {"\xC0\xAF", false},                       // overlong
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},                   // a surrogate
      {"\xF4\x90\x80\x80", false},               // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},                       // cut short at the end
      {"\xC3" "A", false},                       // a lead byte without its continuation
      {"\x80", false},                           // a lone continuation byte
      {"abcdefgh\x80", false},                   // right after an eight-byte step
      {"abcdefgh\xFF", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace qv
