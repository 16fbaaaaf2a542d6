/*
 * Converts a cloud session between its record and JSON text. The strict reader takes either an
 * object with exactly the five named fields, each given once and in any order, or an array of five
 * values in the fields' order. In both forms expiresAt is an unsigned integer and the other fields
 * are strings. Each refusal returns an error naming what was found. The writer builds an ordered
 * object in the same field order and passes it to the shared JSON text writer.
 */
#include "cloud/session.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "base/utf8.hpp"
#include "library/text.hpp"

namespace qv::cloud {
namespace {

// kFields sets the array form's element order and the index that field() uses to pick a slot;
// kExpiresAt marks the only numeric field.
constexpr std::array<std::string_view, 5> kFields = {"idToken", "refreshToken", "expiresAt", "email", "localId"};
constexpr int kExpiresAt = 2;

// A strict reader for the one record; errors name what was found.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  Result<CloudSession> session() {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value");
    // A top-level value that is neither an object nor an array fails with its kind, e.g. 5 gives
    // "invalid type: integer `5`, expected struct CloudSession".
    Result<CloudSession> r = peek() == '{' ? object() : peek() == '[' ? array() : Result<CloudSession>(fail(invalid_type("struct CloudSession")));
    if (!r) return r;
    skip_space();
    if (!at_end()) return fail("trailing characters");
    return r;
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return at_end() ? '\0' : t_[i_]; }
  void skip_space() {
    while (!at_end() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    skip_space();
    if (peek() != c) return false;
    ++i_;
    return true;
  }

  // What the value at the cursor is, for "invalid type" reasons.
  std::string found() {
    skip_space();
    char c = peek();
    if (c == '"') {
      std::size_t save = i_;
      auto s = string();
      i_ = save;
      return s ? "string " + Json(*s).dump() : "string";
    }
    if (c == '{') return "map";
    if (c == '[') return "sequence";
    if (t_.substr(i_, 4) == "true") return "boolean `true`";
    if (t_.substr(i_, 5) == "false") return "boolean `false`";
    if (t_.substr(i_, 4) == "null") return "null";
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i_;
      while (end < t_.size() && std::string_view("+-.eE0123456789").find(t_[end]) != std::string_view::npos) ++end;
      std::string_view number = t_.substr(i_, end - i_);
      bool integral = number.find_first_of(".eE") == std::string_view::npos;
      return std::string(integral ? "integer `" : "floating point `") + std::string(number) + "`";
    }
    return "unexpected value";
  }
  std::string invalid_type(std::string_view expected) {
    return "invalid type: " + found() + ", expected " + std::string(expected);
  }

  Result<std::string> string() {
    if (!take('"')) return fail(invalid_type("a string"));
    std::string out;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      // Raw bytes below 0x20 are refused. Other unescaped bytes must form a well-formed UTF-8
      // sequence, which is copied whole.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        std::size_t n = utf8_sequence_length(t_, i_);
        if (n == 0) return fail("invalid unicode code point");
        out.append(t_.substr(i_, n));
        i_ += n;
        continue;
      }
      ++i_;
      if (at_end()) return fail("EOF while parsing a string");
      char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::move(hi).take_error();
          std::uint32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (t_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            i_ += 2;
            auto lo = hex4();
            if (!lo) return std::move(lo).take_error();
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          library::append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  Result<std::uint32_t> hex4() {
    if (i_ + 4 > t_.size()) return fail("EOF while parsing a string");
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(t_.data() + i_, t_.data() + i_ + 4, v, 16);
    // Exactly four hex digits are required: a shorter run leaves p before the end, so 12g4 is an
    // invalid escape.
    if (ec != std::errc() || p != t_.data() + i_ + 4) return fail("invalid escape");
    i_ += 4;
    return v;
  }

  // A plain decimal integer from 0 to 2^64 - 1: no sign, fraction or exponent.
  Result<std::uint64_t> count() {
    skip_space();
    std::size_t start = i_;
    while (!at_end() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    std::string_view digits = t_.substr(start, i_ - start);
    bool more = !at_end() && std::string_view(".eE").find(t_[i_]) != std::string_view::npos;
    // With no digits, or with a fraction or exponent after them, the cursor returns to the value's
    // start so the message describes all of it. So -5 is an invalid value, while 1.5 or true is an
    // invalid type.
    if (digits.empty() || more) {
      i_ = start;
      std::string what = found();
      if (what.rfind("integer `-", 0) == 0) return fail("invalid value: " + what + ", expected u64");
      return fail("invalid type: " + what + ", expected u64");
    }
    // A leading zero before more digits is refused: 007 fails and 0 passes.
    if (digits.size() > 1 && digits[0] == '0') return fail("invalid number");
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Only overflow can fail here, since every byte is a decimal digit; 18446744073709551616 is
    // one past the range.
    if (ec != std::errc()) return fail("invalid value: integer `" + std::string(digits) + "`, expected u64");
    return v;
  }

  Result<void> field(CloudSession& s, int index) {
    if (index == kExpiresAt) {
      auto n = count();
      if (!n) return std::move(n).take_error();
      s.expiresAt = *n;
      return {};
    }
    auto str = string();
    if (!str) return std::move(str).take_error();
    // Index 2 never reaches this line, so its null slot is never written. The index must lie in 0
    // to 4.
    std::string* slots[] = {&s.idToken, &s.refreshToken, nullptr, &s.email, &s.localId};
    *slots[index] = std::move(*str);
    return {};
  }

  Result<CloudSession> object() {
    // The caller has already seen the opening brace, so the result of take needs no check.
    take('{');
    CloudSession s;
    std::array<bool, 5> seen{};
    if (!take('}')) {
      do {
        skip_space();
        if (peek() != '"') return fail(at_end() ? "EOF while parsing an object" : "key must be a string");
        auto key = string();
        if (!key) return std::move(key).take_error();
        if (!take(':')) return fail("expected `:`");
        int index = -1;
        for (int k = 0; k < 5; ++k)
          if (*key == kFields[k]) index = k;
        if (index < 0)
          return fail("unknown field `" + *key +
                      "`, expected one of `idToken`, `refreshToken`, `expiresAt`, `email`, `localId`");
        // A repeated key is refused rather than overwritten, so each field is set at most once.
        if (seen[index]) return fail("duplicate field `" + *key + "`");
        if (auto r = field(s, index); !r) return std::move(r).take_error();
        seen[index] = true;
      } while (take(','));
      if (!take('}')) return fail(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
    // Checked in field order, so {} reports `idToken` as missing first.
    for (int k = 0; k < 5; ++k)
      if (!seen[k]) return fail("missing field `" + std::string(kFields[k]) + "`");
    return s;
  }

  Result<CloudSession> array() {
    take('[');
    CloudSession s;
    int n = 0;
    if (!take(']')) {
      do {
        // A sixth element is refused before it is read.
        if (n == 5) return fail("trailing characters in a list of 5 elements");
        if (auto r = field(s, n); !r) return std::move(r).take_error();
        ++n;
      } while (take(','));
      if (!take(']')) return fail(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
    }
    // Fewer than five elements fail by count: [] gives invalid length 0.
    if (n != 5) return fail("invalid length " + std::to_string(n) + ", expected struct CloudSession with 5 elements");
    return s;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// Every session holds UTF-8 only (the reader refuses anything else), so the
// shared writer keeps every byte.
std::string serialize_cloud_session(const CloudSession& s) { return dump_json(session_json(s)); }

Result<CloudSession> parse_cloud_session(std::string_view text) { return Reader(text).session(); }

Json session_json(const CloudSession& s) {
  // The ordered object keeps insertion order, so the written keys come out in kFields order.
  Json j = Json::object();
  j["idToken"] = s.idToken;
  j["refreshToken"] = s.refreshToken;
  j["expiresAt"] = s.expiresAt;
  j["email"] = s.email;
  j["localId"] = s.localId;
  return j;
}

}  // namespace qv::cloud
