#pragma once
// The application's fixed configuration: identity, the window, the content
// security policy and the hosts the pages may reach. Compiled in; never read
// from a file.
#include <string>
#include <string_view>
#include <vector>

#include "base/identity.hpp"

namespace qv::config {

inline constexpr std::string_view kProductName = "quirevale-app";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = kAppIdentifier;
inline constexpr std::string_view kStartPage = "index.html";

// A window's fixed label (its web view carries the same), title and inner size
// in logical pixels.
struct WindowSettings {
  std::string_view label;
  std::string_view title;
  int width = 0;
  int height = 0;
};
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr WindowSettings kMainWindow{kMainWindowLabel, kProductName, 1280, 900};

// The cloud API's hosting domain (a build setting); every HTTPS host under it is allowed.
inline constexpr std::string_view kCloudDomain = "quirevale.app";
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.quirevale.app";
inline constexpr std::string_view kIdentityToolkitHost = "identitytoolkit.googleapis.com";
inline constexpr std::string_view kSecureTokenHost = "securetoken.googleapis.com";
// The shell's IPC origin, named in connect-src.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The five directives, script-src extended by the given hashes.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// The application's own pages are served at SCHEME://HOST/ from the asset table.
inline constexpr std::string_view kAppScheme = "quirevale";
inline constexpr std::string_view kAppHost = "localhost";
// The address of an asset path ("index.html" -> quirevale://localhost/index.html).
std::string app_url(std::string_view path);
// True for an address on the application's own origin.
bool is_app_url(std::string_view url);

// The default window icon: kIconSize x kIconSize RGBA pixels, rows top down.
inline constexpr int kIconSize = 32;
std::vector<unsigned char> window_icon_rgba();
// The same drawing at size x size, for the window's larger icons and the
// packaged files in app/icons.
std::vector<unsigned char> icon_rgba(int size);
inline constexpr int kIconSizes[] = {kIconSize, 128, 256};

}  // namespace qv::config
