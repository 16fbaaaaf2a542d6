/*
 * Serves the front end from a blob linked into the program, using a generated table that gives
 * each key's offset, packed size and unpacked size within qv_asset_blob. The records function
 * hands out packed views without decoding them. The find_asset function looks the key up in the
 * table and Brotli-decodes that record into a fresh string. The mime_type function picks a type
 * from the bytes' signature or the key's ending, and the script hashes come straight from the
 * generated list.
 */
#include "assets/table.hpp"

#include <brotli/decode.h>

#include <cstring>

#include "assets/table_data.hpp"

namespace qv::assets {
namespace {

// A linear scan in table order, so the first of two equal keys wins; nullptr for an unknown key.
const data::RawRecord* find_record(std::string_view key) {
  for (std::size_t i = 0; i < data::kRecordCount; ++i)
    if (key == data::kRecords[i].key) return &data::kRecords[i];
  return nullptr;
}

// expected is the size the packer recorded, so a sound record decodes into
// one buffer; the loop still grows it for a record that says too little.
std::optional<std::string> decompress(std::string_view packed, std::size_t expected) {
  std::string out;
  // At least 64 bytes, so that doubling on NEEDS_MORE_OUTPUT always grows the buffer; an expected
  // size of 0 would otherwise double to 0 forever.
  out.resize(expected < 64 ? 64 : expected);
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  size_t avail_in = packed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  size_t written = 0;
  BrotliDecoderResult r;
  for (;;) {
    size_t avail_out = out.size() - written;
    // Taken again after each resize, because growing the string can move its buffer; the bytes
    // already written survive the resize.
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it produced, so the unused space left over gives the
    // total written so far.
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // Anything after the stream's end is a broken record too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  // Trims the spare room; a record whose recorded size is larger than its real output shrinks to
  // the real length here.
  out.resize(written);
  return out;
}

}  // namespace

std::vector<AssetRecord> records() {
  std::vector<AssetRecord> out;
  out.reserve(data::kRecordCount);
  for (std::size_t i = 0; i < data::kRecordCount; ++i) {
    const auto& r = data::kRecords[i];
    // Views into the static blob, still compressed; they stay valid for the program's life.
    out.push_back({r.key, std::string_view(reinterpret_cast<const char*>(qv_asset_blob) + r.offset, r.packed_size)});
  }
  return out;
}

std::optional<std::string> find_asset(std::string_view key) {
  const auto* r = find_record(key);
  if (!r) return std::nullopt;
  return decompress(std::string_view(reinterpret_cast<const char*>(qv_asset_blob) + r->offset, r->packed_size), r->size);
}

std::vector<std::string> page_script_hashes(std::string_view) {
  // Neither page carries an inline script, so no page adds hashes of its own.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < data::kScriptHashCount; ++i) out.emplace_back(data::kScriptHashes[i]);
  return out;
}

std::string mime_type(std::string_view key, std::string_view bytes) {
  // SVG is text, so only its ending decides its type. For other keys the signature wins over the
  // name: PNG bytes under "x.txt" are reported as image/png.
  if (!key.ends_with(".svg")) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "wOF2", 4) == 0) return "font/woff2";
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "wOFF", 4) == 0) return "font/woff";
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0) return "image/jpeg";
  }
  struct Ext {
    std::string_view ext, mime;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
  };
  for (const auto& t : kTypes)
    if (key.ends_with(t.ext)) return std::string(t.mime);
  // Any key with an unlisted ending, or with none, is served as HTML.
  return "text/html";
}

}  // namespace qv::assets
