/*
 * Builds the configuration values that need code: the content security policy text, addresses on
 * the application's own scheme and the test for them, and the window icon drawn as RGBA pixels at
 * any size.
 */
#include "shell/app_config.hpp"

#include <algorithm>
#include <cmath>

#include "shell/url_scope.hpp"

namespace qv::config {

// With no hashes the script directive is just 'self'; each hash follows one space. The connect-src
// wildcard covers hosts under the cloud domain, not the bare domain itself.
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  std::string connect = "connect-src 'self' ipc: " + std::string(kIpcOrigin) + " https://*." +
                        std::string(kCloudDomain) + " https://" + std::string(kSecureTokenHost) + " https://" +
                        std::string(kIdentityToolkitHost);
  // The reader plays chapter audio from an object URL, which default-src alone refuses.
  return "default-src 'self'; " + script_src + "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
         connect + "; media-src 'self' blob:";
}

std::string app_url(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + std::string(path);
}

bool is_app_url(std::string_view url) {
  auto parts = scope::parse_url(url);
  return parts && parts->scheme == kAppScheme && parts->has_authority && parts->host == kAppHost &&
         parts->port.empty() && parts->userinfo.empty();
}

std::vector<unsigned char> window_icon_rgba() { return icon_rgba(kIconSize); }

std::vector<unsigned char> icon_rgba(int size) {
  // A ring with a tail on a rounded square, laid out on a 32-unit grid and
  // drawn with 4x4 supersampling.
  if (size <= 0) return {};
  const int n = size;
  // Grid units per pixel: 1 at size 32, 0.25 at size 128.
  const double unit = 32.0 / n;
  std::vector<unsigned char> px(static_cast<size_t>(n) * n * 4);
  auto inside_square = [](double x, double y) {
    const double r = 6, lo = 1, hi = 31;
    // Clamping to the inner rectangle [7, 25] finds the nearest corner centre, so corners round
    // with radius 6 while edges stay straight.
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    return x >= lo && x <= hi && y >= lo && y <= hi && std::hypot(x - cx, y - cy) <= r;
  };
  auto on_glyph = [](double x, double y) {
    double d = std::hypot(x - 15.5, y - 14.5);
    if (d >= 5.5 && d <= 9) return true;
    // The tail: a thick stroke from the ring towards the lower right.
    double t = ((x - 19) + (y - 19)) / 2;
    double off = std::fabs((x - 19) - (y - 19)) / std::sqrt(2.0);
    return t >= 0 && t <= 5 && off <= 1.7;
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int square = 0, glyph = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          double fx = (x + (sx + 0.5) / 4) * unit, fy = (y + (sy + 0.5) / 4) * unit;
          if (!inside_square(fx, fy)) continue;
          ++square;
          if (on_glyph(fx, fy)) ++glyph;
        }
      unsigned char* p = &px[(static_cast<size_t>(y) * n + x) * 4];
      // Colour blends over in-square samples only, and alpha counts them out of 16, so an edge
      // pixel with 8 samples inside gets alpha 127 yet keeps its full colour.
      double g = square ? static_cast<double>(glyph) / square : 0;
      // Slate background, warm paper glyph.
      p[0] = static_cast<unsigned char>(0x2f + g * (0xf3 - 0x2f));
      p[1] = static_cast<unsigned char>(0x3b + g * (0xef - 0x3b));
      p[2] = static_cast<unsigned char>(0x52 + g * (0xe6 - 0x52));
      p[3] = static_cast<unsigned char>(square * 255 / 16);
    }
  return px;
}

}  // namespace qv::config
