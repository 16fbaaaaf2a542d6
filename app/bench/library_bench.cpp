// Library store benchmarks: the scan commands against a bare walk of the same
// folders, and the cover's Base64 against coreutils.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "library/commands.hpp"
#include "library/cover.hpp"
#include "library/scan.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Removes the generated folders when the benchmarks end.
struct Cleanup {
  std::vector<fs::path> paths;
  ~Cleanup() {
    std::error_code ec;
    for (const auto& p : paths) fs::remove_all(p, ec);
  }
};
Cleanup& cleanup() {
  static Cleanup c;
  return c;
}

// One HOME per library size, built once: n books, 100 per author, each with a
// manifest, two formats, a cover and an audiobook folder.
const fs::path& library_home(int n) {
  static std::map<int, fs::path> homes;
  auto it = homes.find(n);
  if (it != homes.end()) return it->second;
  char tmpl[] = "/tmp/qv-bench-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  cleanup().paths.push_back(home);
  fs::path root = home / "Quirevale Library";
  for (int i = 0; i < n; ++i) {
    fs::path book = root / ("Author " + std::to_string(i / 100)) / ("Title " + std::to_string(i));
    fs::create_directories(book / "audiobook");
    write_file(book / "manifest.json",
               "{\n  \"author\": \"Author " + std::to_string(i / 100) + "\",\n  \"formats\": [\"epub\", \"txt\"],\n"
               "  \"status\": \"" + (i % 3 ? "backed-up" : "queued") + "\",\n  \"title\": \"Title " +
                   std::to_string((i * 7919) % n) + "\",\n  \"asin\": \"B0" + std::to_string(100000 + i) + "\"\n}");
    write_file(book / "book.epub", "epub");
    write_file(book / "book.txt", "text");
    write_file(book / "cover.jpg", "\xFF\xD8\xFF\xE0");
    write_file(book / "audiobook" / "book.mp3", "mp3");
  }
  return homes.emplace(n, home).first->second;
}

void use_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

// The baseline: list the same folders (root, author, book and audiobook
// folders) with readdir and read the same manifests to their end; nothing else.
size_t list_folder(int dirfd, const char* name, size_t& count) {
  DIR* d = ::fdopendir(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) count += e->d_name[0] == '.' ? 0 : 1;
  ::closedir(d);
  return count;
}

// list_book_folders: also list each book folder, as the scan does to find
// its book files; the lean walk only opens it.
size_t walk(const fs::path& root, bool list_book_folders) {
  size_t bytes = 0;
  char buf[16384];
  DIR* r = ::opendir(root.c_str());
  while (dirent* a = ::readdir(r)) {
    if (a->d_name[0] == '.') continue;
    DIR* ad = ::fdopendir(::openat(::dirfd(r), a->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (dirent* t = ::readdir(ad)) {
      if (t->d_name[0] == '.') continue;
      int tfd = ::openat(::dirfd(ad), t->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (list_book_folders) list_folder(tfd, ".", bytes);
      int mfd = ::openat(tfd, "manifest.json", O_RDONLY | O_CLOEXEC);
      for (ssize_t k; (k = ::read(mfd, buf, sizeof buf)) > 0;) bytes += static_cast<size_t>(k);
      ::close(mfd);
      list_folder(tfd, "audiobook", bytes);
      ::close(tfd);
    }
    ::closedir(ad);
  }
  ::closedir(r);
  return bytes;
}

void BM_WalkLeanBaseline(benchmark::State& state) {
  const auto& home = library_home(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(walk(home / "Quirevale Library", false));
  state.SetComplexityN(state.range(0));
}

void BM_WalkBaseline(benchmark::State& state) {
  const auto& home = library_home(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(walk(home / "Quirevale Library", true));
  state.SetComplexityN(state.range(0));
}

void BM_ListBooks(benchmark::State& state) {
  use_home(library_home(static_cast<int>(state.range(0))));
  if (qv::Json::parse(qv::library::list_books_answer().text).size() != static_cast<size_t>(state.range(0)))
    state.SkipWithError("wrong count");
  for (auto _ : state) {
    auto r = qv::library::list_books_answer();
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}

void BM_LibraryStats(benchmark::State& state) {
  use_home(library_home(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qv::library::library_stats_answer());
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_WalkLeanBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_WalkBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
// Real time: the commands read the folders on several threads.
BENCHMARK(BM_ListBooks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();
BENCHMARK(BM_LibraryStats)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

constexpr size_t kCoverBytes = 8u << 20;

const fs::path& cover_home() {
  static fs::path home = [] {
    char tmpl[] = "/tmp/qv-bench-cover-XXXXXX";
    fs::path h = ::mkdtemp(tmpl);
    cleanup().paths.push_back(h);
    fs::path book = h / "Quirevale Library" / "A" / "T";
    fs::create_directories(book);
    std::string bytes(kCoverBytes, '\0');
    unsigned x = 12345;
    for (auto& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    bytes[0] = '\xFF', bytes[1] = '\xD8', bytes[2] = '\xFF';
    write_file(book / "cover.jpg", bytes);
    return h;
  }();
  return home;
}

void BM_Base64Encode8MiB(benchmark::State& state) {
  std::string bytes(kCoverBytes, '\x5A');
  for (auto _ : state) benchmark::DoNotOptimize(qv::encode_base64(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCoverBytes));
}

void BM_GetBookCover8MiB(benchmark::State& state) {
  use_home(cover_home());
  for (auto _ : state) {
    auto r = qv::library::get_book_cover("A", "T");
    if (!r.ok() || r->is_null()) state.SkipWithError("no cover");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCoverBytes));
}

// Starts the program with its output to /dev/null and waits for it; false
// when it cannot be started.
bool run_quiet(const char* program, std::initializer_list<const char*> args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status;
  ::waitpid(pid, &status, 0);
  return true;
}

// coreutils on the same file, output discarded: base64 -w0 FILE > /dev/null.
void BM_CoreutilsBase64_8MiB(benchmark::State& state) {
  std::string file = (cover_home() / "Quirevale Library" / "A" / "T" / "cover.jpg").string();
  for (auto _ : state)
    if (!run_quiet("/usr/bin/base64", {"-w0", file.c_str()})) state.SkipWithError("no base64");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCoverBytes));
}

// What starting a process costs here, to read the coreutils figure net of it.
void BM_SpawnOnly(benchmark::State& state) {
  for (auto _ : state)
    if (!run_quiet("/bin/true", {})) state.SkipWithError("no true");
}

BENCHMARK(BM_Base64Encode8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBookCover8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreutilsBase64_8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
