#pragma once
// The conversion queue's managed state: one lock around the optional queue record.
// Registered empty at start; the first queue command creates the record.
#include <mutex>
#include <optional>

#include "base/json.hpp"

namespace qv::queue {

struct QueueRecord {
  Json data;  // filled in by the queue commands
};

struct E3State {
  std::mutex lock;
  std::optional<QueueRecord> queue;
};

}  // namespace qv::queue
