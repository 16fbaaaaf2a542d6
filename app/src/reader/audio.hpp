#pragma once
// Chapter audio: which file of a book's "audiobook" folder plays a chapter,
// and the name of its timing sidecar.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::reader {

// The file names tried for the chapter with 0-based index chapter, in order.
std::array<std::string, 3> chapter_audio_candidates(std::uint64_t chapter);

// The chapter's own file, else the book's main audio file, else none.
std::optional<std::filesystem::path> find_chapter_audio(const std::filesystem::path& book_dir,
                                                        std::optional<std::uint64_t> chapter);

// The sidecar's file name: the name up to its last ".", then ".timing.json".
std::string timing_sidecar_name(const std::string& audio_name);

}  // namespace qv::reader
