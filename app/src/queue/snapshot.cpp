/*
 * Turns queue state into the JSON that the commands and progress events send, and holds the
 * helpers the commands and runner share: state names, the terminal test and failure builders.
 * queue_snapshot_json nests queue_item_json for each book and sync_error_json for the sync error.
 * Each optional field is written as null instead of being left out, so every key is present in
 * each answer.
 */
#include "queue/snapshot.hpp"

#include <array>

namespace qv::queue {

std::string_view state_name(QueueItemState state) {
  // Names are looked up by the enum's numeric value, so the order of this array has to match the
  // order of QueueItemState.
  static constexpr std::array<std::string_view, 9> names = {
      "not_downloaded", "queued", "downloading", "converting", "verifying",
      "done", "skipped_done", "failed_skippable", "unsupported"};
  auto i = static_cast<std::size_t>(state);
  // A value outside the table is reported as not_downloaded.
  return i < names.size() ? names[i] : std::string_view("not_downloaded");
}

// unsupported is not terminal; advance_queue_step treats a stepped unsupported book as finished on
// its own.
bool is_terminal(QueueItemState state) {
  return state == QueueItemState::done || state == QueueItemState::skipped_done ||
         state == QueueItemState::failed_skippable;
}

BookFailure book_failure(std::string_view code, std::string_view reason) {
  return BookFailure{std::string(code), std::string(reason)};
}

BookFailure source_empty_failure() {
  return book_failure(kErrSourceEmpty, "Local fixture source text is empty. Other books will continue.");
}

Json sync_error_json(const SyncError& error) {
  // NotImplemented and SessionExpired carry only a code. FixtureInvalid puts its detail straight
  // under "detail", while ChallengeRequired and RegionMismatch wrap their fields in an object.
  struct Visitor {
    Json operator()(const sync_error::NotImplemented&) const { return Json{{"code", "NotImplemented"}}; }
    Json operator()(const sync_error::SessionExpired&) const { return Json{{"code", "SessionExpired"}}; }
    Json operator()(const sync_error::ChallengeRequired& e) const {
      Json detail = Json::object();
      detail["kind"] = e.kind;
      Json j = Json::object();
      j["code"] = "ChallengeRequired";
      j["detail"] = std::move(detail);
      return j;
    }
    Json operator()(const sync_error::RegionMismatch& e) const {
      Json detail = Json::object();
      detail["expected"] = e.expected;
      detail["detected"] = e.detected;
      Json j = Json::object();
      j["code"] = "RegionMismatch";
      j["detail"] = std::move(detail);
      return j;
    }
    Json operator()(const sync_error::FixtureInvalid& e) const {
      Json j = Json::object();
      j["code"] = "FixtureInvalid";
      j["detail"] = e.detail;
      return j;
    }
  };
  return std::visit(Visitor{}, error);
}

Json queue_item_json(const QueueItem& item) {
  Json j = Json::object();
  j["asin"] = item.asin;
  j["title"] = item.title;
  j["author"] = item.author;
  j["ownership_type"] = item.ownership_type;
  j["fixture_dir"] = item.fixture_dir ? Json(*item.fixture_dir) : Json(nullptr);
  j["fixture_already_done"] = item.fixture_already_done;
  j["state"] = std::string(state_name(item.state));
  j["progress"] = item.progress;
  j["stage_progress"] = item.stage_progress;
  // A book with no failure reports "failure": null instead of leaving the key out.
  if (item.failure) {
    Json f = Json::object();
    f["code"] = item.failure->code;
    f["reason"] = item.failure->reason;
    j["failure"] = std::move(f);
  } else {
    j["failure"] = nullptr;
  }
  j["attempts"] = item.attempts;
  return j;
}

Json queue_snapshot_json(const QueueSnapshot& s) {
  Json books = Json::array();
  for (const auto& item : s.books) books.push_back(queue_item_json(item));
  Json summary = Json::object();
  summary["batch_id"] = s.summary.batch_id;
  summary["total"] = s.summary.total;
  summary["done"] = s.summary.done;
  summary["skipped_done"] = s.summary.skipped_done;
  summary["failed_skippable"] = s.summary.failed_skippable;
  summary["batch_done"] = s.summary.batch_done;
  Json j = Json::object();
  j["source"] = s.source;
  j["books"] = std::move(books);
  j["running"] = s.running;
  j["local_profile"] = s.local_profile;
  j["sync_error"] = s.sync_error ? sync_error_json(*s.sync_error) : Json(nullptr);
  j["summary"] = std::move(summary);
  return j;
}

std::string serialize_queue_snapshot(const QueueSnapshot& snapshot) {
  // Replacement keeps a title with broken UTF-8 from turning an answer into an error.
  return dump_json(queue_snapshot_json(snapshot));
}

}  // namespace qv::queue
