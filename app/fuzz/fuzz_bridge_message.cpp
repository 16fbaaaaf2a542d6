// The bridge's parse of a posted message, and the answer envelope over what
// it carried: the envelope reads back as the value it wraps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bootstrap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = qv::bootstrap::parse_message_text(text);
  if (!message) return 0;
  auto wrapped = qv::Json::parse(qv::bootstrap::envelope(message->args), nullptr, false);
  if (wrapped.is_discarded() || wrapped.size() != 1 || wrapped["ok"] != message->args) __builtin_trap();
  (void)qv::bootstrap::event_script(message->cmd, message->args);
  (void)qv::bootstrap::envelope(qv::fail(message->key));
  return 0;
}
