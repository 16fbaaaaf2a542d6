/*
 * Finds one member's value text in a JSON object by walking the text rather than parsing it.
 * Scanner moves a cursor past whitespace, strings and nested values, checking only their
 * structure. json_member_text steps through the members in order, compares each raw key through
 * key_equals, and keeps the span of the last key that matches.
 */
#include "base/json_text.hpp"

#include "base/json.hpp"

namespace qv {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  char peek() {
    space();
    return i_ < t_.size() ? t_[i_] : '\0';
  }
  std::size_t pos() const { return i_; }
  std::string_view slice(std::size_t from) const { return t_.substr(from, i_ - from); }

  // Moves past one string (the cursor on its opening quote).
  bool string() {
    if (!take('"')) return false;
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '\\') ++i_;
      else if (c == '"') return true;
    }
    return false;
  }

  // Moves past one value of any kind.
  bool value(int depth = 0) {
    // Past 512 levels the walk fails, so a deeply nested text ends in none instead of exhausting
    // the stack.
    if (depth > 512) return false;
    char c = peek();
    if (c == '"') return string();
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      if (take(close)) return true;
      do {
        if (c == '{' && (!string() || !take(':'))) return false;
        if (!value(depth + 1)) return false;
      } while (take(','));
      return take(close);
    }
    // Any other value is the run of bytes up to the next delimiter, and it is not checked against
    // JSON's literals or number form.
    std::size_t start = i_;
    while (i_ < t_.size() && std::string_view(",}] \t\n\r").find(t_[i_]) == std::string_view::npos) ++i_;
    return i_ > start;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

// quoted is a whole string as Scanner::string passed it, quotes included; a key with a backslash
// is decoded by the parser first, and a key that does not decode matches nothing.
bool key_equals(std::string_view quoted, std::string_view key) {
  if (quoted.find('\\') == std::string_view::npos) return quoted.substr(1, quoted.size() - 2) == key;
  auto decoded = Json::parse(quoted, nullptr, false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> json_member_text(std::string_view object, std::string_view key) {
  Scanner s(object);
  if (!s.take('{')) return std::nullopt;
  std::optional<std::string_view> found;
  if (s.take('}')) return found;
  do {
    s.space();
    std::size_t key_start = s.pos();
    if (!s.string()) return std::nullopt;
    bool match = key_equals(s.slice(key_start), key);
    if (!s.take(':')) return std::nullopt;
    s.space();
    std::size_t value_start = s.pos();
    if (!s.value()) return std::nullopt;
    if (match) found = s.slice(value_start);
  } while (s.take(','));
  if (!s.take('}')) return std::nullopt;
  return found;
}

}  // namespace qv
