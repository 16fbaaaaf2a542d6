#pragma once
// Library sources: where a catalogue comes from and how one book is staged for
// the batch runner. The Amazon source sends no request of any kind; the
// fixture source holds five sample books that exercise every batch outcome.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "queue/snapshot.hpp"

namespace qv::queue {

namespace fs = std::filesystem;

using Catalog = std::vector<RemoteBookRecord>;
using CatalogOutcome = std::variant<Catalog, SyncError>;
using StageOutcome = std::variant<fs::path, BookFailure>;

class LibrarySource {
 public:
  virtual ~LibrarySource() = default;
  virtual CatalogOutcome fetch_catalog() = 0;
  // The folder that now holds the item's staged files.
  virtual StageOutcome stage_item(const std::string& asin, const fs::path& staging_dir) = 0;
};

class AmazonSource final : public LibrarySource {
 public:
  CatalogOutcome fetch_catalog() override;
  StageOutcome stage_item(const std::string& asin, const fs::path& staging_dir) override;
};

class FixtureSource final : public LibrarySource {
 public:
  CatalogOutcome fetch_catalog() override;
  StageOutcome stage_item(const std::string& asin, const fs::path& staging_dir) override;
};

inline constexpr std::string_view kBookFile = "kindle-export.txt";
inline constexpr std::string_view kMetaFile = "kindle-export-meta.txt";
inline constexpr std::string_view kTocFile = "kindle-export-toc.txt";

// A catalogue as JSON text: an array of records. Errors read
// "<message> at line <l> column <c>".
CatalogOutcome parse_catalog(std::string_view text);
const std::string& fixture_catalog_text();

struct FixtureBook {
  std::string asin, text, meta, toc;
};
// The staging row of a fixture ASIN (exact match), if it has one.
std::optional<FixtureBook> fixture_book(std::string_view asin);

// An ASIN that can name a folder of its own: not empty, not "." or "..", no
// separator or NUL.
bool is_plain_folder_name(std::string_view name);

// Writes the three files into staging_dir/asin. Neither the staging folder,
// the item's folder nor a file is followed when it is a symbolic link.
StageOutcome stage_files(const FixtureBook& book, const fs::path& staging_dir);

}  // namespace qv::queue
