#pragma once
// One reading position per library book, kept in "reading-state.json" in the
// configuration folder. Every command re-reads the file under one process-wide
// lock, so each save is a single read-modify-write.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "reader/commands.hpp"

namespace qv::reader {

struct ReadingState {
  std::uint32_t v = 1;
  std::uint64_t chapter = 0;
  std::uint64_t word_index = 0;
  std::string mode;
  std::optional<std::string> revision;
  std::uint64_t updated_at = 0;
  std::uint64_t audio_ms = 0;
};

// Keyed by "authorDir/titleDir".
using ReadingStates = std::map<std::string, ReadingState>;

inline constexpr std::string_view kReadingStateFile = "reading-state.json";

std::string reading_state_key(std::string_view author_dir, std::string_view title_dir);
Json reading_state_json(const ReadingState& s);

// The file's text, or none when it is not an acceptable document.
std::optional<ReadingStates> parse_reading_states_text(std::string_view text);

// A file that is missing loads as no states; one that could not be read
// whole as no states and the errno value; one read whole that is not an
// acceptable document as no states and unparseable.
struct LoadedStates {
  ReadingStates states;
  int read_error = 0;
  bool unparseable = false;
};
LoadedStates parse_reading_states(const std::filesystem::path& path);

// The written form: two-space indentation and one closing line feed.
std::string serialize_reading_states(const ReadingStates& states);
Result<void> write_reading_states(const std::filesystem::path& path, const ReadingStates& states);

// Moves a file that does not parse to a fresh name beside it; answers the new path.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path);

Result<void> store_reading_state(const std::filesystem::path& path, const SaveReadingStateArgs& args);

std::uint64_t now_millis();

}  // namespace qv::reader
