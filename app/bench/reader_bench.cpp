// Reader benchmarks: chapters of a large stored EPUB and of a pathological
// chapter against reading the same bytes, chapters of real text against a
// short script's read, split and JSON text of it, chapter audio against coreutils
// base64 (time and peak memory), the book text against sha256sum, and a
// reading-state save among many stored books.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/paths.hpp"
#include "reader/book_text.hpp"
#include "reader/commands.hpp"
#include "reader/reading_state.hpp"
#include "shell/bootstrap.hpp"

// Every spawned process gets this environment as it stands, so children see the HOME,
// XDG_CONFIG_HOME and child-mode variables that this program sets before spawning.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Set only while a re-executed copy of this program measures its own peak memory; its presence
// switches BM_ReaderAudioChild on and stops Homes from deleting anything.
constexpr const char* kChildVar = "QV_READER_BENCH_CHILD";

// Creates missing parent folders first, so callers can write deep book paths straight into a fresh
// home.
void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Collects every temporary home made by new_home and removes them all when the static is destroyed
// at exit; removal errors are ignored.
struct Homes {
  std::vector<fs::path> paths;
  ~Homes() {
    // A child run sees the same homes on disk as its parent, which is still using them, so the
    // child leaves them alone.
    if (std::getenv(kChildVar)) return;
    std::error_code ec;
    for (const auto& p : paths) fs::remove_all(p, ec);
  }
};
Homes& homes() {
  static Homes h;
  return h;
}

fs::path new_home(const char* tag) {
  std::string tmpl = std::string("/tmp/qv-rbench-") + tag + "-XXXXXX";
  // mkdtemp fills in the trailing XXXXXX in place, which is why the template is a mutable string
  // rather than a literal.
  fs::path home = ::mkdtemp(tmpl.data());
  homes().paths.push_back(home);
  return home;
}

// Sets HOME, and XDG_CONFIG_HOME to that home's .config, for this process and for any child it
// spawns afterwards.
void use_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

// Every single-book fixture keeps its files in author folder A and title folder T, which is why
// the commands below are called with ("A", "T").
fs::path book_path(const fs::path& home) { return home / "Quirevale Library" / "A" / "T"; }

// Writes a 16-bit value little-endian, the byte order of ZIP header fields.
void put16(std::string& o, unsigned v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>((v >> 8) & 0xFF);
}
// Writes the low 32 bits little-endian as two 16-bit halves; put16 masks each half, so any bits
// above 32 are dropped.
void put32(std::string& o, std::uint64_t v) {
  put16(o, static_cast<unsigned>(v & 0xFFFF));
  put16(o, static_cast<unsigned>(v >> 16));
}

// Appends one ZIP local file header, then the raw bytes: version 20, no flags, method 0 (stored,
// uncompressed), zero time, date and CRC-32, the same size twice, and the name with no extra
// field.
void add_stored(std::string& zip, const std::string& name, const std::string& data) {
  zip += "PK\x03\x04";
  put16(zip, 20);
  put16(zip, 0);
  put16(zip, 0);  // stored
  put16(zip, 0);
  put16(zip, 0);
  put32(zip, 0);
  put32(zip, data.size());
  put32(zip, data.size());
  put16(zip, static_cast<unsigned>(name.size()));
  put16(zip, 0);
  zip += name;
  zip += data;
}

// About 25 KB of ordinary chapter markup: a heading, paragraphs with inline
// tags, entities and a few non-ASCII letters.
std::string ordinary_chapter(int n) {
  // The chapter number goes only into the heading, so the chapters differ from one another only
  // there.
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                    "<title>c</title></head><body><h1 class=\"chapter\">Chapter <em>" +
                    std::to_string(n) + "</em></h1>\n";
  static const std::string sentence =
      "The caf\xC3\xA9 on the <i>corner</i> opened at dawn, &amp; the baker&#8217;s bread was warm. ";
  // Each paragraph holds ten 87-byte sentences plus its tags, about 890 bytes, so the loop stops a
  // little past 25,000 bytes.
  while (doc.size() < 25000) {
    doc += "<p class=\"body\">";
    for (int s = 0; s < 10; ++s) doc += sentence;
    doc += "</p>\n";
  }
  return doc + "</body></html>";
}

// A book of n stored chapters (2,000 make about 50 MB), cached per n.
const fs::path& epub_home(int n) {
  // One home per chapter count for the whole run, so every benchmark with the same n reuses one
  // archive instead of building it again.
  static std::map<int, fs::path> cache;
  if (auto it = cache.find(n); it != cache.end()) return it->second;
  fs::path home = new_home("epub");
  std::string zip;
  add_stored(zip, "mimetype", "application/epub+zip");
  // Chapters are appended from the highest number down, so n = 3 stores ch3, ch2, ch1 after the
  // mimetype entry.
  for (int i = n; i >= 1; --i) add_stored(zip, "EPUB/ch" + std::to_string(i) + ".xhtml", ordinary_chapter(i));
  write_bytes(book_path(home) / "book.epub", zip);
  return cache.emplace(n, home).first->second;
}

// One chapter of about mb MiB with many "&" and no ";" until the very end, no
// closing tag: the heading and the one paragraph both run to the end.
const fs::path& pathological_home(int mb) {
  static std::map<int, fs::path> cache;
  if (auto it = cache.find(mb); it != cache.end()) return it->second;
  fs::path home = new_home("path");
  // mb counts MiB, so 5 gives 5,242,880 bytes, and the last piece may carry the document up to one
  // piece past that.
  const size_t size = static_cast<size_t>(mb) << 20;
  std::string doc = "<html><body><h1>Title <p>";
  static const std::string piece = "a & b && c &&& d &amp e &lt f <i & g ";
  while (doc.size() < size) doc += piece;
  // This is the document's only semicolon, placed after every piece.
  doc += ";";
  std::string zip;
  // The archive holds this one entry and no mimetype entry.
  add_stored(zip, "epub/ch1.xhtml", doc);
  write_bytes(book_path(home) / "book.epub", zip);
  return cache.emplace(mb, home).first->second;
}

// Reading the book's file alone, the floor under the chapter reader's time.
void read_book_file(benchmark::State& state, const fs::path& home) {
  auto file = book_path(home) / "book.epub";
  size_t bytes = 0;
  // Every read uses the same kBookTextLimit cap; bytes keeps the size of the last read for the
  // throughput figure.
  for (auto _ : state) benchmark::DoNotOptimize(bytes = qv::fsio::read_file(file, qv::fsio::kBookTextLimit).bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // The complexity fit uses the benchmark's argument: the chapter count for the EPUB, MiB for the
  // pathological file.
  state.SetComplexityN(state.range(0));
}

void BM_ReadEpubBytes(benchmark::State& state) { read_book_file(state, epub_home(static_cast<int>(state.range(0)))); }

void BM_GetBookChapters(benchmark::State& state) {
  const auto n = state.range(0);
  use_home(epub_home(static_cast<int>(n)));
  // Uses the archive's size on disk, so the rate is in bytes of book per second, the same unit as
  // BM_ReadEpubBytes.
  size_t bytes = fs::file_size(book_path(epub_home(static_cast<int>(n))) / "book.epub");
  for (auto _ : state) {
    auto r = qv::reader::get_book_chapters("A", "T");
    // Each stored chapter must come back as one chapter; any other count stops the benchmark with
    // an error instead of timing a wrong result.
    if (!r || r->size() != static_cast<size_t>(n)) state.SkipWithError("wrong chapters");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetComplexityN(n);
}

// The whole answer as the page receives it: the command and its JSON text.
void BM_GetBookChaptersAnswerText(benchmark::State& state) {
  const auto n = state.range(0);
  use_home(epub_home(static_cast<int>(n)));
  // Times the command and envelope together; subtracting BM_GetBookChapters leaves the cost of
  // building the answer's text.
  for (auto _ : state) benchmark::DoNotOptimize(qv::bootstrap::envelope(qv::reader::get_book_chapters("A", "T")));
  state.SetComplexityN(n);
}

void BM_ReadPathologicalBytes(benchmark::State& state) {
  read_book_file(state, pathological_home(static_cast<int>(state.range(0))));
}

void BM_GetBookChaptersPathological(benchmark::State& state) {
  const auto mb = state.range(0);
  use_home(pathological_home(static_cast<int>(mb)));
  for (auto _ : state) {
    auto r = qv::reader::get_book_chapters("A", "T");
    // Despite the unclosed heading and paragraph, the file must still yield exactly one chapter.
    if (!r || r->size() != 1) state.SkipWithError("wrong chapters");
    benchmark::DoNotOptimize(r);
  }
  // mb is the framework's 64-bit range value, so mb << 20 cannot overflow: 20 gives 20,971,520
  // bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mb << 20)));
  state.SetComplexityN(mb);
}

// Byte reads and chapter reads share one argument list, so each chapter figure has a floor of the
// same size beside it; oN fits a linear curve.
BENCHMARK(BM_ReadEpubBytes)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_GetBookChapters)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_GetBookChaptersAnswerText)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadPathologicalBytes)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_GetBookChaptersPathological)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// ---- chapters of real text ----

// Text nobody here wrote, made at run time from the system's own files: the
// licence texts and package copyright notes (long paragraphs, many repeated),
// or the package change logs (many short paragraphs). Files that are not
// UTF-8 are left out, as a book's text must be. Repeated to `bytes`, cut at a
// line end.
// The standard output of `argv` (found on PATH), its errors dropped; nothing
// when it cannot start or does not exit with 0.
std::optional<std::string> command_output(std::vector<std::string> argv) {
  int fds[2];
  // Output is collected through a pipe: the child writes to fds[1] and this process reads fds[0].
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, standard output becomes the pipe's write end, the unused read end is closed and
  // errors go to /dev/null.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp looks args[0] up on PATH; argv is taken by value, so its strings can be handed
  // out as mutable char*.
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  int status = 0;
  if (rc == 0) {
    char buf[65536];
    // Draining to end of file before waitpid means output larger than the pipe's buffer cannot
    // leave the child blocked on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  // A failed spawn leaves status at 0, so rc is tested first; a signal or a nonzero exit also
  // discards whatever output was read.
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Decompresses to standard output; any failure gives an empty string, which real_text then leaves
// out.
std::string gunzip(const fs::path& file) { return command_output({"gzip", "-dc", "--", file.string()}).value_or(""); }

// Without one_level_down, returns the regular files directly in dir and ignores prefix; with it,
// returns the files one folder below whose names start with prefix. Errors go to ec, so a missing
// folder gives an empty list.
std::vector<fs::path> sorted_glob(const fs::path& dir, const std::string& prefix, bool one_level_down) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!one_level_down) {
      if (e.is_regular_file(ec)) out.push_back(e.path());
      continue;
    }
    for (const auto& f : fs::directory_iterator(e.path(), ec)) {
      std::string name = f.path().filename().string();
      // rfind(prefix, 0) can only match at position 0, which makes it a starts-with test.
      if (name.rfind(prefix, 0) == 0 && f.is_regular_file(ec)) out.push_back(f.path());
    }
  }
  // Sorting fixes the order in which texts are repeated, so one machine builds the same book on
  // every run.
  std::sort(out.begin(), out.end());
  return out;
}

enum class Kind { licences, changelogs };

std::string real_text(Kind kind, size_t bytes) {
  std::vector<std::string> parts;
  // Drops empty texts, which failed reads and failed gunzip produce, and any text that is not
  // valid UTF-8.
  auto add = [&parts](std::string text) {
    if (!text.empty() && qv::is_valid_utf8(text)) parts.push_back(std::move(text));
  };
  if (kind == Kind::licences) {
    // Each file is read up to 1 << 24 bytes (16 MiB).
    for (const auto& f : sorted_glob("/usr/share/common-licenses", "", false)) add(qv::fsio::read_file(f, 1 << 24).bytes);
    for (const auto& f : sorted_glob("/usr/share/doc", "copyright", true)) add(qv::fsio::read_file(f, 1 << 24).bytes);
  } else {
    // Only gzip-compressed change logs are taken; plain files with the prefix are skipped.
    for (const auto& f : sorted_glob("/usr/share/doc", "changelog", true))
      if (f.extension() == ".gz") add(gunzip(f));
  }
  std::string text;
  // With no usable file the text stays empty, which callers take to mean no real text on this
  // machine.
  if (parts.empty()) return text;
  text.reserve(bytes + 65536);
  // Parts are taken in turn, wrapping back to the first, each followed by a blank line, until the
  // text reaches bytes; the last one may overshoot, which the extra 64 KiB reserved allows for.
  for (size_t i = 0; text.size() < bytes; i = (i + 1) % parts.size()) text.append(parts[i]).append("\n\n");
  // Cuts to exactly bytes, then back to just after the last newline, so no line is split and the
  // result never exceeds bytes.
  text.resize(bytes);
  text.resize(text.rfind('\n') + 1);
  return text;
}

// The same text as a stored EPUB: its paragraphs in <p> elements, about
// 64 KiB of them to a chapter.
std::string epub_of(const std::string& text) {
  std::string zip;
  add_stored(zip, "mimetype", "application/epub+zip");
  std::string doc;
  int chapter = 0;
  // flush wraps the collected paragraphs as the next chapter, titled "Part N", and empties the
  // buffer for the next.
  auto flush = [&] {
    ++chapter;
    add_stored(zip, "EPUB/ch" + std::to_string(chapter) + ".xhtml",
               "<html><body><h1>Part " + std::to_string(chapter) + "</h1>\n" + doc + "</body></html>");
    doc.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    // Each blank line "\n\n" ends a paragraph, and the last paragraph runs to the end; four
    // newlines in a row give an empty <p></p>.
    size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    doc += "<p>";
    for (size_t i = at; i < end; ++i) {
      char c = text[i];
      // Only &, < and > are escaped; every other byte, UTF-8 included, is copied as it is.
      if (c == '&') doc += "&amp;";
      else if (c == '<') doc += "&lt;";
      else if (c == '>') doc += "&gt;";
      else doc += c;
    }
    doc += "</p>\n";
    // A chapter closes once its paragraphs reach 65,536 bytes, so each chapter but the last holds
    // at least that much and at most one paragraph more.
    if (doc.size() >= 65536) flush();
    // When end is the text's size, at moves past it and the loop ends.
    at = end + 2;
  }
  if (!doc.empty()) flush();
  return zip;
}

// text_bytes of 0 marks a machine without usable text; epub_bytes is the archive's size.
struct RealBook {
  fs::path home;
  size_t text_bytes = 0;
  size_t epub_bytes = 0;
};

// Built once per kind and size: the text goes under title folder "txt" and its archive under
// "epub", so the format name also serves as the title folder.
const RealBook& real_book(Kind kind, size_t bytes) {
  static std::map<std::pair<Kind, size_t>, RealBook> cache;
  if (auto it = cache.find({kind, bytes}); it != cache.end()) return it->second;
  RealBook b;
  b.home = new_home("real");
  std::string text = real_text(kind, bytes);
  b.text_bytes = text.size();
  write_bytes(b.home / "Quirevale Library" / "A" / "txt" / "book.txt", text);
  std::string epub = epub_of(text);
  b.epub_bytes = epub.size();
  write_bytes(b.home / "Quirevale Library" / "A" / "epub" / "book.epub", epub);
  return cache.emplace(std::make_pair(kind, bytes), std::move(b)).first->second;
}

// What the window's thread does for the call: the command and its answer's
// JSON text, as the page receives it.
void BM_GetBookChaptersRealText(benchmark::State& state, Kind kind, size_t bytes, const char* format) {
  const RealBook& book = real_book(kind, bytes);
  // An empty text skips the benchmark before its loop runs.
  if (!book.text_bytes) return state.SkipWithError("no real text on this machine");
  use_home(book.home);
  for (auto _ : state) {
    std::string text = qv::bootstrap::envelope(qv::reader::get_book_chapters("A", format));
    // A successful answer begins with {"ok":; anything else stops the run with the answer's first
    // 200 characters as the message.
    if (text.rfind("{\"ok\":", 0) != 0) state.SkipWithError(text.substr(0, 200).c_str());
    benchmark::DoNotOptimize(text);
  }
  // Both formats report the plain text's size, so TXT and EPUB rates compare per byte of the same
  // text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * book.text_bytes));
}

// The baseline: a short Node script that reads the same text, splits it into
// paragraphs at blank lines, collapses their white space and writes the JSON
// text. It times its own work, without the interpreter's start: the manual
// time is its processor time (all its threads), and wall_ms its clock's,
// which on a loaded machine runs far ahead, as its collector's helper
// threads wait for a processor.
constexpr const char* kBaselineScript = R"JS(
const fs = require('fs');
const start = process.hrtime.bigint();
const cpu = process.cpuUsage();
const text = fs.readFileSync(process.argv[1], 'utf8');
const paragraphs = [];
for (const block of text.split(/\r?\n[ \t\r]*\n/)) {
  const p = block.trim().split(/\s+/).join(' ');
  if (p) paragraphs.push(p);
}
const json = JSON.stringify({ ok: [{ index: 0, title: 'Chapter 1', paragraphs }] });
const wall = Number(process.hrtime.bigint() - start) / 1e9;
const used = process.cpuUsage(cpu);
process.stdout.write(String((used.user + used.system) / 1e6) + ' ' + String(wall) + ' ' + json.length + '\n');
)JS";

// A value of -1 in either field means the script did not run.
struct ScriptTimes {
  double cpu = -1;
  double wall = -1;
};

ScriptTimes run_baseline(const fs::path& file) {
  const char* node = std::getenv("QV_NODE");
  // QV_NODE chooses the interpreter; when it is unset or empty, node is looked up on PATH.
  if (!node || !*node) node = "node";
  std::optional<std::string> out = command_output({node, "-e", kBaselineScript, file.string()});
  if (!out) return {};
  ScriptTimes t;
  char* rest = nullptr;
  // The script prints "cpu wall length"; strtod reads the first number and leaves rest after it
  // for the second, and the length is ignored.
  t.cpu = std::strtod(out->c_str(), &rest);
  t.wall = std::strtod(rest, nullptr);
  return t;
}

void BM_ChaptersScriptBaseline(benchmark::State& state, Kind kind, size_t bytes) {
  const RealBook& book = real_book(kind, bytes);
  if (!book.text_bytes) return state.SkipWithError("no real text on this machine");
  double wall = 0;
  for (auto _ : state) {
    ScriptTimes t = run_baseline(book.home / "Quirevale Library" / "A" / "txt" / "book.txt");
    if (t.cpu < 0) return state.SkipWithError("node did not run (set QV_NODE)");
    // The reported time is the script's own processor seconds, so the interpreter's start-up is
    // left out.
    state.SetIterationTime(t.cpu);
    wall += t.wall;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * book.text_bytes));
  // Wall seconds are summed over iterations; kAvgIterations divides by the count, so three runs of
  // 0.2 s report 200 ms.
  state.counters["wall_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
}

// Each size and kind: the script's baseline, then the TXT book and the EPUB
// book of the same text.
[[maybe_unused]] const bool kRealTextRegistered = [] {
  // Runs once as the program's statics are initialised and registers 2 sizes × 2 kinds × (one
  // baseline + two formats) = 12 benchmarks, such as
  // BM_GetBookChaptersRealText/changelogs/50MB/epub.
  const std::pair<const char*, Kind> kinds[] = {{"licences", Kind::licences}, {"changelogs", Kind::changelogs}};
  // 8MiB is 8,388,608 bytes, while 50MB is decimal: 50,000,000.
  const std::pair<const char*, size_t> sizes[] = {{"8MiB", size_t(8) << 20}, {"50MB", size_t(50'000'000)}};
  for (const auto& [size_name, bytes] : sizes)
    for (const auto& [kind_name, kind] : kinds) {
      std::string tag = std::string(kind_name) + "/" + size_name;
      benchmark::RegisterBenchmark(("BM_ChaptersScriptBaseline/" + tag).c_str(), BM_ChaptersScriptBaseline, kind,
                                   bytes)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      for (const char* format : {"txt", "epub"})
        benchmark::RegisterBenchmark(("BM_GetBookChaptersRealText/" + tag + "/" + format).c_str(),
                                     BM_GetBookChaptersRealText, kind, bytes, format)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

// ---- chapter audio ----

constexpr size_t kAudioBytes = 100u << 20;

const fs::path& audio_home() {
  // Built once: 100 MiB of bytes from a shift-and-xor generator, plus a timing file with an empty
  // word list.
  static fs::path home = [] {
    fs::path h = new_home("audio");
    std::string bytes(kAudioBytes, '\0');
    unsigned x = 2463534242u;
    for (auto& c : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    write_bytes(book_path(h) / "audiobook" / "book.mp3", bytes);
    write_bytes(book_path(h) / "audiobook" / "book.timing.json", "{\"words\":[]}");
    return h;
  }();
  return home;
}

// args is the whole argv, program name included; stdin is optional, stdout goes to /dev/null and
// errors are inherited. The result is the exit status, or -1 when the spawn fails or the child
// does not exit normally.
int run_and_wait(const char* exe, std::vector<std::string> args, const char* stdin_path, rusage* usage) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_path) posix_spawn_file_actions_addopen(&fa, 0, stdin_path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  // wait4 also collects the child's resource usage, which is copied out only when the caller asks
  // for it.
  if (usage) *usage = ru;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_GetBookAudio100MiB(benchmark::State& state) {
  use_home(audio_home());
  for (auto _ : state) {
    auto r = qv::reader::get_book_audio("A", "T", 0);
    if (!r || r->is_null()) state.SkipWithError("no audio");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAudioBytes));
}

void BM_GetBookAudioAnswerText100MiB(benchmark::State& state) {
  use_home(audio_home());
  for (auto _ : state) benchmark::DoNotOptimize(qv::bootstrap::envelope(qv::reader::get_book_audio("A", "T", 0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAudioBytes));
}

// coreutils reading and encoding the same file: base64 -w0 FILE > /dev/null.
void BM_CoreutilsBase64_100MiB(benchmark::State& state) {
  std::string file = (book_path(audio_home()) / "audiobook" / "book.mp3").string();
  for (auto _ : state)
    if (run_and_wait("/usr/bin/base64", {"base64", "-w0", file}, nullptr, nullptr) != 0) state.SkipWithError("base64");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAudioBytes));
}

// Peak resident memory of a fresh process that runs the command (and, for
// "answer", also builds the answer's text), net of an idle one. The child
// reads its own VmHWM: rusage would also count the spawning process, whose
// memory the child shares until it executes.
long child_peak_kib(const char* mode) {
  fs::path out = audio_home() / ("peak-" + std::string(mode));
  ::setenv(kChildVar, mode, 1);
  ::setenv("QV_READER_BENCH_PEAK_FILE", out.c_str(), 1);
  use_home(audio_home());
  // Re-runs this same program through /proc/self/exe, filtered down to BM_ReaderAudioChild, which
  // reads its mode from kChildVar.
  int rc = run_and_wait("/proc/self/exe", {"quirevale-bench", "--benchmark_filter=^BM_ReaderAudioChild/"}, nullptr, nullptr);
  ::unsetenv(kChildVar);
  // A nonzero exit, as when the command fails in the child, gives -1.
  if (rc != 0) return -1;
  std::ifstream in(out);
  long kib = -1;
  in >> kib;
  return kib;
}

void BM_GetBookAudioPeakMemory(benchmark::State& state) {
  long idle = 0, command = 0, answer = 0;
  // Each iteration starts three fresh processes, so every figure comes from a clean process.
  for (auto _ : state) {
    idle = child_peak_kib("idle");
    command = child_peak_kib("command");
    answer = child_peak_kib("answer");
  }
  if (idle < 0 || command < 0 || answer < 0) state.SkipWithError("child failed");
  const double file_mib = static_cast<double>(kAudioBytes) / (1 << 20);
  state.counters["idle_MiB"] = idle / 1024.0;
  state.counters["command_MiB"] = command / 1024.0;
  state.counters["answer_MiB"] = answer / 1024.0;
  // Growth over the idle process per MiB of file: idle 10 MiB and command 310 MiB give (310 − 10)
  // / 100 = 3.0.
  state.counters["command_x_file"] = (command - idle) / 1024.0 / file_mib;
  state.counters["answer_x_file"] = (answer - idle) / 1024.0 / file_mib;
}

BENCHMARK(BM_GetBookAudio100MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBookAudioAnswerText100MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreutilsBase64_100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetBookAudioPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long own_peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The child side of the memory figure; in an ordinary run it does nothing.
void BM_ReaderAudioChild(benchmark::State& state) {
  const char* mode = std::getenv(kChildVar);
  // The loop is left empty: the framework requires it to run, and the work happens after it.
  for (auto _ : state) {
  }
  if (!mode) return;
  int rc = 0;
  if (std::strcmp(mode, "command") == 0) {
    auto r = qv::reader::get_book_audio("A", "T", 0);
    rc = r && !r->is_null() ? 0 : 1;
  } else if (std::strcmp(mode, "answer") == 0) {
    std::string text = qv::bootstrap::envelope(qv::reader::get_book_audio("A", "T", 0));
    // In the child, stdout is /dev/null, so this write only forces the full text to be used; a
    // short write exits with 1.
    rc = ::write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  }
  // "idle" mode matches neither branch and records a process that did nothing; _Exit then ends at
  // once, skipping static destructors and the framework's report.
  if (const char* file = std::getenv("QV_READER_BENCH_PEAK_FILE")) std::ofstream(file) << own_peak_kib() << "\n";
  std::_Exit(rc);
}

BENCHMARK(BM_ReaderAudioChild)->Iterations(1);

// ---- book text ----

constexpr size_t kTextBytes = 8u << 20;

const fs::path& text_home() {
  static fs::path home = [] {
    fs::path h = new_home("text");
    std::string text;
    static const std::string line = "It was a bright cold day in April, and the clocks were striking thirteen \xE2\x80\x94 caf\xC3\xA9.\n";
    while (text.size() + line.size() <= kTextBytes) text += line;
    write_bytes(book_path(h) / "book.txt", text);
    write_bytes(book_path(h) / "manifest.json", "{\"title\":\"Big\",\"author\":\"Writer\"}");
    return h;
  }();
  return home;
}

void BM_ReadBookText8MiB(benchmark::State& state) {
  auto root = text_home() / "Quirevale Library";
  for (auto _ : state) {
    // read_book_text_blocking takes the library root directly, so HOME is not set here.
    auto r = qv::reader::read_book_text_blocking(root, "A", "T");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_ReadBookTextAnswerText8MiB(benchmark::State& state) {
  auto root = text_home() / "Quirevale Library";
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::bootstrap::envelope(qv::reader::read_book_text_blocking(root, "A", "T")));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_Sha256sum8MiB(benchmark::State& state) {
  std::string file = (book_path(text_home()) / "book.txt").string();
  for (auto _ : state)
    if (run_and_wait("/usr/bin/sha256sum", {"sha256sum", file}, nullptr, nullptr) != 0) state.SkipWithError("sha256sum");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

BENCHMARK(BM_ReadBookText8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBookTextAnswerText8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sum8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- reading state ----

const fs::path& state_home(int books) {
  static std::map<int, fs::path> cache;
  if (auto it = cache.find(books); it != cache.end()) return it->second;
  fs::path home = new_home("state");
  qv::reader::ReadingStates states;
  for (int i = 0; i < books; ++i) {
    qv::reader::ReadingState s;
    s.chapter = static_cast<std::uint64_t>(i % 40);
    s.word_index = static_cast<std::uint64_t>(i * 37);
    s.mode = "page";
    // Each book's revision comes from its own index, so no two books share one.
    s.revision = qv::reader::text_revision(std::to_string(i));
    s.updated_at = 1700000000000ull + static_cast<std::uint64_t>(i);
    s.audio_ms = static_cast<std::uint64_t>(i) * 1000u;
    // Ten books per author: i = 31 gives "Author 3/Title 31", the key that BM_SaveReadingState
    // saves.
    states["Author " + std::to_string(i / 10) + "/Title " + std::to_string(i)] = s;
  }
  // The file sits under .config, where use_home points XDG_CONFIG_HOME.
  write_bytes(home / ".config" / "com.quirevale.app" / "reading-state.json", qv::reader::serialize_reading_states(states));
  return cache.emplace(books, home).first->second;
}

void BM_SaveReadingState(benchmark::State& state) {
  const auto books = static_cast<int>(state.range(0));
  use_home(state_home(books));
  qv::reader::SaveReadingStateArgs args;
  // "Author 3/Title 31" is present for every size registered, since each holds more than 32 books.
  args.author_dir = "Author 3";
  args.title_dir = "Title 31";
  args.mode = "speed";
  std::uint64_t stamp = 1800000000000ull;
  for (auto _ : state) {
    // word_index and updated_at change on every save, so no save repeats the one before it.
    args.word_index = stamp & 0xFFFF;
    args.updated_at = ++stamp;
    auto r = qv::reader::save_reading_state(args);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // Fitting against the stored book count shows how a single save grows with the number of books
  // in the file.
  state.SetComplexityN(books);
}

// The same work without the write to disk: parse the file and serialise the map.
void BM_ReadingStateParseAndSerialize(benchmark::State& state) {
  const auto books = static_cast<int>(state.range(0));
  auto file = state_home(books) / ".config" / "com.quirevale.app" / "reading-state.json";
  for (auto _ : state) {
    // Times the same file through parse and serialise alone, for comparison with the full save.
    auto loaded = qv::reader::parse_reading_states(file);
    benchmark::DoNotOptimize(qv::reader::serialize_reading_states(loaded.states));
  }
  state.SetComplexityN(books);
}

BENCHMARK(BM_SaveReadingState)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadingStateParseAndSerialize)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
