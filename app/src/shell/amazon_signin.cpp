/*
 * Builds the fixed pieces of the store sign-in window: its data-folder UUID, its first address and
 * its navigation filter. signin_navigation_allowed passes two empty documents and otherwise calls
 * amazon_navigation_allowed, which parses the URL and checks scheme, port and user info before
 * matching the host against every marketplace domain.
 */
#include "shell/amazon_signin.hpp"

#include <array>

#include "shell/url_scope.hpp"

namespace qv::shell::signin {
namespace {

constexpr std::string_view kUsHost = "www.amazon.com";
constexpr std::string_view kIdentifierSelect = "http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select";
constexpr std::string_view kOpenIdNamespace = "http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0";

constexpr std::array<std::string_view, 12> kSuffixes = {"com", "co.uk", "de", "fr", "es", "it",
                                                        "co.jp", "ca", "com.au", "in", "com.br", "com.mx"};

bool is_or_under(std::string_view host, const std::string& domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// An empty port means the scheme's default. "0443" is accepted; "000" has no non-zero digit and is
// refused, as is "4430".
bool is_default_https_port(std::string_view port) {
  if (port.empty()) return true;
  // Digits only (the parser saw to that); leading zeros do not change the port.
  auto first = port.find_first_not_of('0');
  return first != std::string_view::npos && port.substr(first) == "443";
}

}  // namespace

std::string store_uuid() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < kStoreId.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits, each byte
    // written high nibble first in lower case.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto b = static_cast<unsigned char>(kStoreId[i]);
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

std::string first_address() {
  std::string url = "https://" + std::string(kUsHost) + "/ap/signin";
  url += "?openid.pape.max_auth_age=0";
  url += "&openid.return_to=https%3A%2F%2F" + std::string(kUsHost) +
         "%2Fhz%2Fmycd%2Fdigital-console%2Fcontentlist%2FbooksAll%2FdateDsc%2F";
  url += "&openid.identity=" + std::string(kIdentifierSelect);
  url += "&openid.assoc_handle=usflex";
  url += "&openid.mode=checkid_setup";
  url += "&openid.claimed_id=" + std::string(kIdentifierSelect);
  url += "&openid.ns=" + std::string(kOpenIdNamespace);
  return url;
}

bool is_amazon_marketplace_host(std::string_view host) {
  for (auto suffix : kSuffixes) {
    if (is_or_under(host, "amazon." + std::string(suffix))) return true;
    if (is_or_under(host, "audible." + std::string(suffix))) return true;
  }
  return false;
}

bool amazon_navigation_allowed(std::string_view url) {
  auto parts = scope::parse_url(url);
  if (!parts || parts->scheme != "https" || !parts->has_authority) return false;
  if (!is_default_https_port(parts->port)) return false;
  // A user name, or a password even after an empty name.
  if (!parts->userinfo.empty()) return false;
  return !parts->host.empty() && is_amazon_marketplace_host(parts->host);
}

bool signin_navigation_allowed(std::string_view url) {
  return url == "about:blank" || url == "about:srcdoc" || amazon_navigation_allowed(url);
}

}  // namespace qv::shell::signin
