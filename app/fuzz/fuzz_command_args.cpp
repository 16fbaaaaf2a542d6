// The dispatcher's argument decoding over every argument kind, for a JSON
// payload (the text after the first byte) or a bytes payload (first byte odd).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/session.hpp"
#include "commands/args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  qv::Payload payload;
  payload.is_bytes = data[0] & 1;
  if (!payload.is_bytes) {
    if (!qv::json_depth_within(text)) return 0;
    payload.json = qv::Json::parse(text, nullptr, false);
    if (payload.json.is_discarded()) return 0;
    // With the first byte's second bit, the decoder also sees the text as the bridge keeps it.
    if (data[0] & 2) payload.message_text = std::make_shared<const std::string>("{\"args\":" + std::string(text) + "}");
  }
  qv::args::Decoder d("fuzz_command", payload);
  (void)d.book_dirs();
  for (const char* key : {"chapter", "wordIndex", "updatedAt", "audioMs"}) {
    (void)d.count(key);
    (void)d.optional_count(key);
  }
  for (const char* key : {"path", "mode", "revision", "action", "source"}) {
    (void)d.string(key);
    (void)d.optional_string(key);
  }
  (void)d.string_list("paths");
  (void)d.string_list("asins");
  (void)d.optional_session("session");
  if (!payload.is_bytes) {
    (void)qv::cloud::parse_cloud_session(text);
    (void)qv::args::as_string_list(payload.json);
    (void)qv::args::invalid_type(payload.json, "anything");
  }
  return 0;
}
