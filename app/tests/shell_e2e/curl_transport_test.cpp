// The HTTP plugin's libcurl side against a TLS server on the loopback: the
// certificate is verified, redirects come back unfollowed, plain HTTP never
// leaves, a cancel ends a transfer the server keeps open, and a server that
// stops sending is given up on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "child.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate for localhost, written where curl can read it.
struct Certificate {
  // The key and certificate are owned here and freed in the destructor; TlsServer only borrows
  // them, so a Certificate must outlive every server built from it.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem_file;

  // Builds an X.509 v3 certificate (version field 2 means v3), signed with its own P-256 key. Only
  // the certificate is written, as PEM, to dir/server.pem. That file is the trust list handed to
  // make_curl_transport. The results of the OpenSSL calls are not checked.
  explicit Certificate(const std::filesystem::path& dir) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one minute ago to one hour ahead, so a small clock difference between signing and
    // verifying does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer equals the subject and the certificate is signed with its own key, which makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // curl matches the subject alternative name against "localhost" in the test URLs. CA:TRUE lets
    // the same certificate serve as the trust anchor that verifies itself.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"}, {NID_basic_constraints, "CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    pem_file = (dir / "server.pem").string();
    FILE* f = std::fopen(pem_file.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Serves one connection at a time; handler writes the whole answer.
class TlsServer {
 public:
  using Handler = std::function<void(SSL*, const std::string& request, const std::atomic<bool>& closing)>;

  // Listens on the loopback at port 0, so the kernel picks a free port and getsockname reads it
  // back. If bind, listen or getsockname fails, port_ stays 0 and url() names port 0. The accept
  // thread starts last, once every member it uses is set.
  TlsServer(const Certificate& c, Handler handler) : handler_(std::move(handler)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, c.cert);
    SSL_CTX_use_PrivateKey(ctx_, c.key);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // closing_ is set before the join. serve() sees it within one 50 ms poll, and handlers that wait
  // on it return, so the join ends. The socket and context are freed only after the thread is
  // gone.
  ~TlsServer() {
    closing_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://localhost:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, because the server thread appends while tests read.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Handles one connection at a time: the next accept waits until the handler and the shutdown of
  // the current one are done. The 50 ms poll lets the loop check closing_ while no client
  // connects. A connection whose handshake fails is freed without being recorded.
  void serve() {
    while (!closing_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn);
      if (SSL_accept(ssl) == 1) {
        // The request is recorded before the handler runs, so a test sees it even when the handler
        // blocks until closing.
        std::string request = read_request(ssl);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(request);
        }
        handler_(ssl, request, closing_);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(conn);
    }
  }
  // Reads until the blank line after the headers plus the Content-Length body has arrived, or
  // until the peer stops. Example: a blank line at offset 100 and "Content-Length: 2" give want =
  // 100 + 4 + 2 = 106 bytes. The header name is matched case-sensitively with one space after the
  // colon; without it the body length is taken as 0.
  static std::string read_request(SSL* ssl) {
    std::string in;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (auto end = in.find("\r\n\r\n"); want == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        // 16 is the length of "Content-Length: ". Only a match before the blank line counts, so
        // body text cannot pass for the header.
        if (auto cl = in.find("Content-Length: "); cl != std::string::npos && cl < end)
          length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
        want = end + 4 + length;
      }
    }
    return in;
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  Handler handler_;
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Sends the whole string with one SSL_write; the result is not checked.
void write_all(SSL* ssl, const std::string& s) { SSL_write(ssl, s.data(), static_cast<int>(s.size())); }

struct Outcome {
  // Empty when the transfer failed before a head arrived; error then holds the reason.
  std::optional<http::Head> head;
  std::string body;
  std::string error;
};

// parts is what the scope check reads. When parse_url fails it is an empty UrlParts. Tests may
// change parts afterwards so that it disagrees with url.
http::Request request_for(const std::string& url, std::string method = "GET", std::optional<std::string> body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.url = url;
  r.parts = scope::parse_url(url).value_or(scope::UrlParts{});
  r.headers = {{"x-test", "1"}};
  r.body = std::move(body);
  r.connect_timeout_ms = 5000;
  return r;
}

// Runs one transfer to its end as the plugin would: head, then every chunk.
// after_first_chunk may act on the exchange once the first data has arrived.
Outcome transfer(http::Transport& t, const http::Request& r,
                 const std::function<void(http::Exchange&)>& after_first_chunk = {}) {
  // The transport runs on a worker thread while this thread acts as the consumer. Each callback
  // hands its result over through a one-shot promise. finish({}) after perform closes the
  // exchange. The head must come before any read. Reads go one chunk at a time until a chunk
  // marked end or an error. The join waits for perform to return.
  http::Exchange exchange;
  std::thread worker([&] {
    t.perform(r, exchange);
    exchange.finish({});
  });
  Outcome out;
  std::promise<Result<http::Head>> head;
  exchange.on_head([&](Result<http::Head> h) { head.set_value(std::move(h)); });
  auto h = head.get_future().get();
  if (!h) {
    out.error = h.error();
  } else {
    out.head = *h;
    for (bool first = true;; first = false) {
      std::promise<Result<http::Chunk>> chunk;
      exchange.read([&](Result<http::Chunk> c) { chunk.set_value(std::move(c)); });
      auto c = chunk.get_future().get();
      if (!c) {
        out.error = c.error();
        break;
      }
      out.body += c->data;
      if (c->end) break;
      // Runs once, after the first chunk that is not the last; a body that arrives as one final
      // chunk never calls it.
      if (first && after_first_chunk) after_first_chunk(exchange);
    }
  }
  worker.join();
  return out;
}

class CurlTransport : public ::testing::Test {
 protected:
  // Member order matters: dir must exist before cert writes into it, and cert.pem_file must be set
  // before the trusting transport reads it.
  TempHome dir;
  Certificate cert{dir.path()};
  // Trusts only the test certificate, so the loopback server passes verification.
  std::shared_ptr<http::Transport> trusting = shell::make_curl_transport(cert.pem_file);
};

TEST_F(CurlTransport, VerifiedAnswerWithTheRequestAsSent) {
  TlsServer server(cert, [](SSL* ssl, const std::string&, const std::atomic<bool>&) {
    write_all(ssl, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
  });
  auto out = transfer(*trusting, request_for(server.url("https", "/v1/token?key=a"), "POST", "{}"));
  ASSERT_TRUE(out.head) << out.error;
  EXPECT_EQ(out.head->status, 200);
  EXPECT_EQ(out.head->status_text, "OK");
  EXPECT_EQ(out.body, "{\"ok\":true}");
  EXPECT_EQ(out.error, "");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The request line must be the first bytes sent, with the path and query exactly as given.
  EXPECT_EQ(seen[0].rfind("POST /v1/token?key=a HTTP/1.1\r\n", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("\r\nx-test: 1\r\n"), std::string::npos) << seen[0];
  // The body goes out with the headers; no Expect header asks the client to wait for an interim
  // answer first.
  EXPECT_EQ(seen[0].find("Expect:"), std::string::npos) << seen[0];
  // The last six bytes are the blank line (four bytes) and the two-byte body "{}".
  EXPECT_EQ(seen[0].substr(seen[0].size() - 6), "\r\n\r\n{}");
}

TEST_F(CurlTransport, RefusalsBeforeAnyRequestIsSent) {
  TlsServer server(cert, [](SSL* ssl, const std::string&, const std::atomic<bool>&) {
    write_all(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  // With no certificate file the transport uses default trust, which does not include the
  // self-signed certificate.
  auto system_trust = shell::make_curl_transport();
  const std::string other_parts = server.url("https", "/");
  http::Request mismatched = request_for(other_parts);
  mismatched.parts.host = "api.quirevale.app";  // what the scope test read differs from what curl would reach
  const struct {
    const char* name;
    http::Transport& transport;
    http::Request request;
    std::string error_part;
  } cases[] = {
      {"self-signed certificate", *system_trust, request_for(server.url("https", "/")), "SSL certificate problem"},
      {"plain http", *trusting, request_for(server.url("http", "/")), "Protocol \"http\" not supported"},
      {"two readings of the address", *trusting, mismatched, "url not allowed on the configured scope: "},
  };
  for (const auto& c : cases) {
    auto out = transfer(c.transport, c.request);
    EXPECT_FALSE(out.head) << c.name;
    EXPECT_NE(out.error.find(c.error_part), std::string::npos) << c.name << ": " << out.error;
  }
  // All three refusals happen before any request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlTransport, RedirectIsAnsweredNotFollowed) {
  std::string location;
  TlsServer server(cert, [&location](SSL* ssl, const std::string&, const std::atomic<bool>&) {
    write_all(ssl, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
  });
  // The location needs the port, which is known only once the server exists. The handler reads it
  // by reference when the single request arrives, after this assignment.
  location = server.url("https", "/elsewhere");
  auto out = transfer(*trusting, request_for(server.url("https", "/start")));
  ASSERT_TRUE(out.head) << out.error;
  EXPECT_EQ(out.head->status, 302);
  bool has_location = false;
  // Passes only if the header comes back with the exact URL, which shows the transport left the
  // redirect to its caller.
  for (const auto& [k, v] : out.head->headers) has_location |= k == "Location" && v == location;
  EXPECT_TRUE(has_location);
  // One request in total: the redirect target was never fetched.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A peer that takes the connection and never answers the handshake: the
// connect time-out ends the request, the handshake counted in.
TEST_F(CurlTransport, ConnectTimeOutCoversASilentPeer) {
  // A listening socket completes TCP connections through its backlog without accept, yet nothing
  // ever speaks TLS on them.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto r = request_for("https://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/");
  // 300 ms keeps the test short. The bounds below allow 50 ms of early timer slack and a wide
  // upper margin.
  r.connect_timeout_ms = 300;
  auto start = Clock::now();
  auto out = transfer(*trusting, r);
  auto took = Clock::now() - start;
  ::close(fd);
  EXPECT_FALSE(out.head);
  EXPECT_NE(out.error.find("timeout"), std::string::npos) << out.error;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

// The stall limit is 30 s in the application; one second here.
TEST_F(CurlTransport, ServerThatStopsSendingEndsTheTransfer) {
  // Promises a million-byte body and sends none of it, then holds the connection until the server
  // closes.
  TlsServer server(cert, [](SSL* ssl, const std::string&, const std::atomic<bool>& closing) {
    write_all(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    while (!closing) std::this_thread::sleep_for(20ms);
  });
  // The second argument is the stall limit, set to one second.
  auto impatient = shell::make_curl_transport(cert.pem_file, std::chrono::seconds(1));
  auto start = Clock::now();
  auto out = transfer(*impatient, request_for(server.url("https", "/stalled")));
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_TRUE(out.head) << out.error;
  // The head arrives, but the body stays empty because no byte followed it.
  EXPECT_EQ(out.body, "");
  // "Operation too slow" is libcurl's text for a transfer that stays below its low-speed limit.
  EXPECT_NE(out.error.find("Operation too slow"), std::string::npos) << out.error;
}

TEST_F(CurlTransport, CancelEndsATransferTheServerKeepsOpen) {
  TlsServer server(cert, [](SSL* ssl, const std::string&, const std::atomic<bool>& closing) {
    // The first chunk, "first part", reaches the consumer. Its after_first_chunk cancels while the
    // server still holds back the rest.
    write_all(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst part");
    while (!closing) std::this_thread::sleep_for(20ms);
  });
  auto start = Clock::now();
  auto out = transfer(*trusting, request_for(server.url("https", "/slow")), [](http::Exchange& e) { e.cancel(); });
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(out.head) << out.error;
  EXPECT_EQ(out.body, "first part");
  // After a cancel the error is exactly this text, and the part already received stays in the
  // body.
  EXPECT_EQ(out.error, "Request cancelled");
}

}  // namespace
}  // namespace qv::e2e
