/*
 * Builds the application's startup context and the shell's builder. generate_context fills the
 * main window from its configured settings, adds the icon at the configured size and then each
 * other configured size, and keeps the given pages. make_builder draws a fresh invoke key, makes
 * the page scripts that carry it, and routes each invoke to dispatch_command; if the key cannot be
 * drawn, no builder is made.
 */
#include "shell/app_config.hpp"
#include "shell/bootstrap.hpp"
#include "shell/shell.hpp"

namespace qv::shell {

WindowConfig window_config(const config::WindowSettings& settings, std::string url) {
  return {std::string(settings.label), std::string(settings.title), std::move(url), settings.width, settings.height};
}

AppContext generate_context(PageSource pages) {
  AppContext c;
  c.main_window = window_config(config::kMainWindow, config::app_url(config::kStartPage));
  c.icons.push_back({config::kIconSize, config::window_icon_rgba()});
  // Larger ones, so a desktop that shows big icons does not scale up the small one.
  for (int size : config::kIconSizes)
    if (size != config::kIconSize) c.icons.push_back({size, config::icon_rgba(size)});
  c.pages = std::move(pages);
  return c;
}

Result<Builder> make_builder() {
  auto key = bootstrap::draw_invoke_key();
  if (!key) return std::move(key).take_error();
  Builder b;
  b.invoke_key = *key;
  b.page_scripts = {bootstrap::bridge_script(*key, "linux"), std::string(bootstrap::opener_script()),
                    std::string(bootstrap::dialog_script())};
  b.invoke_handler = [](std::string_view name, Payload payload, Host& host, Reply reply) {
    return dispatch_command(name, std::move(payload), host, std::move(reply));
  };
  return b;
}

}  // namespace qv::shell
