// Chapter audio: which file plays a chapter, its sidecar, its Base64 form and
// the answer's failures.
#include <gtest/gtest.h>

#include <limits>

#include "reader/audio.hpp"
#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// A plain encoder to compare against, three bytes at a time.
std::string base64(const std::string& in) {
  // The standard Base64 alphabet, indexed by 6-bit values; every expected encoding in these tests
  // comes from this encoder, not from the code under test.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Packs up to three bytes into a 24-bit group, with the first byte highest. The unsigned char
    // cast stops bytes above 0x7F from sign-extending. For "ab", v is 0x616200, which gives "YWI"
    // and one "=".
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    // One leftover byte yields two characters and "==". Two leftover bytes yield three characters
    // and "=".
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The bytes depend on both position and seed. The i >> 9 term shifts the pattern every 512
  // bytes, so the buffer does not simply repeat every 256 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// Each call builds its own FakeHost. It leaves the "chapter" key out entirely when none is given,
// which is how the no-chapter cases differ from chapter 0.
Answer audio(std::optional<std::uint64_t> chapter, const std::string& title = "Title") {
  FakeHost host;
  Json args = {{"authorDir", "Author"}, {"titleDir", title}};
  if (chapter) args["chapter"] = *chapter;
  return call(host, "get_book_audio", args);
}

// Chapters are zero-based in the request but one-based in file names, so chapter 8 gives "09"
// padded and "9" plain. From 10 on, the padded and plain names coincide. The largest uint64 must
// appear as 2^64 in the name, so adding one must not wrap to zero.
TEST(ChapterAudio, CandidateNamesCountFromOneWithoutOverflow) {
  struct {
    std::uint64_t chapter;
    std::array<std::string, 3> names;
  } cases[] = {
      {0, {"chapter-01.mp3", "chapter-1.mp3", "chapter-01.m4b"}},
      {8, {"chapter-09.mp3", "chapter-9.mp3", "chapter-09.m4b"}},
      {9, {"chapter-10.mp3", "chapter-10.mp3", "chapter-10.m4b"}},
      {99, {"chapter-100.mp3", "chapter-100.mp3", "chapter-100.m4b"}},
      {1999, {"chapter-2000.mp3", "chapter-2000.mp3", "chapter-2000.m4b"}},
      {std::numeric_limits<std::uint64_t>::max(),
       {"chapter-18446744073709551616.mp3", "chapter-18446744073709551616.mp3", "chapter-18446744073709551616.m4b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(reader::chapter_audio_candidates(c.chapter), c.names) << c.chapter;
}

// Only the text after the last dot is replaced, so "a.b.mp3" keeps "a.b". A name with no dot gets
// the suffix appended.
TEST(ChapterAudio, SidecarNameDropsTheLastExtension) {
  EXPECT_EQ(reader::timing_sidecar_name("chapter-01.mp3"), "chapter-01.timing.json");
  EXPECT_EQ(reader::timing_sidecar_name("book.m4b"), "book.timing.json");
  EXPECT_EQ(reader::timing_sidecar_name("a.b.mp3"), "a.b.timing.json");
  EXPECT_EQ(reader::timing_sidecar_name("noext"), "noext.timing.json");
}

struct PickCase {
  const char* name;
  std::vector<std::string> files;  // in the audiobook folder; a trailing "/" makes a folder
  std::optional<std::uint64_t> chapter;
  std::string want;  // the chosen file name, empty for a null answer
  std::string mime = "audio/mpeg";
};

// These rows fix the order: padded .mp3, then plain .mp3, then padded .m4b. A folder with a
// candidate's name is passed over, and the main file matches in any letter case. Without a
// chapter, or when that chapter's files are missing, the answer falls back as listed. The MIME
// type follows the chosen extension in any case.
const PickCase kPickCases[] = {
    {"PaddedMp3First", {"chapter-01.mp3", "chapter-1.mp3", "chapter-01.m4b"}, 0, "chapter-01.mp3"},
    {"PlainMp3Next", {"chapter-1.mp3", "chapter-01.m4b"}, 0, "chapter-1.mp3"},
    {"M4bLast", {"chapter-01.m4b"}, 0, "chapter-01.m4b", "audio/mp4"},
    {"FolderWithTheNameIsSkipped", {"chapter-03.mp3/", "chapter-3.mp3"}, 2, "chapter-3.mp3"},
    {"MainFileWithAnyCase", {"a.mp3", "book.M4B"}, 4, "book.M4B", "audio/mp4"},
    {"NoChapterTakesTheMainFile", {"chapter-02.mp3", "chapter-01.mp3"}, std::nullopt, "chapter-01.mp3"},
    {"NoChapterIgnoresChapterFiles", {"chapter-01.mp3", "book.m4b"}, std::nullopt, "book.m4b", "audio/mp4"},
    {"MissingChapterFallsBack", {"chapter-01.mp3", "chapter-02.mp3"}, 4, "chapter-01.mp3"},
    {"UpperCaseMp3IsMpeg", {"Book.MP3"}, 0, "Book.MP3"},
    {"NotesOnly", {"notes.txt"}, 0, ""},
    {"EmptyFolder", {}, 0, ""},
};

class AudioPick : public ::testing::TestWithParam<PickCase> {};

TEST_P(AudioPick, ChoosesTheChapterFileElseTheMainFile) {
  const auto& c = GetParam();
  TempHome home;
  auto dir = book_dir(home) / "audiobook";
  fs::create_directories(dir);
  // Each file's contents are its own name, so comparing data_base64 with base64(want) proves the
  // chosen file's bytes were read, not just its name picked.
  for (const auto& f : c.files) {
    if (f.back() == '/') fs::create_directories(dir / f.substr(0, f.size() - 1));
    else write_file(dir / f, f);
  }
  auto a = audio(c.chapter);
  ASSERT_TRUE(a.ok) << a.error;
  // Finding no audio is a successful answer with a null value, not an error.
  if (c.want.empty()) {
    EXPECT_EQ(a.value, Json(nullptr));
    return;
  }
  EXPECT_EQ(a.value["filename"], c.want);
  EXPECT_EQ(a.value["mime"], c.mime);
  EXPECT_EQ(a.value["data_base64"], base64(c.want));
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioPick, ::testing::ValuesIn(kPickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every expected timing is a JSON string, so timing_json carries the sidecar's raw text, even "t",
// which is not JSON. It is filled only for the chosen file's own sidecar when that sidecar is
// valid UTF-8. In the OtherChaptersSidecar and SidecarNotUtf8 rows, has_timing stays true while
// timing_json is null.
TEST(ChapterAudio, SidecarPairsWithTheChosenFileOnly) {
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t chapter;
    Json timing;
    bool has_timing;
  } cases[] = {
      {"OwnSidecar", {{"chapter-01.mp3", "x"}, {"chapter-01.timing.json", "{\"words\":[]}"}}, 0, "{\"words\":[]}", true},
      {"OtherChaptersSidecar", {{"chapter-02.mp3", "x"}, {"chapter-01.timing.json", "{}"}}, 1, nullptr, true},
      {"SidecarNotUtf8", {{"chapter-01.mp3", "x"}, {"chapter-01.timing.json", "{\"w\":\"\xFF\"}"}}, 0, nullptr, true},
      {"NoSidecar", {{"chapter-01.mp3", "x"}}, 0, nullptr, false},
      {"MainFileSidecar", {{"book.m4b", "x"}, {"book.timing.json", "t"}}, 3, "t", true},
  };
  for (const auto& c : cases) {
    TempHome home;
    for (const auto& [name, bytes] : c.files) write_file(book_dir(home) / "audiobook" / name, bytes);
    auto a = audio(c.chapter);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
    EXPECT_EQ(a.value["timing_json"], c.timing) << c.name;
    EXPECT_EQ(a.value["has_timing"], c.has_timing) << c.name;
  }
}

TEST(ChapterAudio, AnswerKeepsItsKeyOrderAndEncodesTheWholeFile) {
  // Sizes around the answer encoder's read chunk, where a padding slip would show.
  const size_t chunk = 3 << 18;
  // chunk is 3 << 18 = 786432 bytes, a multiple of three. chunk - 1, chunk + 1 and 2 * chunk + 2
  // leave remainders 2, 1 and 2, so padding must appear only at the very end, whichever chunk
  // holds the tail.
  for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), chunk - 1, chunk, chunk + 1, 2 * chunk + 2}) {
    TempHome home;
    // Seeding with the size gives each length different bytes.
    std::string bytes = noise(size, static_cast<unsigned>(size));
    write_file(book_dir(home) / "audiobook" / "chapter-01.mp3", bytes);
    auto a = audio(0);
    ASSERT_TRUE(a.ok) << size << ": " << a.error;
    EXPECT_EQ(a.value["data_base64"], base64(bytes)) << size;
    // Comparing the dumped text checks the key order as well as each value.
    if (size == 2) {
      EXPECT_EQ(a.value.dump(), Json({{"filename", "chapter-01.mp3"},
                                      {"mime", "audio/mpeg"},
                                      {"data_base64", base64(bytes)},
                                      {"has_timing", false},
                                      {"timing_json", nullptr}})
                                    .dump());
    }
  }
}

// An unsafe folder name is an error, while a missing book folder is a null success.
TEST(ChapterAudio, FailuresAnswerTheirTexts) {
  TempHome home;
  EXPECT_EQ(audio(0, "..").error, "Invalid book folder name.");
  EXPECT_EQ(audio(0).value, Json(nullptr));  // no book folder at all
  // A folder with the main file's name is chosen and fails at the read.
  fs::create_directories(book_dir(home) / "audiobook" / "book.m4b");
  EXPECT_EQ(audio(0).error, "Could not read audio: Is a directory");
}

}  // namespace
}  // namespace qv
