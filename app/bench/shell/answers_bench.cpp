// Large answers through the real shell, with the extension and without it
// (today's JSON path), side by side: invoke to parsed object, and the UI and
// web processes' peak memory (VmHWM). Run under a display (scripts/bench).
#include <cstdio>
#include <fstream>
#include <map>

#include "base/json.hpp"
#include "child.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv::Json;

void write_noise(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(p, std::ios::binary) << s;
}

void write_text(const fs::path& p, size_t n) {
  const std::string para = "The reader turns the page; words \"quoted\" and ü go on.\n\n";
  std::string s;
  while (s.size() + para.size() <= n) s += para;
  s.append(n - s.size(), 'x');
  std::ofstream(p, std::ios::binary) << s;
}

std::map<std::string, Json> run(const qv::e2e::TempHome& home, bool plain) {
  std::vector<std::string> argv{QV_HARNESS, QV_SHELL_PAGES, "bench.html"};
  if (plain) argv.push_back("--plain");
  qv::e2e::Child child(argv, home.env());
  std::map<std::string, Json> out;
  child.finish(600s);
  for (const auto& line : child.out_lines) {
    auto j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("name")) out[j["name"].get<std::string>()] = j["value"];
  }
  return out;
}

long first_web(const Json& peaks) {
  long best = 0;
  for (const auto& v : peaks["web"]) best = std::max(best, v.get<long>());
  return best;
}

}  // namespace

int main() {
  qv::e2e::TempHome home;
  fs::path book = home.path() / "Quirevale Library" / "A" / "T";
  write_noise(book / "audiobook" / "chapter-01.mp3", 16u << 20);
  write_noise(book / "audiobook" / "chapter-02.mp3", 100u << 20);
  write_text(book / "book.txt", 8u << 20);
  std::printf("%-14s %-10s %8s %-28s %9s %9s %9s %9s\n", "answer", "path", "first ms", "next ms", "UI idle", "UI peak",
              "web idle", "web peak");
  for (bool plain : {false, true}) {
    auto reports = run(home, plain);
    if (reports.count("page-error")) std::printf("page error: %s\n", reports["page-error"].dump().c_str());
    for (const char* name : {"audio-100MiB", "audio-16MiB", "text-8MiB"}) {
      if (!reports.count(name)) {
        std::printf("%-14s %-10s no report\n", name, plain ? "json" : "extension");
        continue;
      }
      const Json& r = reports[name];
      std::string next;
      for (size_t i = 1; i < r["ms"].size(); ++i) next += (i > 1 ? " " : "") + std::to_string(r["ms"][i].get<long>());
      std::printf("%-14s %-10s %8ld %-28s %7ldMB %7ldMB %7ldMB %7ldMB\n", name, plain ? "json" : "extension",
                  r["ms"][0].get<long>(), next.c_str(), r["idle"]["ui"].get<long>() / 1024,
                  r["peak"]["ui"].get<long>() / 1024, first_web(r["idle"]) / 1024, first_web(r["peak"]) / 1024);
    }
  }
  return 0;
}
