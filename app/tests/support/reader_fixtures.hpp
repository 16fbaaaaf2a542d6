#pragma once
// Fixtures for the reader's tests: a library book folder inside a temporary
// HOME, and small ZIP archives written from local headers alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv::testing {

// The default library root of a temporary HOME.
inline fs::path library_root(const TempHome& home) { return home.path() / "Quirevale Library"; }
inline fs::path book_dir(const TempHome& home, const std::string& author = "Author", const std::string& title = "Title") {
  return library_root(home) / author / title;
}

struct ZipEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;        // 0 stored, 8 deflated
  std::string extra = {};          // the extra field, skipped by readers
  std::int64_t size_override = -1;  // compressed size written in the header
};

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint64_t v) {
  put16(out, static_cast<std::uint32_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

inline std::string local_header(const ZipEntry& e) {
  std::string out = "PK\x03\x04";
  put16(out, 20);        // version
  put16(out, 0);         // flags
  put16(out, e.method);  // compression method
  put16(out, 0);         // time
  put16(out, 0);         // date
  put32(out, 0);         // CRC-32, never checked
  put32(out, e.size_override >= 0 ? static_cast<std::uint64_t>(e.size_override) : e.data.size());
  put32(out, e.data.size());
  put16(out, static_cast<std::uint32_t>(e.name.size()));
  put16(out, static_cast<std::uint32_t>(e.extra.size()));
  return out + e.name + e.extra;
}

inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += local_header(e) + e.data;
  // A central directory end record: readers of local headers stop at it.
  out += std::string("PK\x05\x06", 4) + std::string(18, '\0');
  return out;
}

inline std::string chapter_doc(const std::string& title, const std::vector<std::string>& paragraphs) {
  std::string out = "<?xml version=\"1.0\"?><html><body><h1>" + title + "</h1>";
  for (const auto& p : paragraphs) out += "<p>" + p + "</p>";
  return out + "</body></html>";
}

}  // namespace qv::testing
