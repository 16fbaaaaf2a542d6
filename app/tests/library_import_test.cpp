// File import: slugs, titles, the manifest's form, exclusive creation,
// containment, and what an import killed midway leaves for the next one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "base/fsio.hpp"
#include "library/import.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using library::fs::path;

// A file stem and the folder name built from it.
struct SlugCase {
  std::string stem, slug;
};

// Runs of characters other than letters and numbers become one "-", with none at either end; empty
// or all-punctuation stems give "Untitled". con, aux, com1 and lpt9, in any case, get a "book-"
// prefix, while COM0, COM10 and "Aux-1" (from "Aux.1") don't. Letters and numbers outside ASCII
// stay. The cap is 120 bytes: 200 a's keep 120. 119 a's plus " bbb" cut to 119 a's and "-", and
// the trailing dash goes. 119 a's plus the two-byte é would need 121, so é is dropped, while 118
// a's plus é fit exactly.
const SlugCase kSlugs[] = {
    {"The Time Machine", "The-Time-Machine"},
    {"_Moby  Dick!_", "Moby-Dick"},
    {"con", "book-con"},
    {"AUX", "book-AUX"},
    {"aux", "book-aux"},
    {"Aux.1", "Aux-1"},
    {"COM0", "COM0"},
    {"com1", "book-com1"},
    {"LPT9", "book-LPT9"},
    {"COM10", "COM10"},
    {"!!! ...", "Untitled"},
    {"", "Untitled"},
    {"\xC3\x9C" "ber Stra\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC", "\xC3\x9C" "ber-Stra\xC3\x9F" "e-\xE6\x97\xA5\xE6\x9C\xAC"},
    {"x\xC2\xB2 \xD9\xA3", "x\xC2\xB2-\xD9\xA3"},  // superscript two and an Arabic-Indic digit are numbers
    {std::string(200, 'a'), std::string(120, 'a')},
    {std::string(119, 'a') + " bbb", std::string(119, 'a')},
    {std::string(119, 'a') + "\xC3\xA9", std::string(119, 'a')},  // a character is never cut in half
    {std::string(118, 'a') + "\xC3\xA9", std::string(118, 'a') + "\xC3\xA9"},
};

class Slug : public ::testing::TestWithParam<SlugCase> {};
TEST_P(Slug, Builds) { EXPECT_EQ(library::folder_slug(GetParam().stem), GetParam().slug); }
INSTANTIATE_TEST_SUITE_P(Cases, Slug, ::testing::ValuesIn(kSlugs));

TEST(ImportTitle, SplitsAtBlanksDashesAndUnderscores) {
  // "_" and "-" become spaces, a dot does not split, an ideographic space counts as a blank,
  // separators at the ends go, and a stem of only separators gives "Untitled".
  EXPECT_EQ(library::import_title("My_Book-2"), "My Book 2");
  EXPECT_EQ(library::import_title("a.b"), "a.b");
  EXPECT_EQ(library::import_title("  Dune\xE3\x80\x80Messiah__"), "Dune Messiah");
  EXPECT_EQ(library::import_title("-_ -"), "Untitled");
}

class Import : public ::testing::Test {
 protected:
  path lib() const { return home.path() / "Quirevale Library"; }
  path imported() const { return lib() / "Imported"; }
  path src(const std::string& name, const std::string& bytes = "content") {
    auto p = home.path() / "src" / name;
    write_file(p, bytes);
    return p;
  }
  // Expects the import_files command itself to succeed; each path's outcome is an element of the
  // returned array.
  Json run(const std::vector<std::string>& paths) {
    auto a = call(host, "import_files", Json{{"paths", paths}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  std::string error_of(const std::string& p) {
    auto r = run({p});
    EXPECT_EQ(r.size(), 1u);
    return r[0]["error"].is_string() ? r[0]["error"].get<std::string>() : "<none>";
  }
  TempHome home;
  FakeHost host;
};

TEST_F(Import, CopiesAndWritesTheManifestInItsForm) {
  // The upper-case .EPUB still counts as EPUB, and the stem "Dune" gives both the folder name and
  // the title.
  auto p = src("Dune.EPUB", "epub bytes");
  auto r = run({p.string()});
  // One element per path: the path as sent, imported true and error null, in that key order.
  EXPECT_EQ(r.dump(), R"([{"path":)" + Json(p.string()).dump() + R"(,"imported":true,"error":null}])");
  EXPECT_EQ(read_file(imported() / "Dune" / "book.epub"), "epub bytes");
  // The manifest is indented by two spaces, with sorted keys and no final newline, author
  // "Imported" and status "backed-up".
  EXPECT_EQ(read_file(imported() / "Dune" / "manifest.json"),
            "{\n  \"author\": \"Imported\",\n  \"formats\": [\n    \"epub\"\n  ],\n"
            "  \"status\": \"backed-up\",\n  \"title\": \"Dune\"\n}");
  auto a = src("Dune.azw3");
  auto m = src("Dune.m4b", "audio");
  // Element 1 is the m4b, which is placed under audiobook/ rather than beside the other book
  // files.
  EXPECT_EQ(run({a.string(), m.string()})[1]["imported"], true);
  EXPECT_EQ(read_file(imported() / "Dune" / "audiobook" / "book.m4b"), "audio");
  // formats lists every imported format in import order, the audio one included.
  EXPECT_EQ(Json::parse(read_file(imported() / "Dune" / "manifest.json"))["formats"], (Json{"epub", "azw3", "m4b"}));
  auto books = call(host, "list_books", Json::object()).value;
  ASSERT_EQ(books.size(), 1u);
  // list_books leaves m4b out of formats and reports it as the audio path instead.
  EXPECT_EQ(books[0]["formats"], (Json{"epub", "azw3"}));
  EXPECT_EQ(books[0]["audio"], "audiobook/book.m4b");
  EXPECT_EQ(books[0]["status"], "backed-up");
  // Only the book files and the manifest: no temporary manifest stays.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(imported() / "Dune")) ++entries;
  // The four entries are book.epub, book.azw3, the audiobook folder and manifest.json.
  EXPECT_EQ(entries, 4);
}

TEST_F(Import, TrimsAndExpandsButAnswersThePathAsSent) {
  src("Tilde Book.txt");
  std::string sent = "  ~/src/Tilde Book.txt \t";
  auto r = run({sent});
  // The answer echoes the string exactly as sent, blanks and tilde included, while the file was
  // taken from home/src.
  EXPECT_EQ(r[0]["path"], sent);
  EXPECT_EQ(r[0]["imported"], true);
  // "Tilde Book" becomes the folder Tilde-Book.
  EXPECT_TRUE(fs::is_regular_file(imported() / "Tilde-Book" / "book.txt"));
}

TEST_F(Import, SecondImportOfTheSameFileKeepsTheFirst) {
  auto p = src("Dune.epub", "first");
  ASSERT_EQ(run({p.string()})[0]["imported"], true);
  auto manifest = read_file(imported() / "Dune" / "manifest.json");
  // Same file name, new content: book.epub already exists in Dune, so this import is refused.
  write_file(p, "second");
  auto err = error_of(p.string());
  EXPECT_EQ(err.rfind("Could not create book.epub (existing files are kept): File exists", 0), 0u) << err;
  EXPECT_EQ(read_file(imported() / "Dune" / "book.epub"), "first");
  EXPECT_EQ(read_file(imported() / "Dune" / "manifest.json"), manifest);
}

TEST_F(Import, RefusesBeforeTouchingTheLibrary) {
  // A folder named like an EPUB, for the "Path is not a file." row.
  fs::create_directories(home.path() / "src" / "x.epub");
  struct Case {
    std::string path, error;  // error: a prefix
  } cases[] = {
      {"/nowhere/notes.pdf", "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B."},
      {src(".epub").string(), "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B."},
      {src("noext").string(), "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B."},
      {src("trailing.").string(), "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B."},
      {"/", "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B."},
      {(home.path() / "src" / "..").string(), "Unsupported file type. Use EPUB, TXT, MOBI, AZW3, MP3 or M4B."},
      {(home.path() / "src" / "x.epub").string(), "Path is not a file."},
      {(home.path() / "missing.epub").string(), "Could not access file: No such file or directory"},
      {(home.path() / "src").string() + std::string("/a.epub\0.txt", 12),
       "Could not access file: path holds a NUL character"},
  };
  // Rows cover names with no usable extension (".epub", "noext", "trailing.", "/", a path ending
  // in ".."), a folder, a missing file, and a path that ends in .txt but holds a NUL after
  // "a.epub". That last one passes the type check, and the NUL is reported as an access error.
  for (const auto& c : cases) {
    auto err = error_of(c.path);
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.path << ": " << err;
  }
  // No refusal creates the library folder.
  EXPECT_FALSE(fs::exists(lib()));
}

TEST_F(Import, EmptyListCreatesNothing) {
  // An empty list answers an empty array without creating the library.
  EXPECT_EQ(run({}), Json::array());
  EXPECT_FALSE(fs::exists(lib()));
}

TEST_F(Import, OneFailureDoesNotStopTheOthers) {
  auto good = src("Good.mobi");
  // Results come back one per path, in the order sent, and the repeated bad path gets its own
  // element.
  auto r = run({"bad.pdf", good.string(), "bad.pdf"});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["imported"], false);
  EXPECT_EQ(r[1]["imported"], true);
  EXPECT_EQ(r[1]["error"], nullptr);
  EXPECT_EQ(r[2]["imported"], false);
}

TEST_F(Import, ImportFolderLinkedOutsideIsRefused) {
  fs::create_directories(lib());
  fs::create_directories(home.path() / "outside");
  // The Imported folder is a link out of the library, so each file is refused and nothing lands
  // outside.
  fs::create_directory_symlink(home.path() / "outside", imported());
  auto r = run({src("A.epub").string(), src("B.mp3").string()});
  for (const auto& item : r) EXPECT_EQ(item["error"], "Import folder points outside its library parent.");
  EXPECT_TRUE(fs::is_empty(home.path() / "outside"));
}

TEST_F(Import, TitleFolderLinkedOutsideIsRefused) {
  fs::create_directories(imported());
  fs::create_directories(home.path() / "outside");
  // Here only the book's title folder is a link, and the refusal text is the same.
  fs::create_directory_symlink(home.path() / "outside", imported() / "Dune");
  EXPECT_EQ(error_of(src("Dune.txt").string()), "Import folder points outside its library parent.");
  EXPECT_TRUE(fs::is_empty(home.path() / "outside"));
}

TEST_F(Import, LinkedLibraryRootIsFollowed) {
  fs::create_directories(home.path() / "real");
  // A linked library root is allowed, and the file ends up in the link's target.
  fs::create_directory_symlink(home.path() / "real", lib());
  EXPECT_EQ(error_of(src("Dune.txt").string()), "<none>");
  EXPECT_TRUE(fs::is_regular_file(home.path() / "real" / "Imported" / "Dune" / "book.txt"));
}

TEST_F(Import, FailedCopyRemovesTheBookFileOnly) {
  // A regular file whose first read fails.
  fs::create_symlink("/proc/self/mem", home.path() / "mem.epub");
  auto err = error_of((home.path() / "mem.epub").string());
  EXPECT_EQ(err.rfind("Could not copy file: ", 0), 0u) << err;
  // The failed copy takes its book file away but leaves the title folder in place, now empty.
  EXPECT_TRUE(fs::is_directory(imported() / "mem"));
  EXPECT_TRUE(fs::is_empty(imported() / "mem"));
}

// A taken temporary name (a folder, which no sweep removes) is passed over.
TEST_F(Import, TakenTemporaryManifestNameIsPassedOver) {
  auto p = src("Dune.epub");
  auto earlier = src("Dune.txt");
  // A first import creates Dune with book.txt and a manifest.
  ASSERT_EQ(run({earlier.string()})[0]["imported"], true);
  // A temporary manifest name built from this process id and the next counter value; a folder is
  // made there.
  auto temp = imported() / "Dune" /
              (".manifest-import-" + std::to_string(::getpid()) + "." + std::to_string(fsio::next_temp_counter() + 1) +
               ".tmp");
  fs::create_directories(temp);
  // The import still succeeds, the folder is left in place, and manifest.json now lists epub.
  EXPECT_EQ(error_of(p.string()), "<none>");
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::exists(imported() / "Dune" / "book.epub"));
  EXPECT_NE(read_file(imported() / "Dune" / "manifest.json").find("\"epub\""), std::string::npos);
}

TEST_F(Import, StaleManifestOfAnEarlierProcessDoesNotBlock) {
  // A name with the process id but no counter; it is neither removed nor in the way.
  auto stale = imported() / "Dune" / (".manifest-import-" + std::to_string(::getpid()) + ".tmp");
  write_file(stale, "stale");
  EXPECT_EQ(error_of(src("Dune.epub").string()), "<none>");
  EXPECT_EQ(read_file(stale), "stale");
}

TEST_F(Import, ExistingManifestIsReplacedByTheImportForm) {
  // A manifest already exists, with a different title and an extra field.
  write_file(imported() / "Dune" / "manifest.json", R"({"title":"Corrected","publisher":"P"})");
  ASSERT_EQ(run({src("Dune.epub").string()})[0]["imported"], true);
  auto m = Json::parse(read_file(imported() / "Dune" / "manifest.json"));
  // The import writes its own form: the title goes back to the stem, and the extra key is gone.
  EXPECT_EQ(m["title"], "Dune");
  EXPECT_FALSE(m.contains("publisher"));
}

// A process id that no longer runs: a child that has been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The temporary copy name for a book format with the given owner id and counter 1.
std::string copy_name(const std::string& ext, pid_t pid) {
  return ".book." + ext + "." + std::to_string(pid) + ".1.tmp";
}

struct LeftoverCase {
  const char* name;
  // Leaves what a killed import (of process pid) would in the title folder.
  std::function<void(const path& title, pid_t pid)> leave;
  bool live_owner;          // the copy's process still runs
  bool imported;            // the next import of Dune.txt
  std::string book;         // book.txt afterwards
  bool copy_stays;
};

// A dead owner's partial copy is swept, in the audiobook folder too, and the import goes on. A
// book.txt that is a hard link of the dead copy with no manifest is swept as well. With a
// manifest, it stays as a finished book and the import is refused. A separate book.txt beside a
// dead copy also stays. A copy whose owner still runs is kept and does not block.
const LeftoverCase kLeftovers[] = {
    {"copy cut short",
     [](const path& t, pid_t pid) { write_file(t / copy_name("txt", pid), "half"); }, false, true, "new", false},
    {"whole copy linked, no manifest yet",
     [](const path& t, pid_t pid) {
       write_file(t / copy_name("txt", pid), "old");
       fs::create_hard_link(t / copy_name("txt", pid), t / "book.txt");
     },
     false, true, "new", false},
    {"whole copy linked, manifest written",
     [](const path& t, pid_t pid) {
       write_file(t / copy_name("txt", pid), "old");
       fs::create_hard_link(t / copy_name("txt", pid), t / "book.txt");
       write_file(t / "manifest.json", "{}");
     },
     false, false, "old", false},
    {"book of its own beside a dead copy",
     [](const path& t, pid_t pid) {
       write_file(t / copy_name("txt", pid), "half");
       write_file(t / "book.txt", "own");
     },
     false, false, "own", false},
    {"audio copy cut short",
     [](const path& t, pid_t pid) { write_file(t / "audiobook" / copy_name("mp3", pid), "half"); }, false, true, "new",
     false},
    {"copy of a process that still runs",
     [](const path& t, pid_t pid) { write_file(t / copy_name("txt", pid), "half"); }, true, true, "new", true},
};

class ImportLeftovers : public Import, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(ImportLeftovers, AreSweptSoTheNextImportWorksAsOnACleanLibrary) {
  const auto& c = GetParam();
  path title = imported() / "Dune";
  // audiobook is created for every row, so the audio row can leave its copy there.
  fs::create_directories(title / "audiobook");
  // getppid() names the running parent, and dead_pid() a reaped child.
  pid_t pid = c.live_owner ? ::getppid() : dead_pid();
  c.leave(title, pid);
  auto err = error_of(src("Dune.txt", "new").string());
  if (c.imported) EXPECT_EQ(err, "<none>");
  else EXPECT_EQ(err, "Could not create book.txt (existing files are kept): File exists");
  EXPECT_EQ(read_file(title / "book.txt"), c.book);
  // A leftover copy counts as staying if it is found in either the title folder or audiobook.
  bool stays = fs::exists(title / copy_name("txt", pid)) || fs::exists(title / "audiobook" / copy_name("mp3", pid));
  EXPECT_EQ(stays, c.copy_stays);
  if (c.imported) {
    auto books = call(host, "list_books", Json::object()).value;
    ASSERT_EQ(books.size(), 1u);
    // Only txt is listed, so no leftover was counted as a format.
    EXPECT_EQ(books[0]["formats"], Json{"txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportLeftovers, ::testing::ValuesIn(kLeftovers), [](const auto& info) {
  std::string n;
  // Characters other than letters and digits become "_", since Google Test parameter names allow
  // only those and underscores; "copy cut short" becomes copy_cut_short.
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

}  // namespace
}  // namespace qv
