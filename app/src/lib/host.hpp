#pragma once
// What a command may ask of the program that hosts the core: the managed queue
// state, windows and events. The GTK shell and the test host each implement it;
// the core itself knows nothing of either.
#include <functional>
#include <optional>
#include <string>

#include "e3/state.hpp"
#include "lib/json.hpp"

namespace qv {

class Host {
 public:
  virtual ~Host() = default;

  virtual e3::E3State& queue_state() = 0;

  // Runs work on the blocking pool. Never blocks the caller.
  virtual void spawn_blocking(std::function<void()> work) = 0;

  // Shows the system folder dialog over the window "main" and waits for it.
  // Called from a pool thread, never from the main thread. Null when cancelled.
  virtual Result<std::optional<std::string>> pick_folder(const std::string& title) = 0;

  // Sends an event to the window "main" (to_main) or to every listener.
  // Safe from any thread. False when there is no window "main".
  virtual bool emit(const std::string& event, const Json& payload, bool to_main_only) = 0;

  // Opens (or focuses) the sign-in window. Called from a pool thread.
  virtual Result<void> open_signin_window() = 0;
};

}  // namespace qv
