// The reading-state file's parse, and the save round trip: what parses is
// written and read back unchanged, with one more position saved into it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/reading_state.hpp"

namespace {

bool same(const qv::reader::ReadingState& a, const qv::reader::ReadingState& b) {
  return a.v == b.v && a.chapter == b.chapter && a.word_index == b.word_index && a.mode == b.mode &&
         a.revision == b.revision && a.updated_at == b.updated_at && a.audio_ms == b.audio_ms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto states = qv::reader::parse_reading_states_text(text);
  if (!states) return 0;
  qv::reader::ReadingState saved;
  saved.chapter = size;
  saved.mode = "page";
  saved.revision = "sha256-0";
  saved.updated_at = UINT64_MAX;
  (*states)[qv::reader::reading_state_key("Fuzz", "Book")] = saved;
  for (auto& [key, s] : *states) s.v = 1;  // every save writes version 1
  auto again = qv::reader::parse_reading_states_text(qv::reader::serialize_reading_states(*states));
  if (!again || again->size() != states->size()) __builtin_trap();
  for (const auto& [key, s] : *states) {
    auto it = again->find(key);
    if (it == again->end() || !same(it->second, s)) __builtin_trap();
  }
  return 0;
}
