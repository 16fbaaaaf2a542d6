#include "base/base64.hpp"
#include "library/file_answer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "library/cover.hpp"

namespace qv::library {
namespace {

JsonResult encode_or_throw(FileAnswer answer) {
  const int fd = answer.fd.get();
  std::string text = std::move(answer.prefix);
  text.reserve(text.size() + (static_cast<size_t>(answer.size) + 2) / 3 * 4);
  fsio::prefer_huge_pages(text);
  // Whole Base64 groups per chunk: only the last one is padded.
  constexpr size_t kChunk = 3 << 18;
  std::vector<char> buf(static_cast<size_t>(std::min<std::uint64_t>(kChunk, answer.size)) + 1);
  for (std::uint64_t off = 0; off < answer.size;) {
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(kChunk, answer.size - off));
    ssize_t got = fsio::pread_full(fd, buf.data(), want, off);
    if (got < 0) return fail(answer.read_error + fsio::system_reason(errno));
    if (static_cast<size_t>(got) < want) return fail(answer.read_error + std::string(kFileChanged));
    append_base64(text, std::string_view(buf.data(), want));
    off += want;
  }
  // A byte past the checked size: the file grew since it was checked.
  ssize_t past = fsio::pread_full(fd, buf.data(), 1, answer.size);
  if (past < 0) return fail(answer.read_error + fsio::system_reason(errno));
  if (past > 0) return fail(answer.read_error + std::string(kFileChanged));
  Json out = std::move(answer.value);
  out[answer.member] = std::move(text);
  return out;
}

}  // namespace

JsonResult encode_file_answer(FileAnswer answer) {
  // Hosts encode here outside any command's guard, on the main thread or a
  // worker: a file too large for memory is this answer's error, as in the
  // envelope, never the end of the process.
  try {
    return encode_or_throw(std::move(answer));
  } catch (const std::exception& e) {
    return fail(std::string("Could not send the answer: ") + e.what());
  }
}

JsonResult encode_answer(AnswerResult answer) {
  if (!answer) return std::move(answer).take_error();
  if (auto* file = std::get_if<FileAnswer>(&*answer)) return encode_file_answer(std::move(*file));
  // A host that takes only values gets the text read back into one.
  if (auto* text = std::get_if<JsonText>(&*answer)) return Json::parse(text->text);
  return std::move(std::get<Json>(*answer));
}

}  // namespace qv::library
