// The library scan, its records and order, the audio summary and the folder-name rule.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "library/config.hpp"
#include "library/scan.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using library::fs::path;

// Each test gets its own temporary home, and the library root is the folder under it that
// list_books and library_stats read; book() writes just a manifest at author/title, making the
// folders on the way.
class Scan : public ::testing::Test {
 protected:
  path root() const { return home.path() / "Quirevale Library"; }
  void book(const std::string& author, const std::string& title, const std::string& manifest) {
    write_file(root() / author / title / "manifest.json", manifest);
  }
  // Fails the test on an error answer and returns the value either way.
  Json list() {
    auto a = call(host, "list_books", Json::object());
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& r : list()) out.push_back(r["title"].get<std::string>());
    return out;
  }
  TempHome home;
  FakeHost host;
};

// With no library folder at all, both commands answer as if the library were empty rather than
// failing; the path is still reported, quoted through Json so its escaping matches the answer's.
TEST_F(Scan, MissingRootIsAnEmptyLibrary) {
  EXPECT_EQ(list(), Json::array());
  auto stats = call(host, "library_stats", Json::object());
  EXPECT_EQ(stats.value.dump(), R"({"backedUp":0,"libraryPath":)" + Json(root().string()).dump() + R"(,"total":0})");
}

// The record keeps a fixed field order: known manifest keys are copied, the manifest's own formats
// list and unknown keys are dropped, and formats, updated_at, the folder names and the audio
// fields come from the disk.
TEST_F(Scan, RecordCarriesEveryFieldInOrder) {
  book("Frank Herbert", "Dune",
       R"({"title":"Dune","author":"Frank Herbert","publisher":"Chilton","asin":"B00B7NPRY8","language":"en",)"
       R"("published":"1965","status":"backed-up","content_hash":"abc","formats":["ignored"],"extra":1})");
  auto dir = root() / "Frank Herbert" / "Dune";
  write_file(dir / "book.epub", "e");
  write_file(dir / "book.azw3", "a");
  write_file(dir / "audiobook" / "book.m4b", "m");
  write_file(dir / "audiobook" / "chapter-1.timing.json", "{}");
  // Access and modification time are both set to 1 s plus 500000000 ns, so updated_at is 1000 +
  // 500 = 1500 milliseconds.
  struct timespec times[2] = {{1, 500000000}, {1, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "manifest.json").c_str(), times, 0), 0);
  EXPECT_EQ(list().dump(),
            R"([{"title":"Dune","author":"Frank Herbert","publisher":"Chilton","asin":"B00B7NPRY8",)"
            R"("language":"en","published":"1965","status":"backed-up","formats":["epub","azw3"],)"
            R"("content_hash":"abc","updated_at":1500,"author_dir":"Frank Herbert","title_dir":"Dune",)"
            R"("audio":"audiobook/book.m4b","has_timing":true}])");
}

// Only a folder two levels down holding a manifest.json file is a book: loose files, a folder with
// no manifest and a folder named manifest.json are skipped, while dot-named folders are not; the
// two found sort as Dotted before Hidden.
TEST_F(Scan, OnlyFoldersWithAManifestAreBooks) {
  write_file(root() / "queue-state.json", "{}");
  write_file(root() / "Author" / "loose.txt", "x");
  fs::create_directories(root() / "Author" / "No Manifest");
  fs::create_directories(root() / "Author" / "Folder Manifest" / "manifest.json");
  book(".hidden", "Inside", R"({"title":"Hidden"})");
  book("Author", ".dotted", R"({"title":"Dotted"})");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Dotted", "Hidden"}));
}

// Folder links are followed at both the author and the title level, so one book reached by two
// paths is listed once per path; a multiset is used because only the keys, not their order, are
// checked here.
TEST_F(Scan, LinkedFoldersCount) {
  book("Real", "T", R"({"title":"Real"})");
  book("Elsewhere", "U", R"({"title":"Linked title"})");
  fs::create_directory_symlink(root() / "Real", root() / "Link");
  fs::create_directories(root() / "Author2");
  fs::create_directory_symlink(root() / "Elsewhere" / "U", root() / "Author2" / "V");
  auto rows = list();
  std::multiset<std::string> keys;
  for (const auto& r : rows) keys.insert(r["author_dir"].get<std::string>() + "/" + r["title_dir"].get<std::string>());
  EXPECT_EQ(keys, (std::multiset<std::string>{"Author2/V", "Elsewhere/U", "Link/T", "Real/T"}));
}

struct ManifestCase {
  const char* name;
  const char* content;
  const char* title;
  const char* status;
};

// Fields are read only as top-level strings of a single object: empty text, anything but blanks
// after the value, a non-object, an invalid byte or a byte order mark blanks every field; a later
// duplicate key replaces the earlier one, and a later non-string clears it; keys match
// case-sensitively.
const ManifestCase kManifests[] = {
    {"Empty", "", "", ""},
    {"NumberTitle", R"({"title":5,"status":"s"})", "", "s"},
    {"LaterDuplicateWins", R"({"title":"a","title":"b"})", "b", ""},
    {"LaterNonStringClears", R"({"title":"a","title":{"x":"y"}})", "", ""},
    {"NestedKeysDoNotCount", R"({"meta":{"title":"inner"},"status":"top"})", "", "top"},
    {"TrailingGarbage", R"({"title":"a"} {})", "", ""},
    {"TrailingBlanks", "{\"title\":\"a\"} \n\t ", "a", ""},
    {"NotAnObject", R"(["title","a"])", "", ""},
    {"InvalidUtf8", "{\"title\":\"a\xff\",\"status\":\"s\"}", "", ""},
    {"CaseSensitiveKeys", R"({"Title":"a","STATUS":"s"})", "", ""},
    {"EscapesDecoded", R"({"title":"\u00c9t\u00e9 \"x\""})", "\xC3\x89t\xC3\xA9 \"x\"", ""},
    {"ByteOrderMarkIsNotJson", "\xEF\xBB\xBF{\"title\":\"a\"}", "", ""},
};

class ManifestRead : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestRead, ReadsStringFieldsOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(library::manifest_string_field(c.content, "title"), c.title);
  EXPECT_EQ(library::manifest_string_field(c.content, "status"), c.status);
  TempHome home;
  FakeHost host;
  write_file(home.path() / "Quirevale Library" / "A" / "B" / "manifest.json", c.content);
  auto rows = call(host, "list_books", Json::object()).value;
  ASSERT_EQ(rows.size(), 1u);  // a broken manifest never hides the book
  EXPECT_EQ(rows[0]["title"], c.title);
  EXPECT_EQ(rows[0]["status"], c.status);
  EXPECT_EQ(rows[0]["author"], "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestRead, ::testing::ValuesIn(kManifests),
                         [](const auto& info) { return std::string(info.param.name); });

// Titles compare as raw bytes: the missing title is empty and sorts first, a prefix sorts before
// its extensions (App before Apple), and upper-case letters sort before lower-case ones (Zebra
// before apple).
TEST_F(Scan, SortsByTitleBytesAndKeepsListingOrderForTies) {
  book("A", "z", R"({"title":"Zebra"})");
  book("A", "a", R"({"title":"apple"})");
  book("A", "A", R"({"title":"Apple"})");
  book("A", "e", R"({})");
  book("A", "p", R"({"title":"App"})");
  EXPECT_EQ(titles(), (std::vector<std::string>{"", "App", "Apple", "Zebra", "apple"}));
}

// Six books titled Same: t0, t2 and t4 under A0, t1, t3 and t5 under A1, so the ties cross author
// folders.
TEST_F(Scan, EqualTitlesKeepTheListingOrder) {
  for (int i = 0; i < 6; ++i) book("A" + std::to_string(i % 2), "t" + std::to_string(i), R"({"title":"Same"})");
  // The order the file system lists them: author folders outer, title folders inner.
  std::vector<std::string> listed;
  // Skips every name starting with a dot, which covers . and .. since no folder here starts with
  // one; the expected order is read from readdir because the file system, not the names, decides
  // it.
  auto names = [](const path& p) {
    std::vector<std::string> out;
    DIR* d = ::opendir(p.c_str());
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    ::closedir(d);
    return out;
  };
  for (const auto& a : names(root()))
    for (const auto& t : names(root() / a)) listed.push_back(a + "/" + t);
  std::vector<std::string> got;
  for (const auto& r : list()) got.push_back(r["author_dir"].get<std::string>() + "/" + r["title_dir"].get<std::string>());
  EXPECT_EQ(got, listed);
}

// Formats come only from regular files, links to them included, named book.<ext> in lower case:
// book.EPUB, a folder named book.epub and a dangling link count for nothing, and the audiobook
// folder adds no format. Rows come back sorted by title, Audio only first.
TEST_F(Scan, FormatsUseTheExactLowerCaseNamesOfRegularFiles) {
  book("A", "Upper", R"({"title":"Upper"})");
  write_file(root() / "A" / "Upper" / "book.EPUB", "x");
  book("A", "Mixed", R"({"title":"Mixed"})");
  auto mixed = root() / "A" / "Mixed";
  write_file(mixed / "book.mobi", "x");
  write_file(mixed / "real.txt", "x");
  fs::create_symlink(mixed / "real.txt", mixed / "book.txt");
  fs::create_directories(mixed / "book.epub");
  fs::create_symlink(mixed / "missing", mixed / "book.azw3");
  book("A", "Audio only", R"({"title":"Audio only"})");
  write_file(root() / "A" / "Audio only" / "audiobook" / "book.mp3", "x");
  auto rows = list();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["title"], "Audio only");
  EXPECT_EQ(rows[0]["formats"], Json::array());
  EXPECT_EQ(rows[0]["audio"], "audiobook/book.mp3");
  // txt is listed before mobi though mobi was written first, so the order is the scanner's own
  // rather than the folder's.
  EXPECT_EQ(rows[1]["formats"], (Json{"txt", "mobi"}));
  EXPECT_EQ(rows[2]["formats"], Json::array());
}

struct AudioCase {
  const char* name;
  std::vector<std::string> files;  // a trailing '/' makes a folder
  const char* audio;               // nullptr: none
  bool has_timing;
};

// A file named book.m4b in any case wins; otherwise the first audio name in byte order, so the
// dotted copy beats x.mp3; a name ending .timing.json in any case, even with nothing before the
// suffix, sets has_timing; a folder with an audio name counts as audio; other suffixes are
// ignored.
const AudioCase kAudioCases[] = {
    {"BookM4bWinsAnyCase", {"a.mp3", "BOOK.M4B"}, "audiobook/BOOK.M4B", false},
    {"FirstInByteOrder", {"b.MP3", "a.m4b"}, "audiobook/a.m4b", false},
    {"DotSortsFirst", {"._x.mp3", "x.mp3"}, "audiobook/._x.mp3", false},
    {"TimingOnly", {"Chapter 1.TIMING.JSON"}, nullptr, true},
    {"BareTimingName", {".timing.json", "chapter-2.mp3"}, "audiobook/chapter-2.mp3", true},
    {"FolderWithAudioName", {"disc.m4b/"}, "audiobook/disc.m4b", false},
    {"OtherFilesIgnored", {"cover.jpg", "notes.txt", "x.mp3.bak"}, nullptr, false},
    {"Empty", {}, nullptr, false},
};

class Audio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(Audio, Summarizes) {
  const auto& c = GetParam();
  TempHome home;
  auto dir = home.path() / "book";
  fs::create_directories(dir / "audiobook");
  for (const auto& f : c.files) {
    if (f.back() == '/') fs::create_directories(dir / "audiobook" / f.substr(0, f.size() - 1));
    else write_file(dir / "audiobook" / f, "x");
  }
  auto s = library::summarize_audiobook(dir);
  // Mapping an absent path to a marker lets one comparison cover both the found and the none
  // cases.
  EXPECT_EQ(s.audio.value_or("<none>"), c.audio ? c.audio : "<none>");
  EXPECT_EQ(s.has_timing, c.has_timing);
}

INSTANTIATE_TEST_SUITE_P(Cases, Audio, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A book without an audiobook folder is summarized as no audio and no timing rather than as an
// error.
TEST(AudioSummary, MissingFolderHasNoAudio) {
  TempHome home;
  auto s = library::summarize_audiobook(home.path() / "nothing");
  EXPECT_FALSE(s.audio);
  EXPECT_FALSE(s.has_timing);
}

// Only the exact text backed-up counts, so the capitalized and space-led statuses do not; total
// counts all five books, the one with no status included.
TEST_F(Scan, StatsCountTheExactStatus) {
  book("A", "1", R"({"status":"backed-up"})");
  book("A", "2", R"({"status":"Backed-up"})");
  book("A", "3", R"({"status":" backed-up"})");
  book("A", "4", R"({"status":"backed-up"})");
  book("A", "5", R"({})");
  auto stats = call(host, "library_stats", Json::object());
  EXPECT_EQ(stats.value.dump(), R"({"backedUp":2,"libraryPath":)" + Json(root().string()).dump() + R"(,"total":5})");
}

// A modification time before 1970 is reported as 0 rather than as a negative number.
TEST_F(Scan, ModificationTimeBeforeTheEpochIsZero) {
  book("A", "old", "{}");
  struct timespec times[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "A" / "old" / "manifest.json").c_str(), times, 0), 0);
  EXPECT_EQ(list()[0]["updated_at"], 0);
}

// Each invalid byte in a folder name, the cut-short sequence ending the title folder included,
// becomes the same three-byte replacement sequence in the listed name.
TEST_F(Scan, FolderNamesThatAreNotUtf8AreListedWithReplacements) {
  book("Auth\xff", "T\xc3", R"({"title":"x"})");
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["author_dir"], "Auth\xEF\xBF\xBD");
  EXPECT_EQ(rows[0]["title_dir"], "T\xEF\xBF\xBD");
}

struct FolderNameCase {
  std::string author, title;
  bool valid;
};

// Either part is refused when empty, . or .., or when it holds a slash, a backslash or a NUL byte;
// dot-led names such as ... and .hidden, and names with outer spaces, are accepted unchanged.
const FolderNameCase kFolderNames[] = {
    {"", "t", false},          {"..", "t", false},      {".", "t", false},
    {"a/b", "t", false},       {"a", "b\\c", false},    {"a", std::string("b\0c", 3), false},
    {"a", "", false},          {"a", "...", true},      {"a", ".hidden", true},
    {" spaced ", "Title", true},
};

class FolderName : public ::testing::TestWithParam<FolderNameCase> {};

// A valid pair resolves to the library root under the home folder joined with the raw names; every
// refusal gives the same message.
TEST_P(FolderName, ResolvesOrRefuses) {
  const auto& c = GetParam();
  TempHome home;
  auto r = library::resolve_book_dir(c.author, c.title);
  if (c.valid) {
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, home.path() / "Quirevale Library" / c.author / c.title);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid book folder name.");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderName, ::testing::ValuesIn(kFolderNames));

}  // namespace
}  // namespace qv
