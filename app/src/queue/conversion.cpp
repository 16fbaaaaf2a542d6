// How far the external core tool has taken each library book: its
// "queue-state.json" where it speaks of a book, else the book's manifest.
#include "library/config.hpp"
#include "library/scan.hpp"
#include "queue/commands.hpp"

namespace qv::queue {
namespace {

// The "books" object of the tool's state file when it has at least one entry.
std::optional<Json> status_map(const fs::path& root) {
  auto doc = library::read_json_file(root / "queue-state.json");
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("books");
  if (it == doc->end() || !it->is_object() || it->empty()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

Json conversion_snapshot_at(const fs::path& root) {
  auto records = library::scan_library_at(root);
  auto statuses = status_map(root);
  // Keys are written in sorted order.
  Json jobs = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    std::string raw = r.status;
    if (statuses) {
      auto entry = statuses->find(r.title_dir);
      if (entry != statuses->end() && entry->is_object()) {
        auto status = entry->find("status");
        if (status != entry->end() && status->is_string()) raw = status->get<std::string>();
      }
    }
    bool verified = raw == "done" || raw == "backed-up";
    Json job = Json::object();
    job["author"] = r.author;
    job["authorDir"] = r.author_dir;
    job["formats"] = r.formats;
    job["id"] = "job-" + std::to_string(i) + "-" + r.title_dir;
    job["stage"] = verified ? "Save" : "Verify";
    job["status"] = verified ? std::string("verified") : raw;
    job["title"] = r.title;
    job["titleDir"] = r.title_dir;
    job["verified"] = verified;
    jobs.push_back(std::move(job));
  }
  Json out = Json::object();
  out["jobs"] = std::move(jobs);
  out["libraryPath"] = library::path_text(root);
  return out;
}

JsonResult conversion_snapshot() { return conversion_snapshot_at(library::resolve_library_root()); }

}  // namespace qv::queue
