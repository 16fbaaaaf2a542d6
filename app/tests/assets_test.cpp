// The embedded front end: every file byte-equal to its source, the serving
// rule's fallbacks, MIME types and the content policy on HTML.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "assets/table.hpp"
#include "shell/app_config.hpp"
#include "shell/pages.hpp"

namespace qv::assets {
namespace {

using shell::Response;
using shell::serve;

namespace fs = std::filesystem;

// Reads in binary mode so the bytes compare exactly with the embedded copy, line endings included.
std::string read_source(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the first header whose name matches exactly, case included; an empty string stands for
// an absent header, which the policy tests rely on.
std::string header(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

// Checks both directions: every source file has a key with equal bytes, and the count check below
// rules out embedded keys that have no source file.
TEST(Assets, EveryFileUnderTheFrontEndIsEmbeddedByteForByte) {
  std::set<std::string> keys;
  for (const auto& rec : records()) keys.insert(std::string(rec.key));
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(QV_FRONTEND_DIR)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // A key is the path below the front-end folder with forward slashes and a leading slash, so
    // fonts/a.woff2 becomes "/fonts/a.woff2".
    std::string key = "/" + fs::relative(e.path(), QV_FRONTEND_DIR).generic_string();
    ASSERT_TRUE(keys.count(key)) << key;
    auto body = find_asset(key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, read_source(e.path())) << key;
  }
  // The set holds distinct keys and each file's key was found in it, so equal counts mean no key
  // is left without a file.
  EXPECT_EQ(files, keys.size());
}

// Lookup is exact: no slash is added and no case is folded.
TEST(Assets, UnknownKeysGiveNothing) {
  EXPECT_FALSE(find_asset("index.html"));  // keys carry their leading slash
  EXPECT_FALSE(find_asset("/INDEX.HTML"));
  EXPECT_FALSE(find_asset("/nope.js"));
}

struct ServeCase {
  const char* path;
  const char* source;  // file the body must equal
  const char* mime;
};

// Unlike the lookup, the serving rule adds a missing slash, maps "/reader-app" to its .html page
// and falls back to index.html for any unknown path, a wrong case included; every answer is 200.
constexpr ServeCase kServeCases[] = {
    {"", "index.html", "text/html"},
    {"/", "index.html", "text/html"},
    {"/index.html", "index.html", "text/html"},
    {"index.html", "index.html", "text/html"},
    {"/reader-app.html", "reader-app.html", "text/html"},
    {"/reader-app", "reader-app.html", "text/html"},
    {"/no/such/file.png", "index.html", "text/html"},
    {"/Index.html", "index.html", "text/html"},
};

TEST(Assets, ServingRuleFallsBackToTheClassicPage) {
  for (const auto& c : kServeCases) {
    auto r = serve(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
    EXPECT_EQ(r.body, read_source(fs::path(QV_FRONTEND_DIR) / c.source)) << c.path;
  }
}

// Types follow the extension, not the content; an unlisted extension, or none, falls back to
// text/html.
TEST(Assets, MimeTypes) {
  struct {
    const char* key;
    std::string bytes;
    const char* mime;
  } cases[] = {
      {"/a.html", "<!doctype html>", "text/html"},
      {"/a.js", "export {}", "text/javascript"},
      {"/a.mjs", "export {}", "text/javascript"},
      {"/a.css", "a{}", "text/css"},
      {"/a.json", "{}", "application/json"},
      {"/a.txt", "text", "text/plain"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.svg", std::string("\x89PNG\r\n\x1a\n", 8), "image/svg+xml"},  // svg goes by its name
      {"/a.png", std::string("\x89PNG\r\n\x1a\nrest", 12), "image/png"},
      {"/fonts/a.woff2", "wOF2rest", "font/woff2"},
      {"/a.md", "# readme", "text/html"},
      {"/noext", "", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.key, c.bytes), c.mime) << c.key;
}

// SHA-256 gives 32 bytes, which EVP_EncodeBlock turns into 44 characters plus a terminating NUL,
// so 64 bytes of room is enough; n counts the characters without the NUL.
std::string sha256_b64(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, sizeof d);
  return std::string(reinterpret_cast<char*>(b64), n);
}

// A hash is taken of every .js and .mjs record and quoted with the sha256- prefix, as the policy's
// source list writes it.
TEST(Assets, PagesCarryThePolicyWithEveryScriptHash) {
  std::vector<std::string> hashes;
  for (const auto& rec : records()) {
    std::string key(rec.key);
    if (key.ends_with(".js") || key.ends_with(".mjs"))
      hashes.push_back("'sha256-" + sha256_b64(*find_asset(key)) + "'");
  }
  // Sorted because page_script_hashes is expected in sorted order, whatever order the records come
  // in.
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(page_script_hashes("/index.html"), hashes);
  // One quote and sha256- make 8 characters, the base64 digest 44 and the closing quote 1: 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);

  std::string script_src = "script-src 'self'";
  for (const auto& h : hashes) script_src += " " + h;
  const std::string expected =
      "default-src 'self'; " + script_src +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
      "https://*.quirevale.app https://securetoken.googleapis.com https://identitytoolkit.googleapis.com; "
      "media-src 'self' blob:";
  // "/missing" is served as index.html, so it must carry the same policy as the real pages.
  for (const char* path : {"/index.html", "/reader-app.html", "/reader-app", "/missing"})
    EXPECT_EQ(header(serve(path), "Content-Security-Policy"), expected) << path;
}

// Every embedded key is served: answers of type text/html carry a policy, all others none.
TEST(Assets, NonHtmlAnswersCarryNoPolicy) {
  for (const auto& rec : records()) {
    std::string key(rec.key);
    auto r = serve(key);
    if (r.mime == "text/html") EXPECT_FALSE(header(r, "Content-Security-Policy").empty()) << key;
    else EXPECT_TRUE(header(r, "Content-Security-Policy").empty()) << key;
  }
}

}  // namespace
}  // namespace qv::assets
