#pragma once
// Case folding for ASCII only: file names and markup, never user text.
#include <string>
#include <string_view>

namespace qv {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters lower-cased; every other byte as it is.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool ends_with_ascii_ci(std::string_view s, std::string_view lower_suffix) {
  if (s.size() < lower_suffix.size()) return false;
  auto tail = s.substr(s.size() - lower_suffix.size());
  for (size_t i = 0; i < lower_suffix.size(); ++i)
    if (ascii_lower(tail[i]) != lower_suffix[i]) return false;
  return true;
}

inline bool equals_ascii_ci(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && ends_with_ascii_ci(s, lower);
}

}  // namespace qv
