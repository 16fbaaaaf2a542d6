#pragma once
// The Amazon sign-in window's fixed settings and its navigation filter. No
// GTK here: the window itself is wkg.signin.cpp.
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace qv::shell::signin {

inline constexpr config::WindowSettings kWindow{
    "amazon-auth", "Amazon sign-in · Amazon's own page · Close to return to Quirevale", 900, 760};
inline constexpr std::string_view kClosedEvent = "amazon-window-closed";
// The store identifier, 16 bytes of ASCII, names the window's data folders as a UUID.
inline constexpr std::string_view kStoreId = "QuirevaleAmazon1";

// The 16 bytes of the store identifier written as a UUID:
// 51756972-6576-616c-6541-6d617a6f6e31.
std::string store_uuid();

// Amazon's US sign-in page, an OpenID 2.0 request that returns to the book list.
std::string first_address();

// One of Amazon's or Audible's country domains, or a host under one. Hosts come
// lower-cased from URL parsing.
bool is_amazon_marketplace_host(std::string_view host);

// https on the default port, no user name or password, a marketplace host.
bool amazon_navigation_allowed(std::string_view url);

// What the window's navigation handler lets through: the filter above, plus the
// empty documents that subframes start from.
bool signin_navigation_allowed(std::string_view url);

}  // namespace qv::shell::signin
