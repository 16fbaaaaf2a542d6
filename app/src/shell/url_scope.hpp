#pragma once
// URL scopes of the plugins that reach outside the application: which
// addresses the HTTP plugin may fetch and the opener may hand to the desktop.
// Matching works on parsed parts, never on the raw text, so "https://evil/.quirevale.app"
// or "https://api.quirevale.app@evil" cannot pass for one of our hosts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::scope {

struct UrlParts {
  std::string scheme;  // lower case, without ':'
  bool has_authority = false;
  std::string userinfo;
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::string port;  // digits as written; empty when absent
  std::string rest;  // path, query and fragment as written
};

// Strict parse. Refuses text with blanks, control characters or backslashes,
// an authority URL without a host, a percent sign in the host and a port that
// is not all digits: whatever could be read two ways is not an address.
std::optional<UrlParts> parse_url(std::string_view url);

// The port the URL connects to: its own, else the scheme's default ("" when unknown).
std::string effective_port(const UrlParts& url);

// One allow pattern: "SCHEME:*" (any address of the scheme), "SCHEME://*"
// (any host and port), "SCHEME://HOST" or "SCHEME://*.DOMAIN" (that host, or
// one or more labels under DOMAIN, on the scheme's default port). A pattern
// naming a host admits every path and query on it.
bool pattern_matches(std::string_view pattern, const UrlParts& url);
bool any_matches(const std::vector<std::string>& patterns, const UrlParts& url);

// The granted patterns, in their order.
const std::vector<std::string>& http_scope();
const std::vector<std::string>& opener_scope();

// Scope tests with the plugins' refusal texts.
Result<UrlParts> check_http_url(std::string_view url);
Result<UrlParts> check_opener_url(std::string_view url);

}  // namespace qv::scope
