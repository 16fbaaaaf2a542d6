#pragma once
// The batch runner: moves the queued books one small step at a time through
// staging, the text check and the chapter check, and reports the queue after
// every step with "queue-progress". A failed book never stops the batch.
#include <chrono>
#include <string>
#include <string_view>

#include "queue/host.hpp"

namespace qv::queue {

inline constexpr std::chrono::nanoseconds kStepPause = std::chrono::milliseconds(180);
inline constexpr std::string_view kProgressEvent = "queue-progress";

// One step on the locked queue (steps 3 to 5 of the loop): advances the item at
// the front of pending and recounts the summary.
void advance_queue_step(E3Queue& queue);

// Empty when the staged text covers every heading of the table of contents
// with a chapter of at least 30 words; else the failure's message.
std::optional<std::string> verify_staged_fixture(std::string_view text, std::string_view toc);

// Runs until a step leaves the queue not running. Started by enqueue_convert
// on the blocking pool.
void run_batch(QueueHost& host);

// Sleeps the whole duration, resuming after a signal for the time that remained.
void sleep_fully(std::chrono::nanoseconds duration);

}  // namespace qv::queue
