#pragma once
// What the pages see of the conversion queue: the snapshot every queue command
// answers and every batch step sends, with its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace qv::queue {

enum class QueueItemState : std::uint8_t {
  not_downloaded = 0,
  queued = 1,
  downloading = 2,
  converting = 3,
  verifying = 4,
  done = 5,
  skipped_done = 6,
  failed_skippable = 7,
  unsupported = 8,
};

std::string_view state_name(QueueItemState state);
// done, skipped_done and failed_skippable end an item's part of a batch.
bool is_terminal(QueueItemState state);

struct BookFailure {
  std::string code;
  std::string reason;
  bool operator==(const BookFailure&) const = default;
};

inline constexpr std::string_view kErrUnsupportedFormat = "ERR_UNSUPPORTED_FORMAT";
inline constexpr std::string_view kErrSourceMissing = "ERR_SOURCE_MISSING";
inline constexpr std::string_view kErrSourceEmpty = "ERR_SOURCE_EMPTY";
inline constexpr std::string_view kErrVerifyFailed = "ERR_VERIFY_FAILED";
inline constexpr std::string_view kErrOrganizeIo = "ERR_ORGANIZE_IO";
inline constexpr std::string_view kErrNotImplemented = "ERR_NOT_IMPLEMENTED";

inline constexpr std::string_view kLoanReason = "Borrowed loan: no supported local source. This item cannot be converted.";
inline constexpr std::string_view kNotStagedReason = "Source was not staged.";

BookFailure book_failure(std::string_view code, std::string_view reason);
BookFailure source_empty_failure();

// The outcome of a sync request. Only NotImplemented and FixtureInvalid are
// produced here; the others belong to a real account source.
namespace sync_error {
struct NotImplemented {
  bool operator==(const NotImplemented&) const = default;
};
struct SessionExpired {
  bool operator==(const SessionExpired&) const = default;
};
struct ChallengeRequired {
  std::string kind;
  bool operator==(const ChallengeRequired&) const = default;
};
struct RegionMismatch {
  std::string expected, detected;
  bool operator==(const RegionMismatch&) const = default;
};
struct FixtureInvalid {
  std::string detail;
  bool operator==(const FixtureInvalid&) const = default;
};
}  // namespace sync_error

using SyncError = std::variant<sync_error::NotImplemented, sync_error::SessionExpired, sync_error::ChallengeRequired,
                               sync_error::RegionMismatch, sync_error::FixtureInvalid>;

inline SyncError fixture_invalid(std::string detail) { return sync_error::FixtureInvalid{std::move(detail)}; }

// One catalogue entry, as a library source lists it.
struct RemoteBookRecord {
  std::string asin;
  std::string title;
  std::string author;
  std::string ownership_type;
  std::optional<std::string> fixture_dir;
  bool fixture_already_done = false;
};

// A catalogue entry with where it stands in the queue.
struct QueueItem : RemoteBookRecord {
  QueueItemState state = QueueItemState::not_downloaded;
  std::uint8_t progress = 0;
  std::uint8_t stage_progress = 0;
  std::optional<BookFailure> failure;
  std::uint32_t attempts = 0;
};

struct QueueSummary {
  std::uint64_t batch_id = 0;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t skipped_done = 0;
  std::uint64_t failed_skippable = 0;
  std::uint64_t batch_done = 0;
};

struct QueueSnapshot {
  std::string source = "amazon";
  std::vector<QueueItem> books;
  bool running = false;
  bool local_profile = false;
  std::optional<SyncError> sync_error;
  QueueSummary summary;
};

Json sync_error_json(const SyncError& error);
Json queue_item_json(const QueueItem& item);
Json queue_snapshot_json(const QueueSnapshot& snapshot);
// Compact JSON text, keys in declaration order.
std::string serialize_queue_snapshot(const QueueSnapshot& snapshot);

}  // namespace qv::queue
