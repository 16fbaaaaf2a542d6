#pragma once
#include <string>

#include "base/result.hpp"

namespace qv {
// Answer of a command whose subsystem this build does not carry yet.
inline Error not_available(const std::string& command) {
  return fail("The command " + command + " is not available in this version yet.");
}
}  // namespace qv
