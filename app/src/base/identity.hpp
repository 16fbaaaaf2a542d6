#pragma once
// The application's identifier: it names the per-application configuration
// and data folders, which the library store resolves and the shell shares.
#include <string_view>

namespace qv {
inline constexpr std::string_view kAppIdentifier = "com.quirevale.app";
}  // namespace qv
