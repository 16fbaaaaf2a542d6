/*
 * Turns the page's JSON argument values into typed values, with error texts that name the
 * offending value. The free converters give only the bare reason. Decoder finds a key in the
 * payload, runs a converter through required or optional, and wraps any failure with the key and
 * command name. optional_session instead passes the raw text of its argument to the session
 * store's strict reader.
 */
#include "commands/args.hpp"

#include <cmath>
#include <cstdio>

#include "base/json_text.hpp"

namespace qv::args {
namespace {

// Renders a value for error texts. Strings are dumped back to JSON, so quotes and escapes show. A
// float with an integral value below 1e16 keeps one decimal (3.0 prints as `3.0`, not `3`); any
// other float prints with %.17g, so 0.1 shows as `0.10000000000000001`.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      double d = v.get<double>();
      char buf[64];
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) std::snprintf(buf, sizeof buf, "%.1f", d);
      else std::snprintf(buf, sizeof buf, "%.17g", d);
      return std::string("floating point `") + buf + "`";
    }
    case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

}  // namespace

// For example, as_count on "5" answers: invalid type: string "5", expected u64.
std::string invalid_type(const Json& found, const char* expected) {
  return "invalid type: " + describe(found) + ", expected " + expected;
}

// Accepts the unsigned and the non-negative signed integer kinds. -1 fails as "invalid value:
// integer `-1`, expected u64". A float such as 2.0 fails as an invalid type even though its value
// is integral.
Result<std::uint64_t> as_count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return fail("invalid value: " + describe(v) + ", expected u64");
    return static_cast<std::uint64_t>(i);
  }
  return fail(invalid_type(v, "u64"));
}

Result<std::string> as_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(invalid_type(v, "a string"));
}

// An empty array gives an empty list. The first non-string element ends the decode with that
// element's reason, which does not say its index.
Result<std::vector<std::string>> as_string_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = as_string(e);
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(*s));
  }
  return out;
}

// For key "path" of command "set_destination", the reason is prefixed with: invalid args `path`
// for command `set_destination`: .
Error Decoder::wrap(const char* key, const std::string& reason) const {
  return fail(std::string("invalid args `") + key + "` for command `" + command_ + "`: " + reason);
}

// A bytes payload fails for every key. A JSON payload that is not an object reads as if every key
// were absent, so required keys report "missing" rather than a type error.
Result<const Json*> Decoder::lookup(const char* key) {
  if (payload_.is_bytes)
    return wrap(key, std::string("command ") + command_ + " expected a value for key " + key +
                         " but the IPC call used a bytes payload");
  const Json& obj = payload_.json;
  if (!obj.is_object()) return static_cast<const Json*>(nullptr);
  auto it = obj.find(key);
  if (it == obj.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

template <class T, class F>
Result<T> Decoder::required(const char* key, F convert) {
  auto found = lookup(key);
  if (!found) return std::move(found).take_error();
  // An absent key is reported as missing, and a present key with a wrong value as its converter's
  // reason; both are wrapped the same way.
  if (*found == nullptr) return wrap(key, std::string("command ") + command_ + " missing required key " + key);
  Result<T> r = convert(**found);
  if (!r) return wrap(key, r.error());
  return r;
}

template <class T, class F>
Result<std::optional<T>> Decoder::optional(const char* key, F convert) {
  auto found = lookup(key);
  if (!found) return std::move(found).take_error();
  // An explicit null and an absent key both decode as an empty optional.
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  Result<T> r = convert(**found);
  if (!r) return wrap(key, r.error());
  return std::optional<T>(std::move(*r));
}

Result<std::string> Decoder::string(const char* key) { return required<std::string>(key, as_string); }
Result<std::uint64_t> Decoder::count(const char* key) { return required<std::uint64_t>(key, as_count); }
Result<std::vector<std::string>> Decoder::string_list(const char* key) {
  return required<std::vector<std::string>>(key, as_string_list);
}
Result<std::optional<std::string>> Decoder::optional_string(const char* key) {
  return optional<std::string>(key, as_string);
}
Result<std::optional<std::uint64_t>> Decoder::optional_count(const char* key) {
  return optional<std::uint64_t>(key, as_count);
}
// The session goes through the store's own strict reader, from the page's
// text when there is one, so a key given twice is refused rather than merged.
// Whether there is a session at all is the parsed value's to say: a text
// that cannot be scanned must never read as "no session".
Result<std::optional<CloudSession>> Decoder::optional_session(const char* key) {
  // Absence and null are judged on the parsed value first, so the raw text is scanned only when a
  // session is actually given.
  auto value = lookup(key);
  if (!value) return std::move(value).take_error();
  if (*value == nullptr || (*value)->is_null()) return std::optional<CloudSession>{};
  std::optional<std::string_view> found;
  // The raw text is used only when both the "args" member and the key inside it are found.
  // Otherwise the parsed value is dumped, and that dump already has any duplicate keys merged.
  if (payload_.message_text)
    if (auto args = json_member_text(*payload_.message_text, "args")) found = json_member_text(*args, key);
  // Declared outside the condition so the view passed to the reader stays valid for the parse.
  std::string dumped;
  if (!found) dumped = (*value)->dump();
  auto session = cloud::parse_cloud_session(found ? *found : std::string_view(dumped));
  if (!session) return wrap(key, session.error());
  return std::optional<CloudSession>(std::move(*session));
}
// "authorDir" is decoded first, so when both keys are missing only the author is reported.
Result<BookDirs> Decoder::book_dirs() {
  auto author = string("authorDir");
  if (!author) return std::move(author).take_error();
  auto title = string("titleDir");
  if (!title) return std::move(title).take_error();
  return BookDirs{std::move(*author), std::move(*title)};
}

}  // namespace qv::args
