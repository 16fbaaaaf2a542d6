// The ground helpers that keep commands from hanging, reading without bound
// or being blocked by a killed save: the regular-file open, the size bound,
// the temporary-name sweep, the folder lock and the JSON nesting bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/file_lock.hpp"
#include "base/fsio.hpp"
#include "base/json.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;

fs::path temp_folder() {
  char tmpl[] = "/tmp/qv-fsio-XXXXXX";
  return fs::path(::mkdtemp(tmpl));
}

// A process id that no longer runs: a child that has been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

struct OpenCase {
  const char* name;
  int err;  // 0: opened
  std::function<void(const fs::path&)> make;
};

TEST(OpenRead, OnlyRegularFilesOpenAndNothingWaits) {
  auto dir = temp_folder();
  const OpenCase cases[] = {
      {"file", 0, [](const fs::path& p) { write_file(p, "x"); }},
      {"link-to-file", 0,
       [&](const fs::path& p) {
         write_file(dir / "target", "x");
         fs::create_symlink(dir / "target", p);
       }},
      {"fifo", fsio::kNotRegularFile, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"device", fsio::kNotRegularFile, [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", EISDIR, [](const fs::path& p) { fs::create_directory(p); }},
      {"missing", ENOENT, [](const fs::path&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dir / c.name;
    c.make(p);
    fsio::UniqueFd fd(fsio::open_read(p));
    EXPECT_EQ(fd.ok() ? 0 : errno, c.err);
    auto r = fsio::read_file(p);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(fsio::system_reason(fsio::kNotRegularFile), "Not a regular file");
  fs::remove_all(dir);
}

TEST(ReadFile, LargerThanTheBoundIsRefusedUnread) {
  auto dir = temp_folder();
  write_file(dir / "f", "12345");
  EXPECT_EQ(fsio::read_file(dir / "f", 5).bytes, "12345");
  EXPECT_EQ(fsio::read_file(dir / "f", 4).err, EFBIG);
  // Sparse: refused by its size, so this costs no reading.
  fs::resize_file(dir / "f", fsio::kMetadataFileLimit + 1);
  auto r = fsio::read_file(dir / "f");
  EXPECT_EQ(r.err, EFBIG);
  EXPECT_TRUE(r.bytes.empty());
  fs::remove_all(dir);
}

TEST(TempNames, OwnerIsReadOnlyFromNamesOfThePattern) {
  const fsio::TempNames config{".config.json.", '.', ".tmp"};
  const fsio::TempNames replace = fsio::replace_temp_names("/x/reading-state.json");
  EXPECT_EQ(config.name(4312, 1), ".config.json.4312.1.tmp");
  EXPECT_EQ(replace.name(7, 2), ".reading-state.json.tmp-7-2");
  const std::pair<const char*, std::optional<pid_t>> cases[] = {
      {".config.json.4312.1.tmp", 4312}, {".config.json.4312.tmp", std::nullopt},
      {".config.json..1.tmp", std::nullopt}, {".config.json.4312..tmp", std::nullopt},
      {".config.json.43a2.1.tmp", std::nullopt}, {"config.json.4312.1.tmp", std::nullopt},
      {".config.json.4312.1.tmp~", std::nullopt}, {".config.json.12345678901.1.tmp", std::nullopt},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(config.owner(name), pid) << name;
  EXPECT_EQ(replace.owner(".reading-state.json.tmp-12-3"), 12);
  EXPECT_EQ(replace.owner(".reading-state.json.tmp-12-3x"), std::nullopt);
}

TEST(TempNames, SweepRemovesOnlyLeftoversOfProcessesThatNoLongerRun) {
  auto dir = temp_folder();
  const fsio::TempNames names = fsio::replace_temp_names(dir / "state.json");
  const pid_t gone = dead_pid();
  struct Planted {
    fs::path path;
    bool folder;
    bool stays;
  };
  const Planted planted[] = {
      {dir / names.name(gone, 1), false, false},          // its process ended
      {dir / names.name(::getpid(), 999999), false, false},  // this id, but not being written: an earlier process
      {dir / names.name(::getppid(), 1), false, true},    // a process that still runs
      {dir / names.name(gone, 2), true, true},            // not a file
      {dir / ".state.json.tmp-1", false, true},           // not of the pattern
      {dir / "state.json", false, true},
  };
  for (const auto& p : planted) {
    if (p.folder) fs::create_directory(p.path);
    else write_file(p.path, "x");
  }
  ASSERT_TRUE(fsio::atomic_replace(dir / "state.json", "new"));
  for (const auto& p : planted) EXPECT_EQ(fs::exists(p.path), p.stays) << p.path;
  EXPECT_EQ(read_file(dir / "state.json"), "new");
  fs::remove_all(dir);
}

TEST(TempNames, EveryTakenNameIsPassedOver) {
  auto dir = temp_folder();
  const fsio::TempNames names = fsio::replace_temp_names(dir / "state.json");
  unsigned long next = fsio::next_temp_counter() + 1;
  for (unsigned long n = next; n < next + 20; ++n) fs::create_directory(dir / names.name(::getpid(), n));
  ASSERT_TRUE(fsio::atomic_replace(dir / "state.json", "new"));
  EXPECT_EQ(read_file(dir / "state.json"), "new");
  fs::remove_all(dir);
}

// What stands at a path, for comparing before and after.
std::string what_is_at(const fs::path& p) {
  auto st = fs::symlink_status(p);
  if (fs::is_symlink(st)) return "link";
  if (fs::is_directory(st)) return "folder";
  if (fs::is_regular_file(st)) return "file " + read_file(p);
  return "nothing";
}

// A name that is taken, by anything, is never replaced and the old name keeps
// its file; a free one gets the file, which keeps its old name or loses it.
TEST(NameNoReplace, NeverReplacesWhatIsThere) {
  using fsio::OldName;
  struct Case {
    const char* name;
    OldName old;
    std::function<void(const fs::path&)> take;  // what stands at the new name first
    int err;
    std::string from_after, to_after;
  };
  auto file = [](const fs::path& p) { write_file(p, "theirs"); };
  auto link = [](const fs::path& p) { fs::create_symlink("missing", p); };
  auto folder = [](const fs::path& p) { fs::create_directory(p); };
  const Case cases[] = {
      {"free, old name dropped", OldName::drop, nullptr, 0, "nothing", "file ours"},
      {"free, old name kept", OldName::keep, nullptr, 0, "file ours", "file ours"},
      {"file, old name dropped", OldName::drop, file, EEXIST, "file ours", "file theirs"},
      {"file, old name kept", OldName::keep, file, EEXIST, "file ours", "file theirs"},
      {"dangling link, old name dropped", OldName::drop, link, EEXIST, "file ours", "link"},
      {"dangling link, old name kept", OldName::keep, link, EEXIST, "file ours", "link"},
      {"folder, old name dropped", OldName::drop, folder, EEXIST, "file ours", "folder"},
      {"folder, old name kept", OldName::keep, folder, EEXIST, "file ours", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = temp_folder();
    write_file(dir / "from", "ours");
    if (c.take) c.take(dir / "to");
    EXPECT_EQ(fsio::name_no_replace(dir / "from", dir / "to", c.old), c.err);
    EXPECT_EQ(what_is_at(dir / "from"), c.from_after);
    EXPECT_EQ(what_is_at(dir / "to"), c.to_after);
    fs::remove_all(dir);
  }
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json_depth_within(nested(kMaxJsonDepth)));
  EXPECT_FALSE(json_depth_within(nested(kMaxJsonDepth + 1)));
  EXPECT_TRUE(json_depth_within("[\"" + std::string(10000, '[') + "\"]"));
  // An escaped quote leaves the string open; after an escaped backslash the quote ends it.
  EXPECT_TRUE(json_depth_within("[\"\\\"" + std::string(kMaxJsonDepth, '{')));
  EXPECT_FALSE(json_depth_within("[\"\\\\\"" + std::string(kMaxJsonDepth, '{')));
  EXPECT_TRUE(json_depth_within("]]]]" + nested(kMaxJsonDepth)));
}

// The folder lock is shared with other processes (here another open of the
// folder, which flock treats alike): a waiter gets it once it is let go, and
// gives up with EWOULDBLOCK once its wait has passed.
TEST(FolderLock, WaitsForTheHolderAndGivesUpAfterItsWait) {
  auto dir = temp_folder();
  auto held = std::make_unique<Result<fsio::FileLock>>(fsio::lock_folder(dir));
  ASSERT_TRUE(held->ok());
  fsio::UniqueFd other(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fsio::lock_exclusive(other.get(), std::chrono::milliseconds(200)), EWOULDBLOCK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(fsio::lock_exclusive(other.get(), std::chrono::milliseconds(0)), EWOULDBLOCK);

  std::promise<int> got;
  std::thread waiter([&] { got.set_value(fsio::lock_exclusive(other.get(), std::chrono::seconds(30))); });
  held.reset();  // let go: the waiter takes it
  auto outcome = got.get_future();
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  waiter.join();
  EXPECT_EQ(outcome.get(), 0);
  EXPECT_FALSE(fsio::lock_folder(dir, std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(fsio::lock_folder(dir / "missing").error(), "No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
