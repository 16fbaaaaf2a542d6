// The URL scopes of the HTTP plugin and the opener, and the application's own
// origin: which addresses pass, and the refusal texts of those that do not.
#include <gtest/gtest.h>

#include <span>

#include "shell/app_config.hpp"
#include "shell/url_scope.hpp"

namespace qv {
namespace {

struct ScopeCase {
  const char* url;
  bool allowed;
};

// Each case passes, or is refused with the refusal text and its URL.
void expect_scope(std::span<const ScopeCase> cases, Result<scope::UrlParts> (*check)(std::string_view),
                  const std::string& refusal) {
  for (const auto& c : cases) {
    auto r = check(c.url);
    EXPECT_EQ(r.ok(), c.allowed) << c.url;
    if (!c.allowed && !r.ok()) {
      EXPECT_EQ(r.error(), refusal + c.url);
    }
  }
}

TEST(HttpScope, OnlyHttpsHostsUnderOurDomainAndTheTwoIdentityHosts) {
  const ScopeCase cases[] = {
      {"https://api.quirevale.app/healthz", true},
      {"https://api.quirevale.app", true},
      {"https://a.b.quirevale.app/v1/library/books?x=1#frag", true},
      {"https://API.Quirevale.APP/v1/progress/abc", true},
      {"HTTPS://api.quirevale.app/", true},
      {"https://api.quirevale.app:443/healthz", true},
      {"https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k%20y", true},
      {"https://securetoken.googleapis.com/v1/token?key=abc", true},
      // Other schemes, ports and hosts.
      {"http://api.quirevale.app/healthz", false},
      {"wss://api.quirevale.app/", false},
      {"https://api.quirevale.app:8443/healthz", false},
      {"https://quirevale.app/", false},
      {"https://evilquirevale.app/", false},
      {"https://api.quirevale.app.evil.example/", false},
      {"https://api.quirevale.app./", false},
      {"https://x.identitytoolkit.googleapis.com/", false},
      {"https://identitytoolkit.googleapis.com.evil.example/", false},
      {"https://www.googleapis.com/", false},
      {"https://example.com/v1/library/books", false},
      // Texts that only look like one of our hosts.
      {"https://api.quirevale.app@evil.example/", false},
      {"https://evil.example/.quirevale.app", false},
      {"https://evil.example?.quirevale.app", false},
      {"https://evil.example#.quirevale.app", false},
      {"https://evil.example\\@api.quirevale.app/", false},
      {"https://api.quirevale.app\\@evil.example/", false},
      {"https://api%2equirevale.app/", false},
      {"https://api.quirevale.app /", false},
      {"https://api.quirevale.app/\n", false},
      {"https:api.quirevale.app/healthz", false},
      {"https:///api.quirevale.app/", false},
      {"https://api.quirevale.app:/", false},
      {"https://api.quirevale.app:44x/", false},
      {"//api.quirevale.app/", false},
      {"", false},
  };
  expect_scope(cases, scope::check_http_url, "url not allowed on the configured scope: ");
}

TEST(HttpScope, PatternsInTheirGrantedOrder) {
  EXPECT_EQ(scope::http_scope(), (std::vector<std::string>{"https://*.quirevale.app",
                                                          "https://identitytoolkit.googleapis.com",
                                                          "https://securetoken.googleapis.com"}));
  EXPECT_EQ(config::kDefaultApiBaseUrl, "https://api.quirevale.app");
  EXPECT_TRUE(scope::check_http_url(std::string(config::kDefaultApiBaseUrl) + "/healthz").ok());
}

TEST(OpenerScope, WebMailAndPhoneAddressesOnly) {
  const ScopeCase cases[] = {
      {"https://example.com/page?q=1", true},
      {"http://example.com:8080/", true},
      {"mailto:someone@example.com", true},
      {"MAILTO:someone@example.com", true},
      {"tel:+15551234567", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"data:text/html,hi", false},
      {"quirevale://localhost/index.html", false},
      {"http:example.com", false},
      {"mailto", false},
      {"", false},
  };
  expect_scope(cases, scope::check_opener_url, "Not allowed to open url ");
}

TEST(AppOrigin, OnlyTheSchemeOnLocalhostWithoutPortOrUser) {
  const ScopeCase cases[] = {
      {"quirevale://localhost/index.html", true},
      {"quirevale://localhost/reader-app.html?sample=1", true},
      {"quirevale://localhost", true},
      {"quirevale://localhost:80/index.html", false},
      {"quirevale://user@localhost/index.html", false},
      {"quirevale://localhost.evil/index.html", false},
      {"quirevale:index.html", false},
      {"https://localhost/index.html", false},
      {"https://remote.invalid/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::is_app_url(c.url), c.allowed) << c.url;
  EXPECT_EQ(config::app_url("index.html"), "quirevale://localhost/index.html");
  EXPECT_EQ(config::app_url("/reader-app.html"), "quirevale://localhost/reader-app.html");
}

}  // namespace
}  // namespace qv
