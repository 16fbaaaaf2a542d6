// The opener plugin: addresses within its scope go to the desktop's default
// handler for their scheme.
#include "shell/url_scope.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

// Takes back the Reply that launch put on the heap, so it is freed after its one answer: a failure
// carries GLib's message, a success carries null.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GErrorOut error;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out())) (*reply)(fail(error.message()));
  else (*reply)(Json(nullptr));
}

// With a launch_uri hook set, the URI goes to the hook instead of the desktop, and the reply is
// null at once.
void launch(const std::string& uri, Reply reply) {
  if (const auto& hook = Shell::get().hooks.launch_uri) {
    hook(uri);
    reply(Json(nullptr));
    return;
  }
  // Without a default display the context stays empty, and a null launch context is passed.
  GdkDisplay* display = gdk_display_get_default();
  auto context = display ? GRef<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display))
                         : GRef<GdkAppLaunchContext>();
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr, on_launched,
                                          new Reply(std::move(reply)));
}

}  // namespace

// Each command it knows returns true and answers once through reply; any other command returns
// false.
bool Shell::handle_opener(std::string_view command, const Json& args, Reply reply) {
  // Yields nullopt for non-object args, a missing key or a non-string value.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (command == "open_url") {
    auto url = text("url");
    if (!url) {
      reply(fail("Invalid opener arguments: url must be a string"));
      return true;
    }
    if (auto allowed = scope::check_opener_url(*url); !allowed) {
      reply(std::move(allowed).take_error());
      return true;
    }
    launch(*url, std::move(reply));
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto path = text("path");
    if (!path || !g_path_is_absolute(path->c_str())) {
      reply(fail("Invalid opener arguments: path must be an absolute path"));
      return true;
    }
    // Opens the containing folder, not the item itself: "/home/a/b.txt" opens the URI of
    // "/home/a". A path without a parent, such as "/", opens itself.
    auto file = GRef<GFile>::adopt(g_file_new_for_path(path->c_str()));
    auto folder = GRef<GFile>::adopt(g_file_get_parent(file.get()));
    launch(take_string(g_file_get_uri(folder ? folder.get() : file.get())), std::move(reply));
    return true;
  }
  return false;
}

}  // namespace qv::shell
