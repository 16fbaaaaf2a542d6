#pragma once
// What the conversion queue asks of the program that hosts the core: its managed
// state, the blocking pool, events, the batch runner's pause and the sign-in
// window. The command layer's Host extends it; the queue knows nothing of the shell.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.hpp"
#include "queue/state.hpp"

namespace qv::queue {

class QueueHost {
 public:
  virtual ~QueueHost() = default;

  virtual E3State& queue_state() = 0;

  // Runs work on the blocking pool. Never blocks the caller.
  virtual void spawn_blocking(std::function<void()> work) = 0;

  // Sends an event to the window "main" (to_main_only) or to every listener.
  // Safe from any thread. False when there is no window "main".
  virtual bool emit(const std::string& event, const Json& payload, bool to_main_only) = 0;

  // Opens (or focuses) the sign-in window. Called from a pool thread.
  virtual Result<void> open_signin_window() = 0;

  // The batch runner's pause before each step; a signal does not cut it short.
  virtual void pause(std::chrono::nanoseconds duration);

  // The application's data folder, which holds the fixture staging folder.
  virtual Result<std::filesystem::path> data_folder();
};

}  // namespace qv::queue
