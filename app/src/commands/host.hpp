#pragma once
// What a command may ask of the program that hosts the core: the queue's needs
// and the folder dialog. The GTK shell and the test host each implement it; the
// core itself knows nothing of either.
#include <optional>
#include <string>

#include "queue/host.hpp"

namespace qv {

class Host : public queue::QueueHost {
 public:
  // Shows the system folder dialog over the window "main" and waits for it.
  // Called from a pool thread, never from the main thread. Null when cancelled.
  virtual Result<std::optional<std::string>> pick_folder(const std::string& title) = 0;
};

}  // namespace qv
