#pragma once
// The conversion queue's managed state: one lock around the optional queue
// record. Registered empty at start; the first queue command or batch step
// creates the record, and it lives until the process ends. Nothing of it is
// written to disk.
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "queue/snapshot.hpp"
#include "queue/sources.hpp"

namespace qv::queue {

inline constexpr std::string_view kStagingFolder = "e3-fixture-staging";

struct E3Queue {
  QueueSnapshot snapshot;
  // ASINs of the running batch not yet in a terminal state, front first.
  std::deque<std::string> pending;
  // ASINs of the current (or last) batch, without duplicates, in request order.
  std::vector<std::string> batch;
  std::filesystem::path staging_dir;
  std::optional<std::filesystem::path> staged_dir;
  std::unique_ptr<LibrarySource> source;
};

struct E3State {
  std::mutex lock;
  std::optional<E3Queue> queue;
};

class QueueHost;

// With the lock held: the queue, made on first use, or the text of the
// data-folder lookup (the queue then stays absent).
Result<E3Queue*> ensure_queue(QueueHost& host);

}  // namespace qv::queue
