#include "reader/chapters.hpp"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/paths.hpp"
#include "library/scan.hpp"
#include "library/text.hpp"
#include "reader/commands.hpp"
#include "reader/text.hpp"

namespace qv::reader {
namespace {

constexpr std::uint64_t kNoKey = std::numeric_limits<std::uint64_t>::max();
constexpr size_t kLocalHeaderSize = 30;
// The longest entity name is 11 bytes, so ";" lies at most 12 bytes on.
constexpr size_t kEntityReach = 12;

std::uint32_t le16(std::string_view b, std::uint64_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint64_t le32(std::string_view b, std::uint64_t at) { return le16(b, at) | std::uint64_t(le16(b, at + 2)) << 16; }

struct Entry {
  std::string name;
  std::string_view data;
};

// Only stored entries whose names mark them as chapter documents are kept.
// No character outside ASCII lower-cases to a letter of "epub/ch" or ".xhtml",
// so folding ASCII alone decides the same as full lower-casing.
bool is_chapter_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "epub/ch";
  if (name.size() < kPrefix.size()) return false;
  return equals_ascii_ci(name.substr(0, kPrefix.size()), kPrefix) && ends_with_ascii_ci(name, ".xhtml");
}

std::vector<Entry> chapter_entries(std::string_view bytes) {
  std::vector<Entry> out;
  const std::uint64_t size = bytes.size();
  std::uint64_t offset = 0;
  while (offset <= size && size - offset >= kLocalHeaderSize &&
         std::memcmp(bytes.data() + offset, "PK\x03\x04", 4) == 0) {
    std::uint64_t method = le16(bytes, offset + 8);
    std::uint64_t compressed = le32(bytes, offset + 18);
    std::uint64_t name_len = le16(bytes, offset + 26);
    std::uint64_t extra_len = le16(bytes, offset + 28);
    std::uint64_t name_end = offset + kLocalHeaderSize + name_len;
    if (name_end > size) break;
    std::uint64_t data_start = name_end + extra_len;
    std::uint64_t data_end = data_start + compressed;
    if (method == 0 && data_end <= size) {
      std::string name = library::utf8_lossy(bytes.substr(offset + kLocalHeaderSize, name_len));
      if (is_chapter_name(name)) out.push_back({std::move(name), bytes.substr(data_start, compressed)});
    }
    offset = data_end;
  }
  return out;
}

bool parse_number(std::string_view digits, unsigned base, std::uint32_t& value) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
    else return false;
    v = v * base + d;
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Appends the replacement of "&name;", or false to keep the text as written.
bool decode_entity(std::string_view name, std::string& out) {
  if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name == "amp") out += '&';
  else if (name == "quot") out += '"';
  else if (name == "apos") out += '\'';
  else if (name == "nbsp") out += ' ';
  else if (!name.empty() && name[0] == '#') {
    bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
    std::uint32_t code;
    if (!parse_number(name.substr(hex ? 2 : 1), hex ? 16 : 10, code)) return false;
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    library::append_utf8(out, code);
  } else {
    return false;
  }
  return true;
}

// The next "<" and the next ">" are each found once with memchr and kept
// until passed, so the scan stays linear without testing every byte twice.
std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const char* base = s.data();
  const size_t n = s.size();
  auto next = [&](char c, size_t from) -> size_t {
    if (from >= n) return n;
    const void* hit = std::memchr(base + from, c, n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - base) : n;
  };
  size_t lt = next('<', 0), gt = next('>', 0);
  size_t i = 0;
  while (i < n) {
    if (lt < i) lt = next('<', i);
    if (gt < i) gt = next('>', i);
    size_t mark = lt < gt ? lt : gt;
    out.append(base + i, mark - i);
    if (mark == n) break;
    if (mark == gt) {  // a ">" that closes nothing is dropped
      i = gt + 1;
      continue;
    }
    // Inside a tag up to the next ">"; an unclosed tag drops the rest.
    if (gt < lt) gt = next('>', lt);
    if (gt == n) break;
    i = gt + 1;
  }
  return out;
}

std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    // A bounded look-ahead keeps a text full of bare "&" linear.
    std::string_view window = s.substr(amp + 1, kEntityReach);
    size_t semi = window.find(';');
    if (semi == std::string_view::npos) {
      out += '&';
      i = amp + 1;
      continue;
    }
    std::string_view name = window.substr(0, semi);
    if (!decode_entity(name, out)) out.append(s.substr(amp, semi + 2));
    i = amp + semi + 2;
  }
  return out;
}

// Every needle of the chapter reader starts with "<", which folding leaves
// alone: each "<" found by memchr is compared on, ASCII letters folded.
// needle is lower case.
size_t find_tag(std::string_view doc, std::string_view needle, size_t from) {
  const char* base = doc.data();
  const size_t n = doc.size();
  while (from < n) {
    const void* hit = std::memchr(base + from, '<', n - from);
    if (!hit) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (n - at >= needle.size() && equals_ascii_ci(doc.substr(at, needle.size()), needle)) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool opens_paragraph(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; }

ChapterRecord chapter_from(std::string_view bytes, std::uint64_t index) {
  ChapterRecord rec;
  rec.index = index;
  // Most documents are valid UTF-8 already and are read in place.
  std::string repaired;
  std::string_view doc = bytes;
  if (!is_valid_utf8(bytes)) {
    repaired = library::utf8_lossy(bytes);
    doc = repaired;
  }
  constexpr auto npos = std::string_view::npos;

  size_t h1 = find_tag(doc, "<h1", 0);
  if (h1 != npos) {
    size_t gt = doc.find('>', h1);
    if (gt != npos) {
      size_t end = find_tag(doc, "</h1>", gt + 1);
      if (end == npos) end = doc.size();
      rec.title = clean_html_text(doc.substr(gt + 1, end - gt - 1));
    }
  }
  if (rec.title.empty()) rec.title = "Chapter " + std::to_string(index + 1);

  size_t pos = 0;
  for (;;) {
    size_t open = find_tag(doc, "<p", pos);
    if (open == npos) break;
    if (open + 2 >= doc.size() || !opens_paragraph(doc[open + 2])) {
      pos = open + 2;
      continue;
    }
    size_t gt = doc.find('>', open);
    if (gt == npos) break;
    size_t close = find_tag(doc, "</p>", gt + 1);
    size_t end = close == npos ? doc.size() : close;
    std::string text = clean_html_text(doc.substr(gt + 1, end - gt - 1));
    if (!text.empty()) rec.paragraphs.push_back(std::move(text));
    if (close == npos) break;
    pos = close + 4;
  }
  return rec;
}

}  // namespace

std::optional<size_t> find_ignore_ascii_case(std::string_view haystack, std::string_view needle) {
  std::string lower = ascii_lower(haystack), folded = ascii_lower(needle);
  const void* hit = ::memmem(lower.data(), lower.size(), folded.data(), folded.size());
  if (!hit) return std::nullopt;
  return static_cast<size_t>(static_cast<const char*>(hit) - lower.data());
}

std::uint64_t chapter_sort_key(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string_view head = first_chars(last, 2);
  if (head.size() == last.size()) return kNoKey;  // fewer than three characters
  std::string_view rest = last.substr(head.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return kNoKey;
  std::uint64_t key = 0;
  for (size_t i = 0; i < digits; ++i) {
    std::uint64_t d = static_cast<std::uint64_t>(rest[i] - '0');
    if (key > (kNoKey - d) / 10) return kNoKey;
    key = key * 10 + d;
  }
  return key;
}

std::string clean_html_text(std::string_view markup) {
  return collapse_white_space(decode_entities(strip_tags(markup)));
}

ChapterList extract_epub_chapters(std::string_view bytes) {
  auto entries = chapter_entries(bytes);
  std::vector<std::pair<std::uint64_t, const Entry*>> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.emplace_back(chapter_sort_key(e.name), &e);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ChapterList out;
  out.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) out.push_back(chapter_from(order[i].second->data, i));
  return out;
}

// One pass over the text, with each paragraph built in one scratch buffer:
// lines and blank lines are told apart as the bytes go by, and the runs of
// words with single spaces between them, most of the text, are copied whole.
ChapterList split_txt_chapters(std::string_view text) {
  ChapterRecord rec;
  rec.title = "Chapter 1";
  std::string pending;
  bool gap = false;             // white space since the paragraph's last word
  bool line_has_word = false;   // the current line is not blank
  auto close_paragraph = [&] {
    if (pending.empty()) return;
    rec.paragraphs.emplace_back(pending);
    pending.clear();
  };
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = base + text.size();
  const auto* p = base;
  while (p < end) {
    const unsigned char kind = kTextByte[*p];
    if (kind == kLineBreakByte) {
      // CR LF, a lone CR and LF each end a line, so CR LF never makes a blank line.
      if (!line_has_word) close_paragraph();
      line_has_word = false;
      gap = true;
      p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
      continue;
    }
    if (kind == kSpaceByte) {
      gap = true;
      ++p;
      continue;
    }
    const auto* word = p;
    if (kind == kMaybeSpaceByte) {
      if (take_maybe_space(text, p)) {
        gap = true;
        continue;
      }
    } else {
      ++p;
    }
    p = skip_words(p, end);
    if (gap && !pending.empty()) pending += ' ';
    pending.append(reinterpret_cast<const char*>(word), static_cast<size_t>(p - word));
    gap = false;
    line_has_word = true;
  }
  close_paragraph();
  ChapterList out;
  if (!rec.paragraphs.empty()) out.push_back(std::move(rec));
  return out;
}

namespace {

// The reason in "Could not read book.epub: {}": a file over the bound is
// refused before a byte of it is read.
std::string read_reason(int err) {
  if (err == EFBIG) return "the file is larger than " + std::to_string(fsio::kBookTextLimit >> 20) + " MiB";
  return library::reason(err);
}

}  // namespace

Result<ChapterList> load_book_chapters(const std::filesystem::path& book_dir) {
  auto epub = book_dir / "book.epub";
  if (library::is_regular(epub)) {
    auto r = fsio::read_file(epub, fsio::kBookTextLimit);
    if (r.err) return fail("Could not read book.epub: " + read_reason(r.err));
    auto chapters = extract_epub_chapters(r.bytes);
    if (!chapters.empty()) return chapters;
  }
  auto txt = book_dir / "book.txt";
  if (library::is_regular(txt)) {
    auto r = fsio::read_file(txt, fsio::kBookTextLimit);
    if (r.err) return fail("Could not read book.txt: " + read_reason(r.err));
    if (!is_valid_utf8(r.bytes)) return fail("Could not read book.txt: the file is not valid UTF-8 text");
    auto chapters = split_txt_chapters(r.bytes);
    if (!chapters.empty()) return chapters;
  }
  return fail(std::string(kNoReadableBook));
}

Json chapters_json(ChapterList chapters) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(chapters.size());
  for (auto& c : chapters) {
    Json paragraphs = Json::array();
    auto& list = paragraphs.get_ref<Json::array_t&>();
    list.reserve(c.paragraphs.size());
    for (auto& p : c.paragraphs) list.emplace_back(std::move(p));
    Json j = Json::object();
    j["index"] = c.index;
    j["title"] = std::move(c.title);
    j["paragraphs"] = std::move(paragraphs);
    out.push_back(std::move(j));
  }
  return out;
}

JsonResult get_book_chapters(const std::string& author_dir, const std::string& title_dir) {
  auto book = library::resolve_book_dir(author_dir, title_dir);
  if (!book) return std::move(book).take_error();
  auto chapters = load_book_chapters(*book);
  if (!chapters) return std::move(chapters).take_error();
  return chapters_json(std::move(*chapters));
}

}  // namespace qv::reader
