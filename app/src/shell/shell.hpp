#pragma once
// The desktop shell on GTK 3 and WebKitGTK: windows with web views, the
// application's URL scheme, the page bridge with its key and permission test,
// events, and the opener, dialog and HTTP plugins. This header holds no
// platform types; wkg.shell.hpp is the platform side.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"
#include "shell/app_config.hpp"
#include "shell/pages.hpp"

namespace qv::shell {

// Answers a request path of the application's scheme.
using PageSource = std::function<Response(std::string_view path)>;
// The application's command handler: true when it took the call.
using CommandHandler = std::function<bool(std::string_view name, Payload payload, Host& host, Reply reply)>;

// What the process sets before the context exists.
struct Builder {
  std::string invoke_key;
  // Injected at document start into the application's pages, in this order.
  std::vector<std::string> page_scripts;
  CommandHandler invoke_handler;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
};
// The window of the given settings, opening at url (empty: none).
WindowConfig window_config(const config::WindowSettings& settings, std::string url);

// The fixed configuration the shell runs from.
struct AppContext {
  WindowConfig main_window;
  // The window icons, RGBA rows top down, the default 32 x 32 one first.
  struct Icon {
    int size = 0;
    std::vector<unsigned char> rgba;
  };
  std::vector<Icon> icons;
  PageSource pages;
};

// The context of the application itself, with the given page source.
AppContext generate_context(PageSource pages);
// The builder of the application: a fresh key, the bridge and plugin scripts
// and the command dispatcher. Fails only when the entropy source does.
Result<Builder> make_builder();

// Creates the window "main" and runs the event loop until the last window has
// closed. Answers the loop's exit code, or the reason the shell could not start.
Result<int> run(Builder builder, AppContext context);

}  // namespace qv::shell
