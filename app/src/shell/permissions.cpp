#include "shell/permissions.hpp"

#include <algorithm>

#include "shell/app_config.hpp"

namespace qv::acl {
namespace {

// What the default sets of the event, opener and HTTP plugins resolve to for
// the one granted window. The dialog plugin has nothing granted: the
// application drives it from native code only.
constexpr std::string_view kMainGrants[] = {
    "plugin:event|listen",        "plugin:event|unlisten",    "plugin:event|emit",
    "plugin:event|emit_to",       "plugin:opener|open_url",   "plugin:opener|reveal_item_in_dir",
    "plugin:http|fetch",          "plugin:http|fetch_send",   "plugin:http|fetch_read_body",
    "plugin:http|fetch_cancel",   "plugin:http|fetch_cancel_body",
};

}  // namespace

bool is_plugin_command(std::string_view command) {
  if (command.substr(0, 7) != "plugin:") return false;
  auto bar = command.find('|', 7);
  return bar != std::string_view::npos && bar > 7 && bar + 1 < command.size();
}

const std::vector<std::string_view>& granted_commands(std::string_view window_label) {
  static const std::vector<std::string_view> main(std::begin(kMainGrants), std::end(kMainGrants));
  static const std::vector<std::string_view> none;
  return window_label == config::kMainWindowLabel ? main : none;
}

Result<void> check(std::string_view window_label, bool app_page, std::string_view command) {
  bool allowed = app_page;
  if (allowed && command.substr(0, 7) == "plugin:") {
    const auto& grants = granted_commands(window_label);
    allowed = std::find(grants.begin(), grants.end(), command) != grants.end();
  }
  if (allowed) return {};
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace qv::acl
