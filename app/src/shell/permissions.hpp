#pragma once
// The permission test every page call passes after the invoke key: plugin
// commands only where the grants hold them for the calling window, the
// application's own commands only from the application's own pages.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::acl {

// "plugin:NAME|COMMAND"
bool is_plugin_command(std::string_view command);

// The plugin commands granted to a window label (empty for every other label).
const std::vector<std::string_view>& granted_commands(std::string_view window_label);

// Allowed, or "Command NAME not allowed by ACL".
Result<void> check(std::string_view window_label, bool app_page, std::string_view command);

}  // namespace qv::acl
