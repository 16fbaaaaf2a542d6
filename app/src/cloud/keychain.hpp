#pragma once
// The one credential item that holds the cloud session's JSON form. Which
// store backs it is fixed when a program is linked: the desktop's Secret
// Service for the application and the test host, memory for unit tests.
// Errors are the store's own text; a locked store is an error, never "absent".
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::cloud {

// The item's data, or none when there is no item.
Result<std::optional<std::string>> keychain_read();
// Adds the item or replaces its data; the store keeps the old data on failure.
Result<void> keychain_write(std::string_view data);
// Removes the item; no item is no error.
Result<void> keychain_delete();

}  // namespace qv::cloud
