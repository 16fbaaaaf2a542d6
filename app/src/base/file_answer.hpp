#pragma once
// An answer whose one long string is the Base64 of an open file. The handler
// opens and checks the file; whoever carries the answer either encodes the
// bytes into the JSON text or hands the page the descriptor itself, so a
// large file is never copied by the program that checked it.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/fsio.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace qv {

struct FileAnswer {
  Json value;              // the answer object, with "" under member
  std::string member;      // the top-level key whose string is prefix + Base64 of the file
  std::string prefix;      // text in front of the Base64, e.g. "data:image/png;base64,"
  fsio::UniqueFd fd;       // opened read-only by the handler, a regular file
  std::uint64_t size = 0;  // the open file's size when the handler checked it
  std::string read_error;  // the command's text in front of the reason when the read fails
};

// A file that no longer holds the size it was checked at is refused whole:
// a page never gets a short or torn file.
inline constexpr std::string_view kFileChanged = "the file changed while it was read";

// An answer already written as compact JSON text, byte for byte what
// append_json_text writes of its value: a long list is written where its
// parts are read, without a value tree to build, write and free.
struct JsonText {
  std::string text;
};

// What a handler that may carry a file answers: a plain value, a file or text.
using CommandAnswer = std::variant<Json, FileAnswer, JsonText>;
using AnswerResult = Result<CommandAnswer>;

}  // namespace qv
