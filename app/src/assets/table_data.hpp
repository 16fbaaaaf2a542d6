#pragma once
// The generated asset table's raw form (written by asset-pack at build time).
#include <cstddef>

extern "C" const unsigned char qv_asset_blob[];

namespace qv::assets::data {
struct RawRecord {
  const char* key;
  std::size_t offset;
  std::size_t packed_size;
  std::size_t size;
};
extern const RawRecord kRecords[];
extern const std::size_t kRecordCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
}  // namespace qv::assets::data
