/*
 * Parses URLs strictly into lowered parts and tests them against allow patterns for the HTTP and
 * opener plugins. parse_url feeds pattern_matches, which compares scheme, port and host
 * separately; the check functions combine both steps and return the parts or the plugin's refusal
 * text.
 */
#include "shell/url_scope.hpp"

#include "base/ascii.hpp"
#include "shell/app_config.hpp"

namespace qv::scope {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool needs_authority(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Host names as DNS spells them: labels of letters, digits, '-' and '_', none empty.
bool valid_host_name(std::string_view host) {
  if (host.empty()) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      // An empty label is refused wherever it falls: "a..b" at the second dot, ".a" at the first,
      // and "a." by the final test.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '_')) return false;
    ++label;
  }
  return label > 0;
}

bool valid_ipv6_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  // Only hex digits, ':' and '.' between the brackets; the grouping is not checked.
  for (char c : host.substr(1, host.size() - 2))
    if (!(is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == ':' || c == '.')) return false;
  return true;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  // Runs before any splitting, so no part can carry a blank, control byte or backslash.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  UrlParts parts;
  parts.scheme = ascii_lower(url.substr(0, colon));
  std::string_view after = url.substr(colon + 1);
  // Without "//" the remainder stays opaque, as in "mailto:x"; http and https are refused here
  // since they need a host.
  if (after.substr(0, 2) != "//") {
    if (needs_authority(parts.scheme)) return std::nullopt;
    parts.rest = std::string(after);
    return parts;
  }
  parts.has_authority = true;
  after.remove_prefix(2);
  auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // A bracketed host keeps its brackets; a port may follow only directly after ']'.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      has_port = true;
      port = tail.substr(1);
    }
    if (!valid_ipv6_literal(host)) return std::nullopt;
  } else {
    // The first ':' splits, so "h:1:2" yields port "1:2", which the digit test then refuses.
    if (auto c = authority.find(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
      has_port = true;
    }
    if (!valid_host_name(host)) return std::nullopt;
  }
  if (has_port) {
    if (port.empty()) return std::nullopt;
    for (char c : port)
      if (!is_digit(c)) return std::nullopt;
    // Leading zeros name the same port; compare the number.
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    // Leading zeros are gone, so "0443" becomes "443"; the length test comes first, so a long run
    // of digits never reaches stoul.
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return std::nullopt;
    parts.port = std::string(port);
  }
  parts.host = ascii_lower(host);
  return parts;
}

std::string effective_port(const UrlParts& url) {
  // An explicit port wins even when it equals the default.
  if (!url.port.empty()) return url.port;
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return "";
}

bool pattern_matches(std::string_view pattern, const UrlParts& url) {
  auto colon = pattern.find(':');
  if (colon == std::string_view::npos) return false;
  if (ascii_lower(pattern.substr(0, colon)) != url.scheme) return false;
  std::string_view rest = pattern.substr(colon + 1);
  // "SCHEME:*" matches before the authority test, so it admits "mailto:" addresses too.
  if (rest == "*") return true;
  if (rest.substr(0, 2) != "//" || !url.has_authority) return false;
  rest.remove_prefix(2);
  if (rest.ends_with("/*")) rest.remove_suffix(2);
  if (rest == "*") return true;
  UrlParts bare{url.scheme, true, "", "", "", ""};
  if (effective_port(url) != effective_port(bare)) return false;
  std::string host_pattern = ascii_lower(rest);
  // "*.x" keeps ".x", so "a.x" matches, while "x" and "evilx" do not.
  if (host_pattern.rfind("*.", 0) == 0) {
    std::string_view domain = std::string_view(host_pattern).substr(1);  // ".DOMAIN"
    return url.host.size() > domain.size() && url.host.ends_with(domain);
  }
  // An exact match against the lowered pattern.
  return url.host == host_pattern;
}

bool any_matches(const std::vector<std::string>& patterns, const UrlParts& url) {
  for (const auto& p : patterns)
    if (pattern_matches(p, url)) return true;
  return false;
}

const std::vector<std::string>& http_scope() {
  static const std::vector<std::string> patterns{
      "https://*." + std::string(config::kCloudDomain),
      "https://" + std::string(config::kIdentityToolkitHost),
      "https://" + std::string(config::kSecureTokenHost),
  };
  return patterns;
}

const std::vector<std::string>& opener_scope() {
  static const std::vector<std::string> patterns{"mailto:*", "tel:*", "http://*", "https://*"};
  return patterns;
}

Result<UrlParts> check_http_url(std::string_view url) {
  auto parts = parse_url(url);
  // A parse failure and a scope miss give the same refusal text.
  if (!parts || !any_matches(http_scope(), *parts))
    return fail("url not allowed on the configured scope: " + std::string(url));
  return std::move(*parts);
}

Result<UrlParts> check_opener_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts || !any_matches(opener_scope(), *parts)) return fail("Not allowed to open url " + std::string(url));
  return std::move(*parts);
}

}  // namespace qv::scope
