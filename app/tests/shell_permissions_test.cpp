// The permission test of page calls: plugin commands only where granted to
// the calling window, the application's commands from its own pages only.
#include <gtest/gtest.h>

#include "shell/permissions.hpp"

namespace qv {
namespace {

TEST(Permissions, GrantsByWindowPageAndCommand) {
  struct Case {
    const char* label;
    bool app_page;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      // The granted plugin commands, from the window "main".
      {"main", true, "plugin:event|listen", true},
      {"main", true, "plugin:event|unlisten", true},
      {"main", true, "plugin:event|emit", true},
      {"main", true, "plugin:event|emit_to", true},
      {"main", true, "plugin:opener|open_url", true},
      {"main", true, "plugin:opener|reveal_item_in_dir", true},
      {"main", true, "plugin:http|fetch", true},
      {"main", true, "plugin:http|fetch_send", true},
      {"main", true, "plugin:http|fetch_read_body", true},
      {"main", true, "plugin:http|fetch_cancel", true},
      {"main", true, "plugin:http|fetch_cancel_body", true},
      // Nothing of the dialog plugin, and no look-alike names.
      {"main", true, "plugin:dialog|message", false},
      {"main", true, "plugin:dialog|open", false},
      {"main", true, "plugin:http|fetchx", false},
      {"main", true, "plugin:HTTP|fetch", false},
      {"main", true, "plugin:http|fetch ", false},
      {"main", true, "plugin:http", false},
      // Plugin commands belong to "main" alone, compared exactly.
      {"amazon-auth", true, "plugin:event|listen", false},
      {"Main", true, "plugin:http|fetch", false},
      {"main2", true, "plugin:opener|open_url", false},
      {"", true, "plugin:event|emit", false},
      // Application commands: any window, application pages only.
      {"main", true, "list_books", true},
      {"amazon-auth", true, "get_reading_state", true},
      {"other", true, "not_a_command", true},
      {"main", false, "list_books", false},
      {"amazon-auth", false, "list_books", false},
      {"main", false, "plugin:event|listen", false},
      {"main", false, "plugin:http|fetch", false},
  };
  for (const auto& c : cases) {
    auto r = acl::check(c.label, c.app_page, c.command);
    EXPECT_EQ(r.ok(), c.allowed) << c.label << " " << c.app_page << " " << c.command;
    if (!c.allowed && !r.ok()) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Permissions, PluginCommandNames) {
  const std::pair<const char*, bool> cases[] = {
      {"plugin:http|fetch", true}, {"plugin:a|b", true},   {"plugin:|fetch", false},
      {"plugin:http|", false},     {"plugin:http", false}, {"list_books", false},
      {"Plugin:http|fetch", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(acl::is_plugin_command(name), expected) << name;
  EXPECT_TRUE(acl::granted_commands("amazon-auth").empty());
}

}  // namespace
}  // namespace qv
