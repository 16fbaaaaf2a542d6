#pragma once
// The unit tests' credential store: the session item in memory, with the
// failures a real store can give. Linked into the unit tests in place of the
// Secret Service.
#include <optional>
#include <string>

namespace qv::cloud::memory_keychain {

// Forgets the item and every arranged failure.
void reset();
// The item's data, or none.
std::optional<std::string> item();
void set_item(std::optional<std::string> data);
// While locked, every operation fails and the item stays.
void set_locked(bool locked);
// The next write fails with this text and keeps the old data.
void fail_next_write(std::string text);
// Writes made so far.
int writes();

}  // namespace qv::cloud::memory_keychain
