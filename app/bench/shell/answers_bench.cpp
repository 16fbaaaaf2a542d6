// Large answers through the real shell, with the extension and without it
// (today's JSON path), side by side: invoke to parsed object, and the UI and
// web processes' peak memory (VmHWM). Chapters of real text (the system's
// licence texts, and its packages' copyright notes for text beyond ASCII) are
// timed beside the command itself in this process, round by round. Run under a display (scripts/bench).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "base/json.hpp"
#include "child.hpp"
#include "commands/dispatch.hpp"
#include "shell/bootstrap.hpp"
#include "support/fake_host.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv::Json;

void write_noise(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << qv::e2e::noise(n, 12345);
}

void write_text(const fs::path& p, size_t n) {
  const std::string para = "The reader turns the page; words \"quoted\" and ü go on.\n\n";
  std::string s;
  while (s.size() + para.size() <= n) s += para;
  s.append(n - s.size(), 'x');
  std::ofstream(p, std::ios::binary) << s;
}

// Real text, repeated up to n bytes: the licence texts one after the other
// (ASCII), or the packages' copyright notes (with the names of their
// authors: UTF-8 beyond ASCII).
enum class Source { licences, notes };

void write_real_text(const fs::path& p, size_t n, Source source = Source::licences) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (source == Source::licences) {
    for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec))
      if (e.is_regular_file()) files.push_back(e.path());
  } else {
    for (const auto& e : fs::directory_iterator("/usr/share/doc", ec))
      if (fs::is_regular_file(e.path() / "copyright", ec)) files.push_back(e.path() / "copyright");
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
    all += "\n\n";
  }
  if (all.empty()) all = "No licence texts here.\n\n";
  std::string s;
  while (s.size() + all.size() <= n) s += all;
  s.append(all, 0, n - s.size());
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The command as the test host runs it: dispatched and written as the envelope text.
double command_ms(const std::string& cmd, const Json& args) {
  qv::testing::FakeHost host;
  auto t0 = std::chrono::steady_clock::now();
  std::string text;
  qv::Payload payload;
  payload.json = args;
  std::promise<void> done;
  qv::dispatch_command(cmd, std::move(payload), host, [&](qv::JsonResult r) {
    text = qv::bootstrap::envelope(r);
    done.set_value();
  });
  done.get_future().wait();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

enum class Path { extension, forced, json };

std::map<std::string, Json> run(const qv::e2e::TempHome& home, Path mode, const Json& cases, int runs) {
  std::string query;
  for (unsigned char c : cases.dump()) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (std::isalnum(c)) query += static_cast<char>(c);
    else query += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  std::vector<std::string> extra;
  if (mode == Path::json) extra.push_back("--plain");
  if (mode == Path::forced) extra.push_back("--every-answer-large");
  std::string page = "bench.html?runs=" + std::to_string(runs) + "&cases=" + query;
  return qv::e2e::run_harness(home, page, std::move(extra), {.limit = 900s}).reports;
}

long max_web(const Json& peaks) {
  long best = 0;
  for (const auto& v : peaks["web"]) best = std::max(best, v.get<long>());
  return best;
}

Json book(const std::string& title, Json more = Json::object()) {
  Json args = {{"authorDir", "A"}, {"titleDir", title}};
  args.update(more);
  return args;
}

void table(const qv::e2e::TempHome& home, const char* title, const Json& cases, std::vector<Path> modes, int runs) {
  std::printf("\n%s\n%-14s %-10s %9s %-52s %8s %8s %8s %8s\n", title, "answer", "path", "first ms", "next ms",
              "UI idle", "UI peak", "web idl", "web peak");
  for (Path mode : modes) {
    auto reports = run(home, mode, cases, runs);
    if (reports.count("page-error")) std::printf("page error: %s\n", reports["page-error"].dump().c_str());
    for (const auto& c : cases) {
      std::string name = c[0];
      const char* path = mode == Path::json ? "json" : mode == Path::forced ? "ext-forced" : "extension";
      if (!reports.count(name)) {
        std::printf("%-14s %-10s no report\n", name.c_str(), path);
        continue;
      }
      const Json& r = reports[name];
      std::string next;
      for (size_t i = 1; i < r["ms"].size(); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.1f", i > 1 ? " " : "", r["ms"][i].get<double>());
        next += buf;
      }
      std::printf("%-14s %-10s %9.1f %-52s %6ldMB %6ldMB %6ldMB %6ldMB\n", name.c_str(), path, r["ms"][0].get<double>(),
                  next.c_str(), r["idle"]["ui"].get<long>() / 1024, r["peak"]["ui"].get<long>() / 1024,
                  max_web(r["idle"]) / 1024, max_web(r["peak"]) / 1024);
    }
  }
}

// Round by round: the command here, then the shell with the extension and
// without it, each runs times. Each shell run is a fresh process, whose
// first answer also pays for memory and code met for the first time, so it
// is given apart; the rest are timed against the command, which runs warm
// here.
void chapters_table(const qv::e2e::TempHome& home, const Json& cases, int rounds, int runs) {
  std::printf("\nChapters of real text, %d rounds of %d runs (command in this process, then through the shell;\n"
              "first: the shell's first answer, warm: the median of the others)\n",
              rounds, runs);
  std::printf("%-16s %5s %10s %10s %10s %10s %10s %12s %12s %6s\n", "answer", "round", "command ms", "ext first",
              "ext warm", "json first", "json warm", "ext/command", "json/command", "load1");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  for (int round = 1; round <= rounds; ++round) {
    std::map<std::string, std::vector<double>> command;
    for (const auto& c : cases)
      for (int i = 0; i < runs; ++i) command[c[0]].push_back(command_ms(c[1], c[2]));
    auto ext = run(home, Path::extension, cases, runs);
    auto json = run(home, Path::json, cases, runs);
    // The first run, and the median of the rest.
    auto page_ms = [&](std::map<std::string, Json>& reports, const std::string& name) {
      std::vector<double> v;
      if (reports.count(name))
        for (const auto& m : reports[name]["ms"]) v.push_back(m.get<double>());
      if (v.empty()) return std::pair<double, double>{0, 0};
      return std::pair<double, double>{v[0], median(std::vector<double>(v.begin() + (v.size() > 1), v.end()))};
    };
    for (const auto& c : cases) {
      std::string name = c[0];
      double cm = median(command[name]);
      auto [ef, ew] = page_ms(ext, name);
      auto [jf, jw] = page_ms(json, name);
      std::printf("%-16s %5d %10.1f %10.1f %10.1f %10.1f %10.1f %12.2f %12.2f %6.1f\n", name.c_str(), round, cm, ef, ew,
                  jf, jw, ew / cm, jw / cm, load_average());
    }
  }
}

}  // namespace

// With "large", only the large answers are timed; with "chapters", only the chapters.
int main(int argc, char** argv) {
  const bool large_only = argc > 1 && std::string(argv[1]) == "large";
  const bool chapters_only = argc > 1 && std::string(argv[1]) == "chapters";
  qv::e2e::TempHome home;
  // The command timed here reads the same library.
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  fs::path lib = home.path() / "Quirevale Library" / "A";
  write_real_text(lib / "C8" / "book.txt", 8u << 20);
  write_real_text(lib / "C50" / "book.txt", 50u << 20);
  write_real_text(lib / "N8" / "book.txt", 8u << 20, Source::notes);
  chapters_table(home, Json::array({{"chapters-8MiB", "get_book_chapters", book("C8")},
                                    {"chapters-50MiB", "get_book_chapters", book("C50")},
                                    {"notes-8MiB", "get_book_chapters", book("N8")}}),
                 3, 5);
  if (chapters_only) return 0;
  write_noise(lib / "T" / "audiobook" / "chapter-01.mp3", 16u << 20);
  write_noise(lib / "T" / "audiobook" / "chapter-02.mp3", 100u << 20);
  write_text(lib / "T" / "book.txt", 8u << 20);
  // Sizes around the thresholds: files through the descriptor, texts through the memfd.
  const size_t sizes[] = {16u << 10, 64u << 10, 256u << 10, 1u << 20, 2u << 20};
  Json small = Json::array();
  for (size_t n : sizes) {
    std::string kib = std::to_string(n >> 10) + "K";
    write_noise(lib / ("S" + kib) / "audiobook" / "chapter-01.mp3", n);
    write_text(lib / ("S" + kib) / "book.txt", n);
    small.push_back({"audio-" + kib, "get_book_audio", book("S" + kib, {{"chapter", 0}})});
    small.push_back({"text-" + kib, "read_book_text", book("S" + kib)});
  }
  table(home, "Large answers", Json::array({{"audio-100MiB", "get_book_audio", book("T", {{"chapter", 1}})},
                                            {"audio-16MiB", "get_book_audio", book("T", {{"chapter", 0}})},
                                            {"text-8MiB", "read_book_text", book("T")}}),
        {Path::extension, Path::json}, 10);
  if (large_only) return 0;
  table(home, "Around the thresholds (every answer through the extension, then none)", small,
        {Path::forced, Path::json}, 5);
  return 0;
}
