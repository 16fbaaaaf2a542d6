/*
 * Writes a Json value as compact JSON text, escaping strings as the library does with ensure_ascii
 * off. Null, booleans, integers, arrays, objects and well-formed UTF-8 strings are written here.
 * Anything else, and any string that is not well-formed UTF-8, goes to the library's own
 * serializer. Strings are scanned eight bytes at a time and copied in runs between the bytes that
 * need escapes. json_depth_within is a separate cheap bound on nesting in raw text.
 */
#include "base/json.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace qv {
namespace {

// The library's writer, for what is rare in answers: floating-point numbers
// (its shortest round-trip form), binary values and strings that are not
// UTF-8 (its own replacement rules).
void append_by_library(std::string& out, const Json& v) {
  // The indent character is a space but no indent is asked for, and bad UTF-8 is replaced rather
  // than thrown.
  nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                       Json::error_handler_t::replace);
  // pretty_print and ensure_ascii are off with indent 0, which gives the compact form.
  s.dump(v, false, false, 0);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether one of eight bytes needs a look of its own: a byte past ASCII, a
// control character, a quotation mark or a backslash.
bool needs_look(std::uint64_t w) {
  // Each test sets a byte's top bit where that byte matches: below 0x20 here, then the quote and
  // the backslash through the zero-byte test on the XOR. The byte-by-byte path below decides each
  // byte, so this only has to flag every word that holds such a byte.
  std::uint64_t control = (w - kOnes * 0x20) & ~w;
  std::uint64_t quote = w ^ (kOnes * '"');
  quote = (quote - kOnes) & ~quote;
  std::uint64_t backslash = w ^ (kOnes * '\\');
  backslash = (backslash - kOnes) & ~backslash;
  // w itself brings the top bit of any byte past ASCII.
  return ((control | quote | backslash | w) & kHighs) != 0;
}

// The string's content as the library escapes it with ensure_ascii off, or
// false, with out unspecified, when it is not well-formed UTF-8.
bool append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* p = begin;
  // run marks the first byte not yet copied. Plain bytes are passed over and copied in one append
  // when an escape or the end comes.
  const char* run = begin;
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (needs_look(w)) break;
      p += 8;
    }
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // A multi-byte sequence is checked and kept as it is. Length 0 means malformed.
      size_t len = utf8_sequence_length(s, static_cast<size_t>(p - begin));
      if (len == 0) return false;
      p += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(run, static_cast<size_t>(p - run));
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    size_t n = 2;
    switch (c) {
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      default:
        esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = kHex[c >> 4], esc[5] = kHex[c & 15];
        n = 6;
    }
    out.append(esc, n);
    run = ++p;
  }
  out.append(run, static_cast<size_t>(p - run));
  return true;
}

void append_string(std::string& out, std::string_view s) {
  const size_t mark = out.size();
  out.push_back('"');
  if (append_escaped(out, s)) {
    out.push_back('"');
    return;
  }
  // Drops the opening quote and the partial content, so the library writes the whole string under
  // its replacement rules.
  out.resize(mark);
  append_by_library(out, Json(std::string(s)));
}

template <class Int>
void append_integer(std::string& out, Int v) {
  // 24 bytes hold the longest 64-bit integer: 20 digits, or 19 digits plus a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

void append_json_text(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out.append("null"); return;
    case Json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer: return append_integer(out, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return append_integer(out, v.get<std::uint64_t>());
    case Json::value_t::string: return append_string(out, v.get_ref<const std::string&>());
    case Json::value_t::array: {
      const auto& items = v.get_ref<const Json::array_t&>();
      out.push_back('[');
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        append_json_text(out, items[i]);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& members = v.get_ref<const Json::object_t&>();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_json_text(out, value);
      }
      out.push_back('}');
      return;
    }
    // Floating-point and binary values take the library's form.
    default: return append_by_library(out, v);
  }
}

void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }

// Counts brackets outside strings and answers false as soon as the open depth passes limit. It
// does not otherwise check the text, e.g. with limit 2, [[[ fails at the third bracket.
bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // A stray closer never takes the depth below zero.
      if (depth > 0) --depth;
    }
  }
  return true;
}

}  // namespace qv
