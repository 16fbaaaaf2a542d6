// The shell's rules for a page's life: where the main window may go, when a
// web process that ended is replaced, and which GL counts as software.
#include <gtest/gtest.h>

#include "shell/page_life.hpp"

namespace qv::shell::life {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, AnEndIsReplacedUnlessTheLastOneWasWithinTenSeconds) {
  struct Case {
    std::chrono::milliseconds after_last;
    bool replaced;
  };
  const Case cases[] = {{9999ms, false}, {10s, true}, {1ms, false}, {60s, true}};
  for (const auto& c : cases) {
    Restarts restarts;
    auto start = Restarts::Clock::time_point{} + 1h;
    ASSERT_TRUE(restarts.replace_after_end(start)) << "the first end";
    EXPECT_EQ(restarts.replace_after_end(start + c.after_last), c.replaced) << c.after_last.count() << " ms";
  }
}

TEST(PageRestarts, EachEndCountsFromTheOneBeforeIt) {
  // Ends 8 s apart never let the page run again by itself, even though each
  // is more than 10 s after the first.
  Restarts restarts;
  auto t = Restarts::Clock::time_point{} + 1h;
  EXPECT_TRUE(restarts.replace_after_end(t));
  EXPECT_FALSE(restarts.replace_after_end(t + 8s));
  EXPECT_FALSE(restarts.replace_after_end(t + 16s));
  EXPECT_TRUE(restarts.replace_after_end(t + 27s));
}

TEST(MainWindowNavigation, OnlyTheApplicationsOwnPagesLoadAndFollowedWebLinksGoOutside) {
  struct Case {
    const char* uri;
    bool by_user;
    Navigation verdict;
  };
  const Case cases[] = {
      {"quirevale://localhost/index.html", false, Navigation::allow},
      {"quirevale://localhost/reader-app.html?sample=1#x", false, Navigation::allow},
      {"QUIREVALE://LOCALHOST/index.html", false, Navigation::allow},
      {"blob:quirevale://localhost/0b1c-2d3e", true, Navigation::allow},
      // The bridge would be gone: other hosts, ports and users of our scheme.
      {"quirevale://evil/index.html", false, Navigation::refuse},
      {"quirevale://localhost:8080/index.html", false, Navigation::refuse},
      {"quirevale://user@localhost/index.html", false, Navigation::refuse},
      {"blob:https://example.com/0b1c", true, Navigation::refuse},
      {"blob:null/0b1c", false, Navigation::refuse},
      // A script's location, a dropped file or link, other schemes.
      {"http://127.0.0.1:4312/x", false, Navigation::refuse},
      {"https://example.com/", false, Navigation::refuse},
      {"file:///home/me/book.epub", false, Navigation::refuse},
      {"file:///home/me/book.epub", true, Navigation::refuse},
      {"about:blank", false, Navigation::refuse},
      {"data:text/html,<p>x</p>", true, Navigation::refuse},
      {"javascript:alert(1)", true, Navigation::refuse},
      {"mailto:me@example.com", true, Navigation::refuse},
      {"", false, Navigation::refuse},
      // A web link the user followed opens outside, as the opener opens it.
      {"https://example.com/help", true, Navigation::outside},
      {"http://127.0.0.1:4312/x", true, Navigation::outside},
      {"https://exa mple.com/", true, Navigation::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main_window_navigation(c.uri, c.by_user), c.verdict) << c.uri << (c.by_user ? " (user)" : "");
}

TEST(ProcessEndLine, SaysWhichViewWhyAndWhatFollows) {
  EXPECT_EQ(process_end_line("main", ProcessEnd::crashed, true),
            "Quirevale webview main: the page's web process ended (it crashed); loading the page again\n");
  EXPECT_EQ(process_end_line("main", ProcessEnd::memory_limit, false),
            "Quirevale webview main: the page's web process ended (it exceeded its memory limit); it ended twice "
            "within 10 s, so the page stays stopped\n");
}

TEST(StoppedPage, OffersTheSamePageAgainAsOneAttribute) {
  std::string html = stopped_page_html("quirevale://localhost/reader-app.html?a=1&b=\"2\"");
  EXPECT_NE(html.find("The page stopped"), std::string::npos);
  EXPECT_NE(html.find("href=\"quirevale://localhost/reader-app.html?a=1&amp;b=&quot;2&quot;\">Load the page again</a>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(SoftwareGl, RasterisersInSoftwareAndMesasOwnSwitch) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Software Rasterizer", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(software_renderer(c.renderer), c.software) << c.renderer;
  for (const char* on : {"1", "true", "TRUE", "yes", "y", "t"}) EXPECT_TRUE(software_forced(on)) << on;
  for (const char* off : {"0", "false", "no", "", "2"}) EXPECT_FALSE(software_forced(off)) << off;
  EXPECT_FALSE(software_forced(nullptr));
}

}  // namespace
}  // namespace qv::shell::life
