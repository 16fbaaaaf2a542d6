// Covers: the lookup order, sniffing, the size limit, containment, and Base64.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "library/cover.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using library::fs::path;

// Each constant starts with the signature bytes its type is recognised by, then a short payload;
// kPng's first 8 bytes are the PNG signature.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png";

class Cover : public ::testing::Test {
 protected:
  // The default library root under the temporary home.
  path lib() const { return home.path() / "Quirevale Library"; }
  // Creates the author and title folders (and the library above them) and returns the book folder.
  path book(const std::string& a = "A", const std::string& t = "T") {
    auto p = lib() / a / t;
    fs::create_directories(p);
    return p;
  }
  Answer cover(const std::string& a = "A", const std::string& t = "T") {
    return call(host, "get_book_cover", Json{{"authorDir", a}, {"titleDir", t}});
  }
  // For calls expected to fail; on an unexpected success, the returned cover is printed.
  std::string error(const std::string& a = "A", const std::string& t = "T") {
    auto r = cover(a, t);
    EXPECT_FALSE(r.ok) << r.value.dump();
    return r.error;
  }
  TempHome home;
  FakeHost host;
};

TEST_F(Cover, ServesAPngAsADataUrl) {
  write_file(book() / "cover.png", kPng);
  auto r = cover();
  ASSERT_TRUE(r.ok) << r.error;
  // The answer is an object with the data URL and the mime type, in that key order, and the
  // payload is the file's Base64.
  EXPECT_EQ(r.value.dump(), R"({"dataUrl":"data:image/png;base64,)" + encode_base64(kPng) +
                                R"(","mime":"image/png"})");
}

TEST_F(Cover, TheContentDecidesTheType) {
  // The file is named .png but holds JPEG bytes, and the type follows the bytes.
  write_file(book() / "cover.png", kJpeg);
  EXPECT_EQ(cover().value["mime"], "image/jpeg");
}

TEST_F(Cover, NullWhenLibraryBookOrCoverIsMissing) {
  // A missing library, a missing book and a book without a cover all answer ok with null, not an
  // error.
  EXPECT_EQ(cover().value, nullptr);  // no library at all
  book("A", "Other");
  EXPECT_EQ(cover().value, nullptr);  // no such book
  book();
  auto r = cover();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);  // no cover
}

TEST_F(Cover, TheFirstExistingNameDecides) {
  // cover.jpg is looked for before cover.png. As a folder it still counts as existing, so the
  // lookup stops there with an error instead of serving the PNG.
  fs::create_directories(book() / "cover.jpg");
  write_file(book() / "cover.png", kPng);
  EXPECT_EQ(error(), "Cover is not a regular file.");
}

TEST_F(Cover, DanglingLinkIsNotPassedOver) {
  // The link's target does not exist, yet the link is still the chosen name, and the error comes
  // from resolving it.
  fs::create_symlink(book() / "gone.jpg", book() / "cover.jpg");
  write_file(book() / "cover.png", kPng);
  auto e = error();
  EXPECT_EQ(e.rfind("Could not resolve cover: No such file or directory", 0), 0u) << e;
}

TEST_F(Cover, LinksInsideTheLibraryAreServedAndOutsideRefused) {
  write_file(book("B", "Other") / "cover.jpeg", kJpeg);
  // A link is judged by where it resolves. A link to another book's cover.jpeg inside the library
  // is served; a link to a file outside is refused.
  fs::create_symlink(lib() / "B" / "Other" / "cover.jpeg", book() / "cover.jpg");
  EXPECT_EQ(cover().value["mime"], "image/jpeg");
  write_file(home.path() / "outside.png", kPng);
  fs::create_symlink(home.path() / "outside.png", book("A", "U") / "cover.png");
  EXPECT_EQ(error("A", "U"), "Cover path escapes the configured library.");
}

TEST_F(Cover, AuthorFolderLinkedOutsideIsRefused) {
  fs::create_directories(lib());
  write_file(home.path() / "elsewhere" / "T" / "cover.png", kPng);
  // The author folder is a link leaving the library, so the refusal comes at the book folder,
  // though a cover exists out there.
  fs::create_directory_symlink(home.path() / "elsewhere", lib() / "Linked");
  EXPECT_EQ(error("Linked", "T"), "Book folder escapes the configured library.");
}

TEST_F(Cover, SizeLimitIsInclusive) {
  // Exactly kCoverLimit bytes, with the JPEG signature first so it is recognised as JPEG.
  std::string exact = kJpeg + std::string(library::kCoverLimit - kJpeg.size(), 'x');
  write_file(book() / "cover.jpg", exact);
  auto r = cover();
  ASSERT_TRUE(r.ok) << r.error;
  // 8388608 bytes make ceil(8388608 / 3) = 2796203 Base64 groups of 4 characters, 11184812 in all,
  // after the data URL prefix.
  EXPECT_EQ(r.value["dataUrl"].get<std::string>().size(), std::string("data:image/jpeg;base64,").size() + 11184812u);
  // One byte over the limit is refused, and the text names the limit, 8388608.
  write_file(book() / "cover.jpg", exact + "x");
  EXPECT_EQ(error(), "Cover is larger than 8388608 bytes.");
}

struct RefusalCase {
  const char* name;
  const char* cover_name;  // nullptr: no cover file
  std::string cover_bytes, author, title, error;
};

// Two bytes are shorter than kJpeg's three-byte start, and ShortPng has seven of the eight
// signature bytes, so both are refused like the GIF. The last three rows give folder names that
// are not a single plain name.
const RefusalCase kRefusals[] = {
    {"TooShortForJpeg", "cover.jpg", "\xFF\xD8", "A", "T", "Cover image is not a supported JPEG or PNG."},
    {"Gif", "cover.png", "GIF89a....", "A", "T", "Cover image is not a supported JPEG or PNG."},
    {"ShortPng", "cover.png", "\x89PNG\r\n\x1A", "A", "T", "Cover image is not a supported JPEG or PNG."},
    {"DotDot", nullptr, "", "..", "T", "Invalid book folder name."},
    {"Empty", nullptr, "", "A", "", "Invalid book folder name."},
    {"Slash", nullptr, "", "A", "T/x", "Invalid book folder name."},
};

class CoverRefusal : public Cover, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CoverRefusal, AnswersTheText) {
  const auto& c = GetParam();
  // Rows without a cover file still get the book folder, so the refusal comes from the name check
  // and not from a missing folder.
  if (c.cover_name) write_file(book() / c.cover_name, c.cover_bytes);
  else book();
  EXPECT_EQ(error(c.author, c.title), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoverRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cover, BookThatIsAFileOrRootThatIsAFileIsRefused) {
  // A regular file sits where the book folder should be.
  write_file(lib() / "A" / "F", "x");
  EXPECT_EQ(error("A", "F"), "Book folder is not a directory.");
  fs::remove_all(lib());
  // The library root itself is replaced by a file.
  write_file(lib(), "x");
  EXPECT_EQ(error(), "Configured library is not a directory.");
}

TEST(Base64, MatchesTheStandardAlphabetAndPadding) {
  EXPECT_EQ(encode_base64(""), "");
  EXPECT_EQ(encode_base64("f"), "Zg==");
  EXPECT_EQ(encode_base64("fo"), "Zm8=");
  EXPECT_EQ(encode_base64("foo"), "Zm9v");
  EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
  // Covers the last two alphabet characters, '+' and '/', and two padding characters for a lone
  // trailing byte.
  EXPECT_EQ(encode_base64(std::string("\xFB\xFF\xBF\x00", 4)), "+/+/AA==");
  // Every byte value, against a bit-by-bit reference.
  std::string all;
  // 256 bytes are 85 full groups and one byte over, so the reference also ends with two '='.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string ref;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < all.size(); i += 3) {
    // Packs up to three bytes into a 24-bit value, the first byte in the top eight bits.
    unsigned v = static_cast<unsigned char>(all[i]) << 16;
    size_t n = std::min<size_t>(3, all.size() - i);
    if (n > 1) v |= static_cast<unsigned char>(all[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(all[i + 2]);
    // n bytes give n + 1 characters, each taken from 6 bits from the top down, and the rest of the
    // four are '='. One byte gives two characters and "==".
    for (size_t k = 0; k < 4; ++k) ref += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  EXPECT_EQ(encode_base64(all), ref);
}

TEST(PathInside, ComparesComponents) {
  // Paths are compared by component: trailing or doubled slashes don't matter, an equal path is
  // not strictly inside, and "/library" is not inside "/lib" despite the shared text.
  EXPECT_TRUE(library::path_strictly_inside("/lib", "/lib/a"));
  EXPECT_TRUE(library::path_strictly_inside("/lib/", "/lib//a/"));
  EXPECT_FALSE(library::path_strictly_inside("/lib", "/lib"));
  EXPECT_FALSE(library::path_strictly_inside("/lib", "/lib/"));
  EXPECT_FALSE(library::path_strictly_inside("/lib", "/library"));
  EXPECT_FALSE(library::path_strictly_inside("/lib/a", "/lib"));
}

}  // namespace
}  // namespace qv
