// Large answers in real WebKitGTK: through the web process extension they
// reach the page byte-equal to today's JSON path, a file cut short after its
// check gives the command's error, and a page that moved on gets nothing.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "base/json.hpp"
#include "child.hpp"
#include "library/commands.hpp"
#include "reader/commands.hpp"
#include "shell/bootstrap.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::map<std::string, Json> run_page(const TempHome& home, const std::string& page, std::vector<std::string> extra = {},
                                     std::vector<std::string> prefix = {}) {
  auto run = run_harness(home, page, std::move(extra), {.prefix = std::move(prefix), .limit = 180s});
  EXPECT_EQ(run.exit_code, 0) << page << "\n" << run.failure();
  return run.reports;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string text_of(size_t n) {
  // Two-, three- and four-byte UTF-8 (a pair of UTF-16 units) among ASCII.
  const std::string para = "Chapter words \"quoted\", tabs\tand ü, 中文, \U0001D11E, \u2028 and a \x01 control.\n\n";
  std::string s;
  while (s.size() < n) s += para;
  return s;
}

// What the page's digest of JSON.stringify(value) is for a core answer.
Json digest(const JsonResult& r) {
  if (!r) return Json{{"err", r.error()}};
  std::string text = r->dump(-1, ' ', false, Json::error_handler_t::replace);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : md) hex += {kHex[b >> 4], kHex[b & 15]};
  // JSON.stringify's length counts UTF-16 code units.
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return Json{{"sha256", hex}, {"length", units}};
}

class LargeAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path book = home.path() / "Quirevale Library" / "A" / "T";
    // Above the size after which the extension collects the page's heap, so
    // the answers asked again and kept together follow a collection.
    write(book / "audiobook" / "chapter-01.mp3", noise(9 << 20, 1));
    write(book / "audiobook" / "chapter-01.timing.json", "{\"words\":[{\"w\":0,\"start\":0,\"end\":0.5}],\"n\":\"ü\u2028\\\"\"}");
    write(book / "audiobook" / "chapter-02.mp3", noise((1 << 20) + 1, 2));
    write(book / "audiobook" / "chapter-03.mp3", noise(1000, 3));
    write(book / "cover.jpg", "\xFF\xD8\xFF\xE0" + noise(1 << 20, 4));
    // Large enough that the chapters' envelope is written in parts.
    write(book / "book.txt", text_of(5 << 20));
    // A list past the envelope threshold, written as text by the command.
    for (int i = 0; i < 1500; ++i)
      write(home.path() / "Quirevale Library" / "L" / ("b" + std::to_string(i)) / "manifest.json",
            "{\"title\":\"T\\u00fc \\\"" + std::to_string(i % 97) + "\\\" \\u2028\",\"status\":\"backed-up\"}");
    truncated = (book / "audiobook" / "chapter-04.mp3").string();
    expected = expected_answers();
  }

  // The core's own answers, the JSON path, for the same files.
  Json expected_answers() {
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
    Json e = {
        {"audio-sidecar", digest(reader::get_book_audio("A", "T", 0))},
        {"audio-plain", digest(reader::get_book_audio("A", "T", 1))},
        {"audio-small", digest(reader::get_book_audio("A", "T", 2))},
        {"audio-again", digest(reader::get_book_audio("A", "T", 0))},
        {"cover", digest(library::get_book_cover("A", "T"))},
        {"text", digest(reader::read_book_text("A", "T"))},
        {"chapters", digest(reader::get_book_chapters("A", "T"))},
        {"no-audio", digest(reader::get_book_audio("A", "None", std::nullopt))},
        {"list", digest(Json::parse(library::list_books().text))},
    };
    e["together"] = {e["audio-sidecar"], e["audio-plain"]};
    e["shapes"] = "same";
    e["envelopes-together"] = {e["chapters"], "same"};
    if (old) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
    return e;
  }

  std::map<std::string, Json> run_answers(std::vector<std::string> extra, std::vector<std::string> before = {}) {
    write(truncated, noise(2 << 20, 5));
    return run_page(home, "answers.html?truncate=" + truncated, std::move(extra), std::move(before));
  }

  TempHome home;
  std::string truncated;
  Json expected;
};

Json statuses(const Json& sent) {
  std::map<std::string, int> count;
  for (const auto& s : sent) ++count[s.value("kind", "") + " " + s.value("status", "")];
  Json out = Json::object();
  for (const auto& [k, n] : count) out[k] = n;
  return out;
}

TEST_F(LargeAnswers, ReachThePageByteEqualWithAndWithoutTheExtension) {
  const Json changed = {{"err", "Could not read audio: the file changed while it was read"}};
  const struct {
    const char* mode;
    std::vector<std::string> args;
    Json sent;
  } modes[] = {
      // Six files and six envelopes staged, the cut file refused; the small
      // audio, the missing one and the error stay in the reply.
      {"extension", {}, {{"envelope ready", 6}, {"file read-failed", 1}, {"file ready", 6}}},
      {"plain", {"--plain"}, Json::object()},
  };
  for (const auto& m : modes) {
    auto reports = run_answers(m.args);
    EXPECT_FALSE(reports.count("page-error")) << m.mode << ": " << reports["page-error"];
    ASSERT_TRUE(reports.count("answers")) << m.mode;
    for (const auto& [name, value] : expected.items())
      EXPECT_EQ(reports["answers"][name], value) << m.mode << " " << name;
    EXPECT_EQ(reports["truncated"], changed) << m.mode;
    EXPECT_EQ(statuses(reports["sent"]), m.sent) << m.mode << ": " << reports["sent"].dump();
  }
}

TEST_F(LargeAnswers, APageThatMovedOnGetsNothing) {
  for (const std::string to : {"quirevale://localhost/late.html", "https://remote.invalid/"}) {
    auto reports = run_page(home, "late.html?to=" + to);
    EXPECT_EQ(reports["late"], (Json{{"status", "dropped"}, {"grant", "undefined"}, {"uri", to}})) << to;
  }
}

// The extension folder is mounted into the web process sandbox. A session
// bus of its own: the sandbox proxies the accessibility bus, which an earlier
// run on the same display may have left pointing into a HOME that is gone.
TEST_F(LargeAnswers, ArriveFromASandboxedWebProcess) {
  auto reports = run_answers({"--sandbox"}, {"dbus-run-session", "--"});
  ASSERT_TRUE(reports.count("answers")) << reports["page-error"];
  EXPECT_EQ(reports["answers"]["audio-sidecar"], expected["audio-sidecar"]);
  EXPECT_EQ(reports["answers"]["text"], expected["text"]);
  EXPECT_EQ(statuses(reports["sent"])["file ready"], 6) << reports["sent"].dump();
}

std::string read_all(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "fstat failed";
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != st.st_size) return "pread failed";
  return bytes;
}

// What the extension reads: the shape and a NUL, the long strings, then each
// array joined at its separator, wherever the pieces written on several
// threads cut. The kept buffer goes to one answer at a time: one sealed while
// another holds it gets a buffer of its own, and the kept one serves again
// once given back.
TEST(SealedEnvelope, HoldsTheSplitAnswerAndLendsTheKeptBufferToOneAnswerAtATime) {
  auto lines = [](size_t n, const std::string& tail) {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i)
      out.push_back("Line " + std::to_string(i) + " ü中 \"q\" words " + tail + std::string(i % 90, 'w'));
    return out;
  };
  const Json large = Json::array({{{"title", "One"}, {"paragraphs", lines(70000, "a")}},
                                  {{"title", std::string(9000, 't')}, {"paragraphs", lines(30000, "b\x1f")}}});
  const Json small = Json{{"p", lines(2000, "c")}, {"n", 1}};
  auto expected = [](const bootstrap::SplitEnvelope& split) {
    std::string bytes = split.shape + '\0';
    for (const auto& s : split.strings) bytes += s;
    for (const auto& list : split.lists) {
      for (const auto& item : list.items) bytes += item.get<std::string>() + list.separator;
      bytes.pop_back();
    }
    return bytes;
  };
  auto large_split = bootstrap::split_envelope(large);
  auto small_split = bootstrap::split_envelope(small);
  ASSERT_EQ(large_split.strings.size(), 1u);
  ASSERT_EQ(large_split.lists.size(), 2u);
  const std::string large_bytes = expected(large_split), small_bytes = expected(small_split);
  ASSERT_GT(large_split.lists[0].bytes, size_t(4) << 20);  // cut into pieces

  auto first = shell::seal_envelope(large_split);
  ASSERT_TRUE(first->ok());
  const int kept = first->fd();
  EXPECT_EQ(read_all(kept).substr(0, large_bytes.size()), large_bytes);
  // Nothing else may change it: no writes through the file, no size change.
  EXPECT_EQ(::pwrite(kept, "x", 1, 0), -1);
  EXPECT_NE(::ftruncate(kept, 1), 0);

  auto second = shell::seal_envelope(small_split);
  ASSERT_TRUE(second->ok());
  EXPECT_NE(second->fd(), kept);
  EXPECT_EQ(read_all(second->fd()), small_bytes);
  EXPECT_EQ(read_all(kept).substr(0, large_bytes.size()), large_bytes);

  first.reset();
  second.reset();
  auto third = shell::seal_envelope(small_split);
  ASSERT_TRUE(third->ok());
  EXPECT_EQ(third->fd(), kept);
  EXPECT_EQ(read_all(kept).substr(0, small_bytes.size()), small_bytes);
}

}  // namespace
}  // namespace qv::e2e
