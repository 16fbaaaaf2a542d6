#pragma once
// Decoding of command arguments from the page's JSON object. Each decoder
// answers the failure text alone; the dispatcher wraps it with key and command.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "cloud/session.hpp"

namespace qv {

// What the shell hands over: the argument object, or raw bytes.
struct Payload {
  bool is_bytes = false;
  Json json;  // meaningful when !is_bytes; any JSON value
  // The whole message as the page sent it, the arguments under "args", when
  // the transport keeps it: strict readers see what a parse into `json`
  // merges (a key given twice). Shared, not copied, and scanned only by the
  // reader that needs it.
  std::shared_ptr<const std::string> message_text;
};

namespace args {

// The book folder pair that most reader and cover commands name.
struct BookDirs {
  std::string author;
  std::string title;
};

// "invalid type: ..., expected ..." for a value that is not of the wanted kind.
std::string invalid_type(const Json& found, const char* expected);
Result<std::uint64_t> as_count(const Json& v);
Result<std::string> as_string(const Json& v);
Result<std::vector<std::string>> as_string_list(const Json& v);

class Decoder {
 public:
  Decoder(const char* command, const Payload& payload) : command_(command), payload_(payload) {}

  Result<std::string> string(const char* key);
  Result<std::uint64_t> count(const char* key);
  Result<std::optional<std::string>> optional_string(const char* key);
  Result<std::optional<std::uint64_t>> optional_count(const char* key);
  Result<std::vector<std::string>> string_list(const char* key);
  Result<std::optional<CloudSession>> optional_session(const char* key);
  // "authorDir", then "titleDir".
  Result<BookDirs> book_dirs();

 private:
  // The value under key: nullptr when absent; an error for a bytes payload.
  Result<const Json*> lookup(const char* key);
  Error wrap(const char* key, const std::string& reason) const;
  template <class T, class F>
  Result<T> required(const char* key, F convert);
  template <class T, class F>
  Result<std::optional<T>> optional(const char* key, F convert);

  const char* command_;
  const Payload& payload_;
};

}  // namespace args
}  // namespace qv
