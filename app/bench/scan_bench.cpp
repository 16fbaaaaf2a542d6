// The scan commands at 10,000 to 100,000 books, each run beside the walk on one
// thread (the scan as it was: every book folder read in turn, the list built
// as a value and written, the statistics counted from the full records),
// pair by pair in the same iteration so both see the same machine. Both sides
// of the list end in the text the bridge sends. The library is generated at run time with titles
// taken from the system's licence and copyright texts.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "library/config.hpp"
#include "library/scan.hpp"
#include "shell/bootstrap.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void put(const std::string& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Lines of real text, trimmed, cut to a title's length on a character boundary.
std::vector<std::string> real_titles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec)) files.push_back(e.path());
  for (const auto& e : fs::directory_iterator("/usr/share/doc", ec)) files.push_back(e.path() / "copyright");
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    for (std::string line; std::getline(in, line);) {
      auto b = line.find_first_not_of(" \t*#-");
      if (b == std::string::npos) continue;
      line = line.substr(b);
      if (line.size() < 4) continue;
      if (line.size() > 60) {
        size_t cut = 60;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
      }
      out.push_back(line);
    }
  }
  if (out.empty()) out.push_back("Untitled");
  return out;
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) out += ' ';
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

// n books: a third in one "Imported" folder, the rest in author folders of 1
// to 40 books. Every book has a manifest, a book file and a cover; one in
// five an audiobook folder. One in a hundred repeats an earlier title, one in
// two hundred has a manifest that does not parse, one in fifty lacks fields.
struct Library {
  fs::path home, root;
};

// Removed when the benchmarks end.
struct Libraries : std::map<int, Library> {
  ~Libraries() {
    std::error_code ec;
    for (const auto& [n, lib] : *this) fs::remove_all(lib.home, ec);
  }
};

Libraries& libraries() {
  static Libraries libs;
  return libs;
}

const Library& library(int n) {
  auto& libs = libraries();
  if (auto it = libs.find(n); it != libs.end()) return it->second;
  static const std::vector<std::string> titles = real_titles();
  char tmpl[] = "/tmp/qv-bench-scan-XXXXXX";
  Library lib;
  lib.home = ::mkdtemp(tmpl);
  lib.root = lib.home / "Quirevale Library";
  ::mkdir(lib.root.c_str(), 0755);
  unsigned x = 2463534242u;
  auto rnd = [&x] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
  std::string current;
  int left_in_author = 0, authors = 0;
  for (int i = 0; i < n; ++i) {
    if (i % 3 != 0 && left_in_author == 0) {
      current = "Author " + std::to_string(authors) + (authors % 7 == 6 ? " \xC3\x89" : "");
      ++authors;
      left_in_author = 1 + static_cast<int>(rnd() % 40);
    }
    if (i % 3 != 0) --left_in_author;
    const std::string author = i % 3 == 0 ? std::string("Imported") : current;
    std::string apath = (lib.root / author).string();
    ::mkdir(apath.c_str(), 0755);
    const std::string& title = titles[(i % 100 == 99 ? rnd() % (i + 1) : i) % titles.size()];
    std::string book = apath + "/" + std::to_string(i) + " " + title.substr(0, 20);
    std::replace(book.begin() + static_cast<long>(apath.size()) + 1, book.end(), '/', '_');
    ::mkdir(book.c_str(), 0755);
    std::string manifest;
    if (i % 200 == 7) manifest = "{\"title\": " + json_text(title) + ",";
    else if (i % 50 == 3) manifest = "{\"title\": " + json_text(title) + "}";
    else
      manifest = "{\n  \"author\": " + json_text(author) + ",\n  \"formats\": [\n    \"epub\"\n  ],\n  \"status\": \"" +
                 (i % 4 ? "backed-up" : "queued") + "\",\n  \"title\": " + json_text(title) +
                 ",\n  \"publisher\": \"House\",\n  \"language\": \"en\",\n  \"asin\": \"B0" + std::to_string(1000000 + i) +
                 "\"\n}";
    put(book + "/manifest.json", manifest);
    put(book + (i % 2 ? "/book.epub" : "/book.txt"), "book");
    put(book + "/cover.jpg", "\xFF\xD8\xFF\xE0");
    if (i % 5 == 0) {
      ::mkdir((book + "/audiobook").c_str(), 0755);
      put(book + "/audiobook/book.mp3", "mp3");
      put(book + "/audiobook/book.timing.json", "{}");
    }
  }
  return libs.emplace(n, lib).first->second;
}

void use_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

template <class Fn>
double millis(Fn&& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Each iteration runs the one-thread walk, then the command; the iteration's
// time is the command's. Counters: medians of both and their ratio, and the
// load average at the end.
template <class Before, class After>
void run_pairs(benchmark::State& state, Before&& before, After&& after) {
  const Library& lib = library(static_cast<int>(state.range(0)));
  use_home(lib.home);
  std::vector<double> b, a;
  for (auto _ : state) {
    b.push_back(millis(before));
    double t = millis(after);
    a.push_back(t);
    state.SetIterationTime(t / 1000);
  }
  state.counters["before_ms"] = median(b);
  state.counters["after_ms"] = median(a);
  state.counters["after/before"] = median(a) / median(b);
  state.counters["load1"] = load_average();
}

void BM_ListBooksBeside1Thread(benchmark::State& state) {
  run_pairs(
      state,
      [] {
        auto records = qv::library::scan_library_at(qv::library::resolve_library_root(), 1);
        qv::Json out = qv::Json::array();
        for (const auto& r : records) out.push_back(qv::library::book_record_json(r));
        benchmark::DoNotOptimize(qv::bootstrap::envelope(qv::JsonResult(std::move(out))));
      },
      [] { benchmark::DoNotOptimize(qv::bootstrap::envelope(qv::library::list_books_answer())); });
}

void BM_LibraryStatsBeside1Thread(benchmark::State& state) {
  run_pairs(
      state,
      [] {
        auto records = qv::library::scan_library_at(qv::library::resolve_library_root(), 1);
        std::size_t backed_up = 0;
        for (const auto& r : records) backed_up += r.status == "backed-up";
        benchmark::DoNotOptimize(backed_up);
      },
      [] { benchmark::DoNotOptimize(qv::library::library_stats_answer()); });
}

// Sizes outer, commands inner: the larger library is generated once, after the smaller runs.
[[maybe_unused]] const bool registered = [] {
  for (int n : {10000, 50000, 100000}) {
    int iterations = n >= 100000 ? 5 : 9;
    benchmark::RegisterBenchmark("BM_ListBooksBeside1Thread", BM_ListBooksBeside1Thread)
        ->Arg(n)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LibraryStatsBeside1Thread", BM_LibraryStatsBeside1Thread)
        ->Arg(n)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
