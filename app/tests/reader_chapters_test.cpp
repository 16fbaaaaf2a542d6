// Book chapters: the archive walk, chapter order and titles, markup cleaning,
// TXT paragraphs and the command's answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "reader/chapters.hpp"
#include "library/text.hpp"
#include "reader/text.hpp"
#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using reader::ChapterList;

// This is the sort key for a name with no digits after its first two characters, or whose number
// overflows 64 bits, so such chapters sort last.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Collects titles in list order so whole lists compare in one assertion.
std::vector<std::string> titles(const ChapterList& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.title);
  return out;
}

// ---- markup cleaning ----

struct CleanCase {
  const char* markup;
  std::string want;
};

// Named entities match only in lower case. Numeric entities take decimal or x/X hex with an
// optional "+", and must be a valid code point that fits in 32 bits; otherwise the text stays. A
// tag runs from "<" to the next ">" and is removed before entities are decoded, so a decoded "<i>"
// survives. An unclosed "<" drops the rest of the text. Runs of white space collapse to one space
// and are trimmed.
const CleanCase kCleanCases[] = {
    {"a &amp; b", "a & b"},
    {"&AMP; &copy;", "&AMP; &copy;"},
    {"&#x41;&#65;&#X41;", "AAA"},
    {"&#xD800; &#1114112;", "&#xD800; &#1114112;"},
    {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"&nbsp;x&nbsp;", "x"},
    {"&lt;b&gt;", "<b>"},
    {"&&lt;", "&&lt;"},
    {"&quot;&apos;", "\"'"},
    {"&#+65;&#x+41;", "AA"},
    {"&#-65; &#; &#x; &#+;", "&#-65; &#; &#x; &#+;"},
    {"&#4294967296;", "&#4294967296;"},  // does not fit in 32 bits
    {"&#0;", std::string(1, '\0')},
    {"&#0000000065;", "A"},                 // an 11-byte name: ";" 12 bytes on
    {"&#00000000065;", "&#00000000065;"},   // ";" 13 bytes on: the "&" stays alone
    {"a & b && c", "a & b && c"},
    {"Part <b>One</b>", "Part One"},
    {"a>b", "ab"},
    {"<a<b>c>d", "cd"},          // a "<" inside a tag changes nothing; a stray ">" is dropped
    {">>a<>b>", "ab"},
    {"a>b<c", "ab"},
    {"x <unclosed rest", "x"},
    {"<b>&lt;i&gt;</b>", "<i>"},
    {" \t\r\n lead and trail \n", "lead and trail"},
    {"\xC2\xA0" "a\xE2\x80\x83" "b\xE3\x80\x80" "c\xC2\x85" "d", "a b c d"},
    {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},  // U+200B is not white space
};

class Clean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Clean, RemovesTagsDecodesEntitiesAndCollapsesSpace) {
  EXPECT_EQ(reader::clean_html_text(GetParam().markup), GetParam().want) << GetParam().markup;
}

INSTANTIATE_TEST_SUITE_P(Cases, Clean, ::testing::ValuesIn(kCleanCases));

// Returns the byte offset of the first match, folding only ASCII letters. It returns nullopt when
// there is no match or the needle is longer than the text.
TEST(FindIgnoreAsciiCase, FoldsAsciiOnly) {
  EXPECT_EQ(reader::find_ignore_ascii_case("xx<H1 a>", "<h1"), 2u);
  EXPECT_EQ(reader::find_ignore_ascii_case("</P>", "</p>"), 0u);
  EXPECT_EQ(reader::find_ignore_ascii_case("\xC3\x89", "\xC3\xA9"), std::nullopt);  // É is not é
  EXPECT_EQ(reader::find_ignore_ascii_case("abc", "abcd"), std::nullopt);
}

// ---- sort keys and order ----

struct KeyCase {
  const char* name;
  std::uint64_t key;
};

// The key is read from the last path component: its first two characters are skipped, then leading
// digits are parsed, with leading zeros allowed. "chapter1" gives kMax because "apter1" starts
// with a letter. An empty component, or no digits, also gives kMax. 2^64 overflows to kMax, so
// kMax - 1 is the largest ordinary key.
const KeyCase kKeyCases[] = {
    {"epub/ch12.xhtml", 12},
    {"EPUB/CH3.XHTML", 3},
    {"epub/ch007.xhtml", 7},
    {"epub/chapter1.xhtml", kMax},
    {"epub/ch.xhtml", kMax},
    {"ch5", 5},
    {"a/b/xy", kMax},
    {"epub/", kMax},
    {"\xC3\xA9\xC3\xA9" "42x", 42},  // the first two characters, not bytes, are skipped
    {"epub/ch18446744073709551614.xhtml", kMax - 1},
    {"epub/ch18446744073709551616.xhtml", kMax},
};

class SortKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SortKey, ReadsTheNumberAfterTwoCharacters) {
  EXPECT_EQ(reader::chapter_sort_key(GetParam().name), GetParam().key) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SortKey, ::testing::ValuesIn(kKeyCases));

// Only entries in an epub folder whose file name starts with "ch" and ends in ".xhtml" count, all
// in any case, so the cover, OEBPS and .html entries drop out. The sort is stable: ch10 and ch010
// share key 10 and keep archive order, as do the two kMax names. index is the position after
// sorting.
TEST(Epub, KeepsChapterEntriesInNumberOrderStably) {
  std::vector<ZipEntry> entries;
  for (const char* name : {"epub/ch10.xhtml", "epub/chapter1.xhtml", "epub/ch2.xhtml", "epub/cover.xhtml",
                           "OEBPS/ch1.xhtml", "epub/ch010.xhtml", "EPUB/Ch1.XHTML", "epub/ch.xhtml",
                           "epub/ch4.html"})
    entries.push_back({name, chapter_doc(name, {"p"})});
  auto list = reader::extract_epub_chapters(zip_bytes(entries));
  EXPECT_EQ(titles(list), (std::vector<std::string>{"EPUB/Ch1.XHTML", "epub/ch2.xhtml", "epub/ch10.xhtml",
                                                     "epub/ch010.xhtml", "epub/chapter1.xhtml", "epub/ch.xhtml"}));
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].index, i);
}

// ---- the archive walk ----

struct WalkCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> titles;
};

// Each row damages or varies one step of reading entries by their local headers, and lists which
// titles must still come out.
std::vector<WalkCase> walk_cases() {
  ZipEntry one{"epub/ch1.xhtml", chapter_doc("One", {"a"})};
  ZipEntry two{"epub/ch2.xhtml", chapter_doc("Two", {"b"})};
  ZipEntry deflated = two;
  deflated.method = 8;
  ZipEntry with_extra = two;
  // The explicit length 8 keeps the embedded zero bytes. The field's data holds the local-header
  // signature, so the walk must step over the extra field rather than start a new entry inside it.
  with_extra.extra = std::string("\x01\x00\x04\x00" "PK\x03\x04", 8);
  std::string whole = zip_bytes({one, two});
  // Without its 22-byte end record, the archive ends in a header whose 30 fixed bytes are present
  // but only 5 of its 14 name bytes.
  std::string name_cut = zip_bytes({one}) ;
  name_cut.resize(name_cut.size() - 22);  // drop the end record
  name_cut += local_header(two).substr(0, 35);  // the name runs past the end
  // The second entry keeps only 10 data bytes, fewer than its header declares.
  std::string data_cut = local_header(one) + one.data + local_header(two) + two.data.substr(0, 10);
  ZipEntry oversize = one;
  // Declaring 1 MiB for the first entry makes its data run past the buffer, which drops that entry
  // and everything after it.
  oversize.size_override = 1 << 20;
  // TwentyNineBytes is one byte short of a local header's 30 fixed bytes. In GarbageAfterEntries,
  // bytes after a valid entry end the walk without losing that entry.
  return {
      {"Whole", whole, {"One", "Two"}},
      {"TwentyNineBytes", whole.substr(0, 29), {}},
      {"NoSignature", "XK" + whole.substr(2), {}},
      {"DeflatedEntryIsSkipped", zip_bytes({deflated, one}), {"One"}},
      {"ExtraFieldIsSkipped", zip_bytes({with_extra, one}), {"One", "Two"}},
      {"NamePastTheEndKeepsEarlierEntries", name_cut, {"One"}},
      {"DataPastTheEndIsSkippedAndEndsTheWalk", data_cut, {"One"}},
      {"SizePastTheEndEndsTheWalk", zip_bytes({oversize, two}), {}},
      {"GarbageAfterEntries", zip_bytes({one}) + std::string(100, 'x'), {"One"}},
  };
}

TEST(Epub, WalksLocalHeadersOnly) {
  for (const auto& c : walk_cases())
    EXPECT_EQ(titles(reader::extract_epub_chapters(c.bytes)), c.titles) << c.name;
}

// ---- one chapter's title and paragraphs ----

struct DocCase {
  const char* name;
  std::string doc;
  std::string title;
  std::vector<std::string> paragraphs;
};

// The title is the first h1's cleaned text, otherwise "Chapter N". An h1 without "</h1>" takes
// everything after it. A paragraph opens only at "<p" followed by ">", space, tab, newline or
// carriage return, so pre, param, "<p/>" and a form feed do not open one. An unclosed paragraph
// runs on and its inner tags are cleaned away. Paragraphs empty after cleaning are dropped.
// Paragraphs are sought from the document start, so text before the heading counts.
const DocCase kDocCases[] = {
    {"TitleWithAttributesAndTags", "<h1 class=t>Part <b>One</b></h1><p>x</p>", "Part One", {"x"}},
    {"NoHeadingNumbersTheChapter", "<p>x</p>", "Chapter 1", {"x"}},
    {"EmptyHeading", "<H1> <i></i> </H1><p>x</p>", "Chapter 1", {"x"}},
    {"UnclosedHeadingRunsToTheEnd", "<h1>Title<p>a</p>", "Titlea", {"a"}},
    {"HeadingWithoutCloseBracket", "<h1", "Chapter 1", {}},
    {"PreAndSelfClosingAreNoParagraphs", "<pre>x</pre><p/><param>y</param>", "Chapter 1", {}},
    {"UpperCaseTagWithTab", "<P\tclass=a>y</P>", "Chapter 1", {"y"}},
    {"NewlineAndCarriageReturnOpenTags", "<p\nid=1>c</p><p\rid=2>d</p>", "Chapter 1", {"c", "d"}},
    {"FormFeedDoesNotOpen", "<p\fid=1>c</p>", "Chapter 1", {}},
    {"UnclosedParagraphTakesTheRest", "<p>open <b>rest</b><p>more", "Chapter 1", {"open restmore"}},
    {"EmptyParagraphsAreDropped", "<p>  </p><p>&nbsp;</p><p>b</p>", "Chapter 1", {"b"}},
    {"NestedOpenTagJoinsTheParagraph", "<p>a<p>b</p>", "Chapter 1", {"ab"}},
    {"OpenAtTheVeryEnd", "<p>a</p><p", "Chapter 1", {"a"}},
    {"OpenWithoutCloseBracket", "<p>a</p><p class", "Chapter 1", {"a"}},
    {"ParagraphsCountFromTheStartNotTheTitle", "<p>before</p><h1>T</h1><p>after</p>", "T", {"before", "after"}},
    {"InvalidBytesAreReplaced", "<p>a\xFF" "b</p>", "Chapter 1", {"a\xEF\xBF\xBD" "b"}},
};

class Doc : public ::testing::TestWithParam<DocCase> {};

TEST_P(Doc, GivesTitleAndParagraphs) {
  const auto& c = GetParam();
  auto list = reader::extract_epub_chapters(zip_bytes({{"epub/ch1.xhtml", c.doc}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, c.title);
  EXPECT_EQ(list[0].paragraphs, c.paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Cases, Doc, ::testing::ValuesIn(kDocCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ch9 sorts fourth, so its fallback title is "Chapter 4": the number comes from the list position,
// not from the file name.
TEST(Epub, UntitledChapterIsNamedByItsListPosition) {
  std::vector<ZipEntry> entries;
  for (int i = 1; i <= 3; ++i) entries.push_back({"epub/ch" + std::to_string(i) + ".xhtml", chapter_doc("T", {})});
  entries.push_back({"epub/ch9.xhtml", "<p>no heading</p>"});
  auto list = reader::extract_epub_chapters(zip_bytes(entries));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].title, "Chapter 4");
  EXPECT_TRUE(list[0].paragraphs.empty());
}

// ---- TXT ----

struct TxtCase {
  const char* name;
  std::string text;
  std::vector<std::string> paragraphs;  // empty: no chapter
};

// A lone carriage return ends a line like a newline, so "b\r\rc" leaves a blank line that splits b
// from c. A line holding only white space counts as blank.
const TxtCase kTxtCases[] = {
    {"CrLfAndLoneCr", "a\r\nb\r\rc", {"a b", "c"}},
    {"BlankLinesOnly", "\n \n\t\r\n", {}},
    {"Empty", "", {}},
    {"LineIsTrimmedAndCollapsed", "  a \t b  ", {"a b"}},
    {"ManyBlankLinesAreOneBreak", "a\n\n\n\nb\n", {"a", "b"}},
    {"UnicodeSpaceLineIsBlank", "a\n\xE3\x80\x80\nb", {"a", "b"}},
    {"LineSeparatorIsSpaceNotBreak", "a\xE2\x80\xA8" "b", {"a b"}},
    {"LinesJoinWithOneSpace", "one\ntwo  \n  three", {"one two three"}},
};

class Txt : public ::testing::TestWithParam<TxtCase> {};

TEST_P(Txt, SplitsParagraphsAtBlankLines) {
  auto list = reader::split_txt_chapters(GetParam().text);
  if (GetParam().paragraphs.empty()) {
    EXPECT_TRUE(list.empty());
    return;
  }
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].index, 0u);
  EXPECT_EQ(list[0].title, "Chapter 1");
  EXPECT_EQ(list[0].paragraphs, GetParam().paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Cases, Txt, ::testing::ValuesIn(kTxtCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The splitter against the rules written out step by step: CR LF and CR to
// LF, lines trimmed, non-blank lines joined by one space, white space
// collapsed. Random texts of the pieces that matter, invalid bytes included.
std::string reference_collapse(std::string_view text) {
  std::string out, word;
  for (size_t i = 0; i <= text.size();) {
    size_t at = i;
    bool space = i == text.size() || library::is_unicode_space(library::next_code_point(text, i));
    if (!space) {
      word.append(text.substr(at, i - at));
      continue;
    }
    if (!word.empty()) out += (out.empty() ? "" : " ") + word;
    word.clear();
    if (at == text.size()) break;
  }
  return out;
}

std::vector<std::string> reference_paragraphs(std::string_view text) {
  std::string t(text);
  // CR LF pairs become "\n" before lone CRs are converted. Otherwise each pair would become two
  // newlines, a blank line that wrongly splits the paragraph. ++at resumes the search after the
  // new "\n".
  for (size_t at = 0; (at = t.find("\r\n", at)) != std::string::npos; ++at) t.replace(at, 2, "\n");
  for (auto& c : t)
    if (c == '\r') c = '\n';
  std::vector<std::string> out;
  std::string joined;
  // Collapses the joined lines and keeps only a non-empty result, so a run of blank lines adds no
  // empty paragraph.
  auto close = [&] {
    std::string p = reference_collapse(joined);
    if (!p.empty()) out.push_back(p);
    joined.clear();
  };
  size_t start = 0;
  for (;;) {
    size_t end = t.find('\n', start);
    // On the last line, end is npos, and substr clamps the length to the rest of the text.
    std::string line = reference_collapse(std::string_view(t).substr(start, end - start));
    if (line.empty()) {
      close();
    } else {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  close();
  return out;
}

TEST(Txt, SplitsAsTheStepByStepRules) {
  static const char* const kPieces[] = {
      "a", "bc", " ", "  ", "\t", "\r", "\n", "\r\n", "\n\n", "\v", "\f", "\x1F",
      "\xC2\xA0", "\xC2\x85", "\xC2\x80", "\xC3\xA9", "\xE1\x9A\x80", "\xE1\x9A\x81", "\xE2\x80\x83",
      "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x81\x9F", "\xE3\x80\x80", "\xE3\x81\x82", "\xF0\x9F\x98\x80",
      "\xC2", "\xE2\x80", "\x80", "\xFF", "\xED\xA0\x80"};
  // A fixed seed with an xorshift step makes every run test the same texts, so a failure repeats.
  std::uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Each text has 0 to 23 pieces.
    for (std::uint32_t n = next() % 24; n > 0; --n) text += kPieces[next() % std::size(kPieces)];
    auto want = reference_paragraphs(text);
    auto list = reader::split_txt_chapters(text);
    // The splitter gives at most one chapter, and none when no paragraph is left.
    ASSERT_EQ(list.size(), want.empty() ? 0u : 1u) << ::testing::PrintToString(text);
    if (!want.empty()) {
      ASSERT_EQ(list[0].paragraphs, want) << ::testing::PrintToString(text);
    }
    // collapse_white_space is checked against the same reference on the whole text.
    ASSERT_EQ(reader::collapse_white_space(text), reference_collapse(text)) << ::testing::PrintToString(text);
  }
}

// ---- the command ----

Answer chapters(const std::string& author, const std::string& title) {
  FakeHost host;
  return call(host, "get_book_chapters", Json{{"authorDir", author}, {"titleDir", title}});
}

// Each chapter is serialized with its keys in the order index, title, paragraphs.
TEST(GetBookChapters, AnswersTheListAsJson) {
  TempHome home;
  write_file(book_dir(home) / "book.epub", zip_bytes({{"epub/ch1.xhtml", chapter_doc("One", {"a b", "c"})}}));
  auto a = chapters("Author", "Title");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"index":0,"title":"One","paragraphs":["a b","c"]}])");
}

struct CommandCase {
  const char* name;
  std::string author = "Author", title = "Title";
  std::string epub, txt;  // written when not empty; "DIR" makes a folder
  bool epub_unreadable = false, txt_unreadable = false;
  std::string want;  // "TXT" / "EPUB": the chapter's title; else the error text (prefix)
};

// Bad folder names, including a NUL inside the author, fail before any file is read. book.epub is
// used when it yields chapters. An epub with no stored chapters, or a folder with that name, falls
// back to book.txt. Blank or missing files answer kNoReadableBook. A TXT that is not UTF-8, or a
// failing read, answers an error, and a failing epub read does not fall back to the TXT.
std::vector<CommandCase> command_cases() {
  std::string epub = zip_bytes({{"epub/ch1.xhtml", chapter_doc("EPUB", {"e"})}});
  ZipEntry deflated{"epub/ch1.xhtml", chapter_doc("EPUB", {"e"}), 8};
  std::string txt = "t\n";
  const std::string invalid = "Invalid book folder name.";
  const std::string none(reader::kNoReadableBook);
  std::vector<CommandCase> c;
  // Positional fields run in this order: name, author, title, epub, txt, the two unreadable flags,
  // want.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) c.push_back({"BadTitle", "Author", bad, epub, txt, false, false, invalid});
  c.push_back({"NulInAuthor", std::string("Au\0thor", 7), "Title", epub, txt, false, false, invalid});
  c.push_back({"EpubFirst", "Author", "Title", epub, txt, false, false, "EPUB"});
  c.push_back({"DeflatedEpubFallsBackToTxt", "Author", "Title", zip_bytes({deflated}), txt, false, false, "Chapter 1"});
  c.push_back({"EpubFolderIsNotAFile", "Author", "Title", "DIR", txt, false, false, "Chapter 1"});
  c.push_back({"NothingThere", "Author", "Title", "", "", false, false, none});
  c.push_back({"BlankTxtAndNoEpub", "Author", "Title", "", " \n\n", false, false, none});
  // "PK" is two bytes, too short for any entry, so this epub gives no chapters.
  c.push_back({"EmptyEpubAndBlankTxt", "Author", "Title", "PK", "\n", false, false, none});
  c.push_back({"TxtNotUtf8", "Author", "Title", "", "a\xC3(", false, false, "Could not read book.txt: "});
  c.push_back({"EpubReadFailsWithoutFallback", "Author", "Title", "", txt, true, false,
               "Could not read book.epub: Input/output error"});
  c.push_back({"TxtReadFails", "Author", "Title", "", "", false, true, "Could not read book.txt: Input/output error"});
  return c;
}

TEST(GetBookChapters, ChoosesTheFileOrAnswersTheError) {
  if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem to fail reads with";
  for (const auto& c : command_cases()) {
    TempHome home;
    auto dir = book_dir(home);
    fs::create_directories(dir);
    if (c.epub == "DIR") fs::create_directories(dir / "book.epub");
    else if (!c.epub.empty()) write_file(dir / "book.epub", c.epub);
    if (!c.txt.empty()) write_file(dir / "book.txt", c.txt);
    // A regular file whose read fails at offset 0, without chmod (tests run as root).
    if (c.epub_unreadable) fs::create_symlink("/proc/self/mem", dir / "book.epub");
    if (c.txt_unreadable) fs::create_symlink("/proc/self/mem", dir / "book.txt");
    auto a = chapters(c.author, c.title);
    // Success rows name the first chapter's expected title: "EPUB" from the epub heading, or
    // "Chapter 1" from the TXT fallback.
    if (c.want == "EPUB" || c.want == "Chapter 1") {
      ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
      EXPECT_EQ(a.value[0]["title"], c.want) << c.name;
    } else {
      EXPECT_FALSE(a.ok) << c.name;
      // Some errors end with system text, so only the prefix is compared. An error shorter than
      // want yields a shorter substring and fails.
      EXPECT_EQ(a.error.substr(0, c.want.size()), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

using namespace qv::testing;

// Files larger than the first read buffer, and large enough for the buffer's
// huge-page advice, come back whole.
TEST(GetBookChapters, ReadsLargeFilesWhole) {
  TempHome home;
  std::string txt;
  size_t count = 0;
  // Builds at least 5 << 20 = 5,242,880 bytes of paragraphs separated by blank lines, counting
  // them as it goes.
  for (; txt.size() < (5u << 20); ++count) txt += "Paragraph " + std::to_string(count) + ".\n\n";
  write_file(book_dir(home) / "book.txt", txt);
  FakeHost host;
  auto a = call(host, "get_book_chapters", Json{{"authorDir", "Author"}, {"titleDir", "Title"}});
  ASSERT_TRUE(a.ok) << a.error;
  const auto& paragraphs = a.value[0]["paragraphs"];
  // A matching count plus the last paragraph show the file was not cut off at a buffer boundary.
  ASSERT_EQ(paragraphs.size(), count);
  EXPECT_EQ(paragraphs.back(), "Paragraph " + std::to_string(count - 1) + ".");
}

}  // namespace
}  // namespace qv
