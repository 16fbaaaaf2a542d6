// The HTTP plugin's calls over a scripted transport: the scope before any
// connection, the head, the body in bounded chunks, and cancels that end a
// pending send or read. What must stay pending is shown by the event that
// ends it, never by a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/http_plugin.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// An answer as {"ok": value} or {"err": text}, for comparisons.
Json shown(const JsonResult& r) { return r.ok() ? Json{{"ok", *r}} : Json{{"err", r.error()}}; }
// The expected-side twin of shown, for one success value.
Json ok(const Json& v) { return Json{{"ok", v}}; }

// One answer of the plugin, waited for from the test thread.
class Answer {
 public:
  // Stores the answer under the mutex and wakes every waiter. result_ being set is the only signal
  // wait and settled watch; a second answer would overwrite the first.
  Reply reply() {
    return [this](JsonResult r) {
      std::lock_guard lock(mu_);
      result_ = std::move(r);
      cv_.notify_all();
    };
  }
  // The same, noting whether the answer came before `event` had happened:
  // a call that must stay pending until then is shown to, however late the
  // early answer would have come.
  Reply reply_after(const std::atomic<bool>& event) {
    // event is captured by reference and must outlive the answer. early_ is true when the answer
    // arrived before the test set event.
    return [this, &event](JsonResult r) {
      std::lock_guard lock(mu_);
      early_ = !event.load();
      result_ = std::move(r);
      cv_.notify_all();
    };
  }
  bool early() {
    std::lock_guard lock(mu_);
    return early_;
  }
  // Blocks until an answer is stored or the limit passes; returns whether an answer came.
  bool wait(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return result_.has_value(); });
  }
  // Checks for an answer without blocking.
  bool settled() {
    std::lock_guard lock(mu_);
    return result_.has_value();
  }
  // A missing answer is reported as a test failure and returned as an error result, so the caller
  // can go on without crashing.
  JsonResult get() {
    EXPECT_TRUE(wait()) << "no answer";
    std::lock_guard lock(mu_);
    return result_ ? *result_ : JsonResult(fail("no answer"));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<JsonResult> result_;
  // Stays false unless reply_after saw the answer come before its event.
  bool early_ = false;
};

// How many times something has happened, waited for without sleeping.
class Count {
 public:
  void bump() {
    std::lock_guard lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  // n_ >= n, so a count that has already passed the target also succeeds. Returns false after the
  // limit.
  bool reaches(int n, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return n_ >= n; });
  }
  int value() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// A transport whose transfer is whatever the test's script does to the exchange. The script runs
// on the thread that calls perform.
class ScriptedTransport : public http::Transport {
 public:
  using Script = std::function<void(const http::Request&, http::Exchange&)>;
  explicit ScriptedTransport(Script s) : script_(std::move(s)) {}
  // performed is counted before the script runs and returned is set after it comes back. A test
  // can therefore tell a transfer that started from one that has also ended.
  void perform(const http::Request& r, http::Exchange& e) override {
    ++performed;
    script_(r, e);
    returned = true;
  }
  std::atomic<int> performed{0};
  std::atomic<bool> returned{false};

 private:
  Script script_;
};

// Waits as curl's progress callback does: until the exchange is cancelled.
void until_cancelled(http::Exchange& e) {
  // Polls once a millisecond. The 10-second bound makes a cancel that never comes end the wait, so
  // the test fails instead of hanging.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !e.cancelled() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
}

// Owns the scripted transport and the plugin under test. Each work item the plugin hands to its
// runner starts on a new thread kept in threads.
struct Fixture {
  explicit Fixture(ScriptedTransport::Script s)
      : transport(std::make_shared<ScriptedTransport>(std::move(s))),
        plugin(transport, [this](std::function<void()> work) { threads.emplace_back(std::move(work)); }) {}
  ~Fixture() {
    // Joining runs before any member is destroyed, so the plugin is still alive while the transfer
    // threads finish.
    for (auto& t : threads) t.join();
  }
  // Issues a command and waits for its answer. handle returns false only for a command it does not
  // know.
  JsonResult call(std::string_view command, const Json& args) {
    Answer a;
    EXPECT_TRUE(plugin.handle(command, args, a.reply())) << command;
    return a.get();
  }
  std::uint64_t open(const std::string& url = "https://api.quirevale.app/v1/library/books") {
    // "fetch" only registers a request and answers with its id; the transfer starts at fetch_send.
    auto rid = call("fetch", Json{{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", Json::array()},
                                                    {"data", nullptr}, {"maxRedirections", 0},
                                                    {"connectTimeout", 20000}}}});
    EXPECT_TRUE(rid.ok()) << rid.error();
    // 0 is returned when the fetch was refused, and the failure above has been recorded.
    return rid.ok() ? rid->get<std::uint64_t>() : 0;
  }
  // Reads the body to its end marker; the chunk sizes seen on the way.
  std::string read_all(std::uint64_t body, std::vector<size_t>* sizes = nullptr) {
    std::string out;
    for (int guard = 0; guard < 10000; ++guard) {
      auto chunk = call("fetch_read_body", Json{{"rid", body}});
      if (!chunk.ok()) {
        ADD_FAILURE() << chunk.error();
        break;
      }
      EXPECT_FALSE(chunk->empty());
      if (sizes) sizes->push_back(chunk->size());
      for (size_t i = 0; i + 1 < chunk->size(); ++i) out.push_back(static_cast<char>((*chunk)[i].get<int>()));
      if (chunk->back() == 1) return out;
      EXPECT_EQ(chunk->back(), 0);
    }
    return out;
  }

  std::shared_ptr<ScriptedTransport> transport;
  std::vector<std::thread> threads;
  http::Plugin plugin;
};

Json config_with(const Json& changes) {
  // A valid POST with one header and the bytes 123 and 125, which the decode test expects as the
  // body "{}".
  Json c{{"method", "POST"},
         {"url", "https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=abc"},
         {"headers", Json::array({Json::array({"content-type", "application/json"})})},
         {"data", Json::array({123, 125})},
         {"maxRedirections", 0},
         {"connectTimeout", 20000}};
  // Each given key replaces the base value, and a null value is stored as null.
  for (auto& [k, v] : changes.items()) c[k] = v;
  return Json{{"clientConfig", c}};
}

TEST(HttpDecode, RequestFieldsAndTheirRefusals) {
  auto r = http::decode_request(config_with(Json::object()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->parts.host, "identitytoolkit.googleapis.com");
  EXPECT_EQ(r->headers, (http::Headers{{"content-type", "application/json"}}));
  EXPECT_EQ(r->body, "{}");
  EXPECT_EQ(r->connect_timeout_ms, 20000u);
  // A null method decodes as GET, and null data as no body at all.
  auto get = http::decode_request(config_with({{"method", nullptr}, {"data", nullptr}}));
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(get->method, "GET");
  EXPECT_FALSE(get->body);

  const std::string scope = "url not allowed on the configured scope: ";
  // The first case has no clientConfig key, so the refusal names clientConfig. The others reject a
  // non-string URL, out-of-scope hosts, CR/LF in the method or a header value, a space in a header
  // name, a header pair without a value, byte values outside 0..255, data given as a string, and a
  // negative timeout.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"url", "https://api.quirevale.app/"}}, "Invalid HTTP request: clientConfig must be an object"},
      {config_with({{"url", 7}}), "Invalid HTTP request: url must be a string"},
      {config_with({{"url", "https://example.com/"}}), scope + "https://example.com/"},
      {config_with({{"url", "http://api.quirevale.app/"}}), scope + "http://api.quirevale.app/"},
      {config_with({{"method", "GET /x HTTP/1.1\r\nHost: evil"}}), "Invalid HTTP request: method must be an HTTP token"},
      {config_with({{"headers", Json::array({Json::array({"x-a", "1\r\nX-Injected: y"})})}}), "Invalid HTTP request: header x-a is not a valid header"},
      {config_with({{"headers", Json::array({Json::array({"x a", "1"})})}}), "Invalid HTTP request: header x a is not a valid header"},
      {config_with({{"headers", Json::array({Json::array({"x-a"})})}}), "Invalid HTTP request: headers must be a list of name and value pairs"},
      {config_with({{"data", {1, 256}}}), "Invalid HTTP request: data must be a list of byte values"},
      {config_with({{"data", {-1}}}), "Invalid HTTP request: data must be a list of byte values"},
      {config_with({{"data", "{}"}}), "Invalid HTTP request: data must be a list of byte values"},
      {config_with({{"connectTimeout", -1}}), "Invalid HTTP request: connectTimeout must be a count of milliseconds"},
  };
  for (const auto& [args, error] : refused) {
    auto d = http::decode_request(args);
    ASSERT_FALSE(d.ok()) << args.dump();
    EXPECT_EQ(d.error(), error) << args.dump();
  }
}

TEST(HttpPlugin, OutOfScopeIsRefusedBeforeAnyConnection) {
  // The transport would finish at once, so any connection made would show in performed.
  Fixture f([](const http::Request&, http::Exchange& e) { e.finish({}); });
  auto rid = f.call("fetch", config_with({{"url", "https://evil.example/steal"}}));
  ASSERT_FALSE(rid.ok());
  EXPECT_EQ(rid.error(), "url not allowed on the configured scope: https://evil.example/steal");
  // An id is only an id: nothing connects before fetch_send.
  f.open();
  EXPECT_EQ(f.transport->performed, 0);
  // No thread was started: fetch does not hand work to the runner.
  EXPECT_TRUE(f.threads.empty());
}

TEST(HttpPlugin, HeadThenTheBodyInBoundedChunks) {
  // 150*1024+7 bytes, each set from its index by i*31+7. A chunk that is lost, repeated or out of
  // order therefore changes the result.
  std::string body(150 * 1024 + 7, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + 7);
  Fixture f([&body](const http::Request& r, http::Exchange& e) {
    e.head({201, "Created", {{"content-type", "application/json"}, {"x-b", "2"}}});
    // The script offers the body in 10000-byte slices and stops if body() refuses a slice.
    for (size_t off = 0; off < body.size(); off += 10000)
      if (!e.body(std::string_view(body).substr(off, 10000))) return;
    e.finish({});
  });
  auto rid = f.open();
  auto head = f.call("fetch_send", Json{{"rid", rid}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ((*head)["status"], 201);
  EXPECT_EQ((*head)["statusText"], "Created");
  EXPECT_EQ((*head)["headers"], Json::parse(R"([["content-type","application/json"],["x-b","2"]])"));
  std::vector<size_t> sizes;
  EXPECT_EQ(f.read_all((*head)["rid"].get<std::uint64_t>(), &sizes), body);
  // A chunk carries at most kChunkLimit data bytes plus the flag. At least three chunks shows the
  // body was split.
  for (size_t s : sizes) EXPECT_LE(s, http::Exchange::kChunkLimit + 1);
  EXPECT_GE(sizes.size(), 3u);
  // Reading to the end marker frees the body, and the send has already spent the request.
  EXPECT_EQ(f.plugin.open_resources(), 0u);
  // Both ids are spent.
  EXPECT_EQ(f.call("fetch_send", Json{{"rid", rid}}).error(), "Invalid HTTP request id");
  EXPECT_EQ(f.call("fetch_read_body", Json{{"rid", (*head)["rid"]}}).error(), "Invalid HTTP response body id");
}

TEST(HttpPlugin, EmptyBodyAndFailures) {
  struct Case {
    const char* name;
    ScriptedTransport::Script script;
    std::optional<std::string> send_error;
    std::optional<std::string> read_error;
  };
  // Four cases: a 204 whose body is empty, a failure before any head, a script that gives neither
  // head nor finish, and a failure after three body bytes.
  const Case cases[] = {
      {"no content", [](const http::Request&, http::Exchange& e) { e.head({204, "No Content", {}}); e.finish({}); },
       std::nullopt, std::nullopt},
      {"no connection", [](const http::Request&, http::Exchange& e) { e.finish(fail("Could not resolve host")); },
       "Could not resolve host", std::nullopt},
      {"no answer", [](const http::Request&, http::Exchange&) {}, "The server sent no response", std::nullopt},
      {"cut off", [](const http::Request&, http::Exchange& e) {
         e.head({200, "OK", {}});
         (void)e.body("par");
         e.finish(fail("Connection reset"));
       },
       std::nullopt, "Connection reset"},
  };
  for (const auto& c : cases) {
    Fixture f(c.script);
    auto head = f.call("fetch_send", Json{{"rid", f.open()}});
    if (c.send_error) {
      // A failed send leaves neither a request nor a body open.
      ASSERT_FALSE(head.ok()) << c.name;
      EXPECT_EQ(head.error(), *c.send_error) << c.name;
      EXPECT_EQ(f.plugin.open_resources(), 0u) << c.name;
      continue;
    }
    ASSERT_TRUE(head.ok()) << c.name << ": " << head.error();
    auto body = (*head)["rid"];
    if (!c.read_error) {
      // An empty body reads as one chunk holding only the end flag.
      EXPECT_EQ(shown(f.call("fetch_read_body", Json{{"rid", body}})), ok(Json::array({1}))) << c.name;
    } else {
      // What arrived is delivered, then the failure.
      EXPECT_EQ(shown(f.call("fetch_read_body", Json{{"rid", body}})), ok(Json::array({112, 97, 114, 0}))) << c.name;
      auto next = f.call("fetch_read_body", Json{{"rid", body}});
      ASSERT_FALSE(next.ok()) << c.name;
      EXPECT_EQ(next.error(), *c.read_error);
    }
    EXPECT_EQ(f.plugin.open_resources(), 0u) << c.name;
  }
}

TEST(HttpPlugin, CancelEndsAPendingSend) {
  Count performing;
  // The transfer counts itself as started, then blocks until the exchange is cancelled.
  Fixture f([&](const http::Request&, http::Exchange& e) {
    performing.bump();
    until_cancelled(e);
  });
  auto rid = f.open();
  Answer send;
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(f.plugin.handle("fetch_send", Json{{"rid", rid}}, send.reply_after(cancelled)));
  // Waiting for the transfer to run means the cancel below hits a send that is truly pending.
  ASSERT_TRUE(performing.reaches(1));
  // Set before the cancel, so an answer stored before this point is marked early.
  cancelled = true;
  EXPECT_EQ(shown(f.call("fetch_cancel", Json{{"rid", rid}})), ok(Json(nullptr)));
  auto answer = send.get();
  EXPECT_FALSE(send.early()) << "the send was answered while its transfer still ran";
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Request cancelled");
  // Joining here, not in the destructor, lets the test check that perform returned.
  for (auto& t : f.threads) t.join();
  f.threads.clear();
  EXPECT_TRUE(f.transport->returned);
  EXPECT_EQ(f.plugin.open_resources(), 0u);
}

TEST(HttpPlugin, BodyWaitsForTheReaderAndCancelEndsAPendingRead) {
  // The server would send far more than the buffer: the transfer must wait
  // for the page, and stop for good when the page cancels. Each piece it
  // offers is counted before the offer, so the test sees it asking for room.
  const size_t kPiece = 16 * 1024;
  // Both limits are whole multiples of the piece size, so the piece counts below divide exactly.
  static_assert(http::Exchange::kBufferLimit % (16 * 1024) == 0 && http::Exchange::kChunkLimit % (16 * 1024) == 0);
  Count offered;
  std::atomic<size_t> sent{0};
  std::atomic<bool> stopped{false};
  // Offers up to 1024 pieces. It counts each offer before making it, and counts its bytes only
  // after the offer is taken.
  Fixture f([&](const http::Request&, http::Exchange& e) {
    e.head({200, "OK", {}});
    const std::string piece(kPiece, 'x');
    for (int i = 0; i < 1024; ++i) {
      offered.bump();
      if (!e.body(piece)) {
        stopped = true;
        return;
      }
      sent += piece.size();
    }
  });
  auto head = f.call("fetch_send", Json{{"rid", f.open()}});
  ASSERT_TRUE(head.ok()) << head.error();
  auto body = (*head)["rid"];
  // The buffer holds what fills it; the piece after waits for the page.
  const int filled = static_cast<int>(http::Exchange::kBufferLimit / kPiece);
  ASSERT_TRUE(offered.reaches(filled + 1));
  auto chunk = f.call("fetch_read_body", Json{{"rid", body}});
  ASSERT_TRUE(chunk.ok());
  // A full chunk: kChunkLimit data bytes and a flag of 0.
  EXPECT_EQ(chunk->size(), http::Exchange::kChunkLimit + 1);
  // One chunk read makes room for that much more, and the offer after it waits again.
  const int refilled = filled + static_cast<int>(http::Exchange::kChunkLimit / kPiece);
  ASSERT_TRUE(offered.reaches(refilled + 1));
  EXPECT_EQ(shown(f.call("fetch_cancel_body", Json{{"rid", body}})), ok(Json(nullptr)));
  for (auto& t : f.threads) t.join();
  f.threads.clear();
  EXPECT_TRUE(stopped);
  // The blocked offer was refused by the cancel, so it never counts in sent. offered stops at
  // refilled+1, showing nothing was offered after the refusal.
  EXPECT_EQ(sent.load(), refilled * kPiece);
  EXPECT_EQ(offered.value(), refilled + 1);
  EXPECT_EQ(f.plugin.open_resources(), 0u);
  // The cancelled body's id is spent.
  EXPECT_EQ(f.call("fetch_read_body", Json{{"rid", body}}).error(), "Invalid HTTP response body id");

  // A read that is already waiting is settled by the cancel, and not before.
  Fixture g([](const http::Request&, http::Exchange& e) {
    e.head({200, "OK", {}});
    until_cancelled(e);
  });
  auto head2 = g.call("fetch_send", Json{{"rid", g.open()}});
  ASSERT_TRUE(head2.ok());
  Answer read;
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(g.plugin.handle("fetch_read_body", Json{{"rid", (*head2)["rid"]}}, read.reply_after(cancelled)));
  cancelled = true;
  EXPECT_EQ(shown(g.call("fetch_cancel_body", Json{{"rid", (*head2)["rid"]}})), ok(Json(nullptr)));
  auto answer = read.get();
  EXPECT_FALSE(read.early()) << "the read was answered while the body was still open and empty";
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Request cancelled");
}

TEST(HttpPlugin, CancelAllEndsEveryTransferOfAPageThatIsGone) {
  Fixture f([](const http::Request& r, http::Exchange& e) {
    // Only the "/head" URL gets a head. The other sends stay pending with no response.
    if (r.url.find("/head") != std::string::npos) e.head({200, "OK", {}});
    until_cancelled(e);
  });
  // This request is registered but never sent.
  auto unsent = f.open();
  Answer send;
  ASSERT_TRUE(f.plugin.handle("fetch_send", Json{{"rid", f.open()}}, send.reply()));
  auto head = f.call("fetch_send", Json{{"rid", f.open("https://api.quirevale.app/head")}});
  ASSERT_TRUE(head.ok()) << head.error();
  Answer read;
  ASSERT_TRUE(f.plugin.handle("fetch_read_body", Json{{"rid", (*head)["rid"]}}, read.reply()));
  // One call must settle the pending send and the pending read, and drop the unsent request's id.
  f.plugin.cancel_all();
  for (auto* a : {&send, &read}) {
    auto r = a->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Request cancelled");
  }
  for (auto& t : f.threads) t.join();
  f.threads.clear();
  EXPECT_EQ(f.plugin.open_resources(), 0u);
  EXPECT_EQ(f.call("fetch_send", Json{{"rid", unsent}}).error(), "Invalid HTTP request id");
}

// A page holds a bounded number of requests and bodies: unsent requests and
// unread bodies both count, and a fetch beyond is refused until one ends.
TEST(HttpPlugin, OpenResourcesAreBounded) {
  Fixture f([](const http::Request&, http::Exchange& e) {
    // Each send yields a complete one-byte body.
    e.head({200, "OK", {}});
    e.body("x");
    e.finish({});
  });
  auto head = f.call("fetch_send", Json{{"rid", f.open()}});
  ASSERT_TRUE(head.ok()) << head.error();
  // The unread body plus kOpenLimit-1 unsent requests fill the limit exactly.
  for (std::size_t i = 1; i < http::Plugin::kOpenLimit; ++i) f.open();
  EXPECT_EQ(f.plugin.open_resources(), http::Plugin::kOpenLimit);
  Answer refused;
  // The refusal comes back as an answer, not as an unknown command.
  ASSERT_TRUE(f.plugin.handle("fetch", config_with(Json::object()), refused.reply()));
  EXPECT_EQ(shown(refused.get()), (Json{{"err", "Too many HTTP requests are open; cancel or finish one first"}}));
  // Reading the body to its end frees one place.
  EXPECT_EQ(f.read_all((*head)["rid"].get<std::uint64_t>()), "x");
  EXPECT_NE(f.open(), 0u);  // the body read to its end made room
  EXPECT_EQ(f.plugin.open_resources(), http::Plugin::kOpenLimit);
}

TEST(HttpPlugin, UnknownIdsAndNames) {
  Fixture f([](const http::Request&, http::Exchange& e) { e.finish({}); });
  // An unknown numeric id gets the error for its kind, request or body. A non-numeric or missing
  // rid gets the resource-id error, and -1 for a body is treated as an unknown body id.
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"fetch_send", Json{{"rid", 99}}, "Invalid HTTP request id"},
      {"fetch_send", Json{{"rid", "1"}}, "Invalid HTTP resource id"},
      {"fetch_send", Json::object(), "Invalid HTTP resource id"},
      {"fetch_read_body", Json{{"rid", 99}}, "Invalid HTTP response body id"},
      {"fetch_read_body", Json{{"rid", -1}}, "Invalid HTTP response body id"},
      {"fetch_cancel", Json{{"rid", 99}}, "Invalid HTTP request id"},
      {"fetch_cancel_body", Json{{"rid", 99}}, "Invalid HTTP response body id"},
  };
  for (const auto& [command, args, error] : cases) {
    auto r = f.call(command, args);
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), error) << command << " " << args.dump();
  }
  Answer unused;
  // An unknown command name is not handled, so handle returns false and never answers.
  EXPECT_FALSE(f.plugin.handle("fetch_everything", Json::object(), unused.reply()));
}

}  // namespace
}  // namespace qv
