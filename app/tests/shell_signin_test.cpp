// The sign-in window's fixed settings and its navigation filter.
#include <gtest/gtest.h>

#include "shell/amazon_signin.hpp"

namespace qv::shell::signin {
namespace {

TEST(SigninFilter, NavigationTable) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.amazon.com/ap/signin", true},
      {"https://amazon.com/", true},
      {"https://WWW.AMAZON.COM/x", true},
      {"https://www.amazon.com:443/x", true},
      {"https://a.b.amazon.co.uk/", true},
      {"https://www.audible.co.jp/", true},
      {"https://audible.com.mx/", true},
      {"https://www.amazon.com.br/?q=1#f", true},
      {"http://www.amazon.com/", false},
      {"https://www.amazon.com:8443/", false},
      {"https://www.amazon.com:80/", false},
      {"https://user@www.amazon.com/", false},
      {"https://:secret@www.amazon.com/", false},
      {"https://user:secret@www.amazon.com/", false},
      {"https://notamazon.com/", false},
      {"https://www.myamazon.co.uk/", false},
      {"https://amazon.com.evil.example/", false},
      {"https://www.amazon.com.au.evil.example/", false},
      {"https://www.amazon.nl/", false},
      {"https://www.audible.de.example/", false},
      {"https://evil.example/www.amazon.com", false},
      {"https://evil.example/?u=https://www.amazon.com", false},
      {"https://www.amazon.com@evil.example/", false},
      {"https:www.amazon.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(amazon_navigation_allowed(c.url), c.allowed) << c.url;

  for (const char* url : {"about:blank", "about:srcdoc", "https://www.amazon.de/"})
    EXPECT_TRUE(signin_navigation_allowed(url)) << url;
  for (const char* url : {"about:config", "data:text/html,x", "https://example.com/"})
    EXPECT_FALSE(signin_navigation_allowed(url)) << url;
}

TEST(SigninFilter, EveryMarketplaceDomain) {
  int accepted = 0;
  for (const char* suffix : {"com", "co.uk", "de", "fr", "es", "it", "co.jp", "ca", "com.au", "in", "com.br", "com.mx"})
    for (const char* label : {"amazon", "audible"}) {
      std::string domain = std::string(label) + "." + suffix;
      accepted += is_amazon_marketplace_host(domain) && is_amazon_marketplace_host("www." + domain);
      EXPECT_FALSE(is_amazon_marketplace_host("x" + domain)) << domain;
    }
  EXPECT_EQ(accepted, 24);
}

TEST(SigninWindow, StoreAndFirstAddress) {
  EXPECT_EQ(store_uuid(), "51756972-6576-616c-6541-6d617a6f6e31");
  EXPECT_EQ(first_address(),
            "https://www.amazon.com/ap/signin?openid.pape.max_auth_age=0"
            "&openid.return_to=https%3A%2F%2Fwww.amazon.com%2Fhz%2Fmycd%2Fdigital-console%2Fcontentlist%2FbooksAll%2FdateDsc%2F"
            "&openid.identity=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select"
            "&openid.assoc_handle=usflex&openid.mode=checkid_setup"
            "&openid.claimed_id=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select"
            "&openid.ns=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0");
  EXPECT_TRUE(amazon_navigation_allowed(first_address()));
}

}  // namespace
}  // namespace qv::shell::signin
