// The scan on several threads answers exactly what the walk on one thread
// answers: the same records in the same order, on a library built to trip a
// split (equal titles across pieces, uneven author folders, broken manifests,
// unreadable folders).
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "library/scan.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using library::fs::path;

// Root passes every permission check. Capabilities belong to the thread, and
// threads it starts inherit them: without these two the calling thread and
// the scan's threads meet folder modes as any user would.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

std::string records_text(const std::vector<library::BookRecord>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(library::book_record_json(r));
  return dump_json(out);
}

bool can_list(const path& p) {
  DIR* d = ::opendir(p.c_str());
  if (d) ::closedir(d);
  return d != nullptr;
}

std::vector<std::string> listed_names(const path& p) {
  std::vector<std::string> out;
  DIR* d = ::opendir(p.c_str());
  if (!d) return out;
  while (auto* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

class ScanThreads : public ::testing::Test {
 protected:
  path root() const { return home.path() / "Quirevale Library"; }
  void book(const std::string& author, const std::string& title, const std::string& manifest) {
    write_file(root() / author / title / "manifest.json", manifest);
  }

  // Uneven author folders, so pieces cut through folders and equal titles
  // land in different pieces.
  void build_library() {
    const char* titles[] = {"Same", "same", "Same ", "", "\xC3\x89t\xC3\xA9", "\xE6\x9B\xB8", "\xF0\x9F\x93\x9A",
                            "Zebra", "App", "Apple"};
    for (int i = 0; i < 240; ++i) {
      std::string author = "Big";
      book(author, "b" + std::to_string(i),
           R"({"title":")" + std::string(titles[i % 10]) + R"(","status":")" + (i % 3 ? "backed-up" : "queued") +
               R"(","asin":"A)" + std::to_string(i) + R"("})");
    }
    for (int a = 0; a < 40; ++a)
      for (int t = 0; t <= a % 3; ++t)
        book("Small " + std::to_string(a), "t" + std::to_string(t),
             R"({"title":"Same","author":"Small )" + std::to_string(a) + R"(","status":"backed-up"})");
    // Manifests that do not parse, or are no object: listed with empty texts.
    book("Odd", "broken", R"({"title":"Broken","status":"backed-up")");
    book("Odd", "array", R"(["title","x"])");
    book("Odd", "empty", "");
    book("Odd", "number", R"({"title":5,"status":"backed-up"})");
    book("Odd", "missing fields", "{}");
    book("Odd", "name \xff", R"({"title":"Not UTF-8 folder"})");
    // Texts the list's writer must escape as the value writer does.
    book("Odd", "quote \" back \\ tab\t", R"({"title":"a \"q\" \\ \t \u0001 \u2028 \u00e9nd","publisher":"x\ny"})");
    // Not books.
    fs::create_directories(root() / "Odd" / "no manifest");
    fs::create_directories(root() / "Odd" / "folder manifest" / "manifest.json");
    write_file(root() / "Odd" / "loose file", "x");
    write_file(root() / "queue-state.json", "{}");
    fs::create_directory_symlink(root() / "nowhere", root() / "Odd" / "dangling");
    fs::create_directory_symlink(root() / "Odd" / "missing fields", root() / "Odd" / "linked");
    // Files of the record.
    auto full = root() / "Odd" / "missing fields";
    write_file(full / "book.epub", "e");
    write_file(full / "book.txt", "t");
    write_file(full / "audiobook" / "BOOK.M4B", "m");
    write_file(full / "audiobook" / "a.mp3", "m");
    write_file(full / "audiobook" / "c.timing.json", "{}");
    // Unreadable folders: one that may be entered but not listed (its manifest
    // still reads), one that may not be entered, and an author folder.
    book("Locked", "enter only", R"({"title":"Enter only","status":"backed-up"})");
    write_file(root() / "Locked" / "enter only" / "book.mobi", "m");
    write_file(root() / "Locked" / "enter only" / "audiobook" / "book.mp3", "m");
    book("Locked", "closed", R"({"title":"Closed"})");
    book("Shut", "inside", R"({"title":"Shut"})");
    ::chmod((root() / "Locked" / "enter only").c_str(), 0111);
    ::chmod((root() / "Locked" / "closed").c_str(), 0);
    ::chmod((root() / "Shut").c_str(), 0);
  }

  TempHome home;
};

TEST_F(ScanThreads, AnswerWhatTheWalkOnOneThreadAnswers) {
  build_library();
  WithoutPermissionOverride lowered;
  if (can_list(root() / "Shut")) GTEST_SKIP() << "folder modes are not enforced here";

  auto walk = library::scan_library_at(root(), 1);
  std::string expected = records_text(walk);
  for (unsigned threads : {2u, 3u, 8u}) {
    EXPECT_EQ(records_text(library::scan_library_at(root(), threads)), expected) << threads << " threads";
  }
  // The command takes its own path through the records, and writes them as
  // text itself: byte for byte what the values would be written as.
  EXPECT_EQ(library::list_books_answer().text, expected);
  FakeHost host;
  auto answer = call(host, "list_books", Json::object());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value.dump(), expected);

  // The walk itself: what the folders make of it.
  std::vector<std::string> keys;
  for (const auto& r : walk) keys.push_back(r.author_dir + "/" + r.title_dir);
  auto has = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  EXPECT_EQ(walk.size(), 240u + 79u + 8u + 1u);  // Big, the Small folders, Odd, Locked
  EXPECT_TRUE(has("Odd/broken"));
  EXPECT_TRUE(has("Odd/linked"));
  EXPECT_TRUE(has("Odd/quote \" back \\ tab\t"));
  EXPECT_TRUE(has("Locked/enter only"));
  EXPECT_FALSE(has("Locked/closed"));
  EXPECT_FALSE(has("Shut/inside"));
  EXPECT_FALSE(has("Odd/no manifest"));
  EXPECT_FALSE(has("Odd/dangling"));
  const auto& enter = *std::find_if(walk.begin(), walk.end(), [](const auto& r) { return r.title_dir == "enter only"; });
  EXPECT_EQ(enter.formats, std::vector<std::string>{"mobi"});
  EXPECT_EQ(enter.audio.value_or(""), "audiobook/book.mp3");
  const auto& broken = *std::find_if(walk.begin(), walk.end(), [](const auto& r) { return r.title_dir == "broken"; });
  EXPECT_EQ(broken.title, "");
  EXPECT_EQ(broken.status, "");

  // By title bytes, and equal titles in the listing order: author folders
  // outer, title folders inner.
  std::map<std::string, std::size_t> listed_at;
  for (const auto& a : listed_names(root()))
    for (const auto& t : listed_names(root() / a)) listed_at.emplace(a + "/" + t, listed_at.size());
  for (std::size_t i = 1; i < walk.size(); ++i) {
    const auto &prev = walk[i - 1], &cur = walk[i];
    ASSERT_LE(prev.title, cur.title) << i;
    if (prev.title == cur.title) {
      EXPECT_LT(listed_at[prev.author_dir + "/" + prev.title_dir], listed_at[cur.author_dir + "/" + cur.title_dir])
          << cur.title << " at " << i;
    }
  }
}

TEST_F(ScanThreads, CountWhatTheWalkLists) {
  build_library();
  WithoutPermissionOverride lowered;
  if (can_list(root() / "Shut")) GTEST_SKIP() << "folder modes are not enforced here";

  auto walk = library::scan_library_at(root(), 1);
  std::uint64_t backed_up = 0;
  for (const auto& r : walk) backed_up += r.status == "backed-up";
  for (unsigned threads : {1u, 2u, 8u}) {
    auto counts = library::count_library_at(root(), threads);
    EXPECT_EQ(counts.total, walk.size()) << threads << " threads";
    EXPECT_EQ(counts.backed_up, backed_up) << threads << " threads";
  }
  FakeHost host;
  auto stats = call(host, "library_stats", Json::object());
  EXPECT_EQ(stats.value.dump(), R"({"backedUp":)" + std::to_string(backed_up) + R"(,"libraryPath":)" +
                                    Json(root().string()).dump() + R"(,"total":)" + std::to_string(walk.size()) + "}");
}

TEST_F(ScanThreads, UnreadableRootIsAnEmptyLibrary) {
  book("A", "B", R"({"title":"x"})");
  ::chmod(root().c_str(), 0);
  WithoutPermissionOverride lowered;
  if (can_list(root())) GTEST_SKIP() << "folder modes are not enforced here";
  for (unsigned threads : {1u, 4u}) {
    EXPECT_TRUE(library::scan_library_at(root(), threads).empty());
    EXPECT_EQ(library::count_library_at(root(), threads).total, 0u);
  }
}

}  // namespace
}  // namespace qv
