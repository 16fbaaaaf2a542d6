// The book text command: its guards on names, paths and size, the revision,
// and the title and author taken from a small manifest inside the library.
#include <gtest/gtest.h>

#include <functional>

#include "reader/book_text.hpp"
#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// Each call builds a fresh FakeHost and sends the read_book_text command with the two folder names
// as authorDir and titleDir, so no host state carries over between calls.
Answer book_text(const std::string& author, const std::string& title) {
  FakeHost host;
  return call(host, "read_book_text", Json{{"authorDir", author}, {"titleDir", title}});
}

// One guard check: the two folder names sent, the files made before the call, and the error text
// expected back.
struct GuardCase {
  const char* name;
  std::string author = "Author", title = "Title";
  // Runs on the fresh temporary home before the command is sent, so each case starts from only the
  // files it makes itself.
  std::function<void(const TempHome&)> setup;
  std::string want;  // the error text; empty when the text is answered
};

const std::string kChoose = "Choose a book from the library.";
const std::string kNoExport =
    "This book has no readable TXT export yet. Convert it to TXT, or import a text file in Read.";

// Makes a valid book, so in the name cases only the name guard can be the cause of an error.
void plain_book(const TempHome& h) { write_file(book_dir(h) / "book.txt", "text\n"); }

std::vector<GuardCase> guard_cases() {
  std::vector<GuardCase> c;
  // Each bad name is tried as the title and again as the author, which gives ten cases that all
  // expect kChoose: empty, a dot, two dots, and a name holding either kind of slash.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    c.push_back({"BadTitle", "Author", bad, plain_book, kChoose});
    c.push_back({"BadAuthor", bad, "Title", plain_book, kChoose});
  }
  // A leading dot is not refused by the name check, so this book is simply not found and the
  // answer is the missing-export text.
  c.push_back({"HiddenAuthorPassesTheNameTest", ".hidden", "Title", plain_book, kNoExport});
  // The seven-byte name keeps its NUL, which the name check lets through; the file lookup then
  // finds nothing and gives the missing-export text.
  c.push_back({"NulFailsAtTheFile", std::string("Au\0thor", 7), "Title", plain_book, kNoExport});
  // No setup at all, so not even the library root exists; this is the only case with its own error
  // for a missing library.
  c.push_back({"NoLibraryFolder", "Author", "Title", [](const TempHome&) {}, "Library folder is unavailable."});
  // The library exists but the book folder does not, which gets the same answer as a book without
  // book.txt.
  c.push_back({"NoBookFolder", "Author", "Title", [](const TempHome& h) { fs::create_directories(library_root(h)); },
               kNoExport});
  c.push_back({"NoBookTxt", "Author", "Title",
               [](const TempHome& h) { write_file(book_dir(h) / "book.epub", "x"); }, kNoExport});
  // book.txt is a link to a file outside the library, so the guard must judge where the link leads
  // and not where it sits.
  c.push_back({"LinkOutOfTheLibrary", "Author", "Title",
               [](const TempHome& h) {
                 write_file(h.path() / "outside.txt", "secret");
                 fs::create_directories(book_dir(h));
                 fs::create_symlink(h.path() / "outside.txt", book_dir(h) / "book.txt");
               },
               "The exported text must be inside your library."});
  // Here the book folder itself is the link, and book.txt inside it is a regular file, so the
  // check must cover every folder on the path.
  c.push_back({"BookFolderLinkedOut", "Author", "Title",
               [](const TempHome& h) {
                 write_file(h.path() / "elsewhere" / "book.txt", "secret");
                 fs::create_directories(library_root(h) / "Author");
                 fs::create_symlink(h.path() / "elsewhere", book_dir(h));
               },
               "The exported text must be inside your library."});
  // The target's folder name starts with the library root's own name, so a plain string prefix
  // test would accept it; only a comparison of whole path components refuses it.
  c.push_back({"SiblingWithTheRootAsPrefix", "Author", "Title",
               [](const TempHome& h) {
                 write_file(h.path() / "Quirevale Library2" / "book.txt", "secret");
                 fs::create_directories(book_dir(h));
                 fs::create_symlink(h.path() / "Quirevale Library2" / "book.txt", book_dir(h) / "book.txt");
               },
               "The exported text must be inside your library."});
  c.push_back({"FolderNamedBookTxt", "Author", "Title",
               [](const TempHome& h) { fs::create_directories(book_dir(h) / "book.txt"); },
               "The text export must be a regular file."});
  // Exactly kTextLimit bytes is still accepted, and one byte more is refused, so the limit is
  // inclusive.
  c.push_back({"ExactlyTheLimit", "Author", "Title",
               [](const TempHome& h) { write_file(book_dir(h) / "book.txt", std::string(reader::kTextLimit, 'a')); },
               ""});
  c.push_back({"OneByteOverTheLimit", "Author", "Title",
               [](const TempHome& h) { write_file(book_dir(h) / "book.txt", std::string(reader::kTextLimit + 1, 'a')); },
               "This text export is too large for this reader (8 MB maximum)."});
  c.push_back({"ZeroBytes", "Author", "Title", [](const TempHome& h) { write_file(book_dir(h) / "book.txt", ""); },
               "This text export is empty."});
  // Only spaces, line breaks, a tab and a multibyte sequence: text with no visible content also
  // counts as empty, not just zero bytes.
  c.push_back({"SpacesAndBreaksOnly", "Author", "Title",
               [](const TempHome& h) { write_file(book_dir(h) / "book.txt", " \r\n\t\xE3\x80\x80\n"); },
               "This text export is empty."});
  c.push_back({"NotUtf8", "Author", "Title",
               [](const TempHome& h) { write_file(book_dir(h) / "book.txt", "ok \xED\xA0\x80 surrogate"); },
               "This export is not UTF-8 text."});
  return c;
}

// Each case gets its own TempHome, and every failed expectation names the case, so a single
// failure can be traced.
TEST(ReadBookText, GuardsNamesPathsAndContent) {
  for (const auto& c : guard_cases()) {
    TempHome home;
    c.setup(home);
    auto a = book_text(c.author, c.title);
    if (c.want.empty()) {
      EXPECT_TRUE(a.ok) << c.name << ": " << a.error;
    } else {
      EXPECT_FALSE(a.ok) << c.name;
      EXPECT_EQ(a.error, c.want) << c.name;
    }
  }
}

// The answer carries the file's bytes as they are, with the byte order mark, leading spaces, CRLF
// and trailing blank lines kept, an id of "library:" plus author/title, and the revision of those
// exact bytes.
TEST(ReadBookText, AnswersTheUntouchedTextWithItsRevision) {
  TempHome home;
  const std::string text = "\xEF\xBB\xBF  Line one\r\nline two\n\n";  // BOM and blanks stay
  write_file(book_dir(home, "Jane Doe", "My Book") / "book.txt", text);
  auto a = book_text("Jane Doe", "My Book");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), Json({{"id", "library:Jane Doe/My Book"},
                                  {"title", "My Book"},
                                  {"author", "Jane Doe"},
                                  {"text", text},
                                  {"revision", reader::text_revision(text)}})
                                .dump());
}

// A link that resolves to another book's text inside the library passes the guard and is read
// through.
TEST(ReadBookText, LinkInsideTheLibraryIsRead) {
  TempHome home;
  write_file(book_dir(home, "Other", "Book") / "book.txt", "shared text");
  fs::create_directories(book_dir(home));
  fs::create_symlink(book_dir(home, "Other", "Book") / "book.txt", book_dir(home) / "book.txt");
  auto a = book_text("Author", "Title");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["text"], "shared text");
}

// The revision is "sha256-" followed by the lowercase hex SHA-256 digest of the bytes; the
// million-byte input covers data that spans many blocks.
TEST(TextRevision, IsTheStandardDigest) {
  struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader::text_revision(c.bytes), std::string("sha256-") + c.hex);
}

// Expected title and author after the manifest has been read or passed over.
struct ManifestCase {
  const char* name;
  std::function<void(const TempHome&)> setup;
  std::string title, author;
};

void manifest(const TempHome& h, const std::string& content) { write_file(book_dir(h) / "manifest.json", content); }

std::vector<ManifestCase> manifest_cases() {
  std::string long_title;
  // 2000 repeats of a two-byte sequence make a 4000-byte title; the expected cut is the first 1024
  // repeats, 2048 bytes, so the cut falls between sequences and never inside one.
  for (int i = 0; i < 2000; ++i) long_title += "\xC3\xA9";
  std::string cut;
  for (int i = 0; i < 1024; ++i) cut += "\xC3\xA9";
  std::string padded = R"({"title":"Big","author":"Writer"})";
  // Spaces pad the object to kManifestLimit + 1 bytes; AtTheLimit drops one space so it is exactly
  // kManifestLimit bytes and is accepted.
  padded += std::string(reader::kManifestLimit + 1 - padded.size(), ' ');
  // When the manifest is missing, unparsable, not an object, starts with a byte order mark, too
  // large or linked out, both fields fall back to the folder names; an empty or non-string field
  // falls back alone.
  return {
      {"None", [](const TempHome&) {}, "Title", "Author"},
      {"TitleAndAuthor", [](const TempHome& h) { manifest(h, R"({"title":"Real","author":"Writer"})"); }, "Real",
       "Writer"},
      {"EmptyTitleFallsBack", [](const TempHome& h) { manifest(h, R"({"title":"","author":"W"})"); }, "Title", "W"},
      {"NonStringFallsBack", [](const TempHome& h) { manifest(h, R"({"title":5,"author":null})"); }, "Title",
       "Author"},
      {"SpacesAreNotTrimmed", [](const TempHome& h) { manifest(h, R"({"title":"   "})"); }, "   ", "Author"},
      {"Malformed", [](const TempHome& h) { manifest(h, R"({"title":"Real")"); }, "Title", "Author"},
      {"NotAnObject", [](const TempHome& h) { manifest(h, R"(["title","Real"])"); }, "Title", "Author"},
      {"ByteOrderMark", [](const TempHome& h) { manifest(h, "\xEF\xBB\xBF{\"title\":\"Real\"}"); }, "Title", "Author"},
      {"TooLarge", [padded](const TempHome& h) { manifest(h, padded); }, "Title", "Author"},
      {"AtTheLimit", [padded](const TempHome& h) { manifest(h, padded.substr(0, padded.size() - 1)); }, "Big", "Writer"},
      {"LinkedOutOfTheLibrary",
       [](const TempHome& h) {
         write_file(h.path() / "m.json", R"({"title":"Outside"})");
         // The folder already exists because the test writes book.txt before setup; a manifest
         // linked outside the library is ignored rather than turned into an error.
         fs::create_symlink(h.path() / "m.json", book_dir(h) / "manifest.json");
       },
       "Title", "Author"},
      {"LongTitleIsCut", [long_title](const TempHome& h) { manifest(h, R"({"title":")" + long_title + "\"}"); }, cut,
       "Author"},
  };
}

// book.txt is written before setup, so setup can place the manifest or its link in that folder;
// every case must still succeed, since manifest problems never fail the command.
TEST(ReadBookText, TakesTitleAndAuthorFromASmallManifest) {
  for (const auto& c : manifest_cases()) {
    TempHome home;
    write_file(book_dir(home) / "book.txt", "text");
    c.setup(home);
    auto a = book_text("Author", "Title");
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
    EXPECT_EQ(a.value["title"], c.title) << c.name;
    EXPECT_EQ(a.value["author"], c.author) << c.name;
  }
}

// Paths are compared by whole components: /lib/ab is not inside /lib/a even though its string
// starts with it, and a path that could not be resolved is never kept.
TEST(KeepIfInside, ComparesWholeComponents) {
  EXPECT_TRUE(reader::keep_if_inside(fs::path("/lib/a/x"), "/lib/a"));
  EXPECT_FALSE(reader::keep_if_inside(fs::path("/lib/ab/x"), "/lib/a"));
  EXPECT_FALSE(reader::keep_if_inside(std::nullopt, "/lib/a"));
}

}  // namespace
}  // namespace qv
