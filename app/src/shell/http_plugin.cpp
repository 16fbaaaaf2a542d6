/*
 * Handles the page's HTTP commands. fetch stores a validated Request under a fresh id, fetch_send
 * runs it on a thread from the spawn function, fetch_read_body pulls the response body in chunks,
 * and fetch_cancel and fetch_cancel_body drop one resource. An Exchange links the transport
 * thread, which pushes the head, body bytes and finish, to the page's on_head and read callbacks.
 * It blocks the transport while kBufferLimit bytes wait and hands out at most kChunkLimit per
 * read. Plugin::State keeps request ids and body ids from one counter in two maps under one mutex,
 * and the Exchange runs its callbacks after releasing its own lock.
 */
#include "shell/http_plugin.hpp"

#include <map>

namespace qv::http {
namespace {

// Answer to every head or read asked for after cancel, and to any still waiting when cancel runs.
constexpr const char* kCancelled = "Request cancelled";

// Accepts digits, letters and the listed symbols, and rejects the empty string: "GET" passes,
// while "GE T" fails on the space.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A line break in a value would let the page write headers of its own choosing.
bool is_header_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Parsed page JSON gives unsigned numbers; a value built natively is signed.
bool is_count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// rid must be a non-negative integer; a string, a negative number or a missing key fails here. 0
// passes but matches nothing, since ids start at 1.
Result<std::uint64_t> resource_id(const Json& args) {
  if (args.is_object()) {
    auto rid = args.find("rid");
    if (rid != args.end() && is_count(*rid)) return rid->get<std::uint64_t>();
  }
  return fail("Invalid HTTP resource id");
}

// The chunk's bytes followed by one end flag: data "hi" that is not the end gives [104,105,0], and
// the empty end chunk gives [1].
Json chunk_json(const Chunk& c) {
  Json bytes = Json::array();
  bytes.get_ref<Json::array_t&>().reserve(c.data.size() + 1);
  for (unsigned char b : c.data) bytes.push_back(b);
  bytes.push_back(c.end ? 1 : 0);
  return bytes;
}

// The head carries the body's id, not the request's, so later reads name this id; headers become
// [name, value] pairs in the order the transport gave them.
Json head_json(std::uint64_t body_id, const Head& h, const std::string& url) {
  Json headers = Json::array();
  for (const auto& [k, v] : h.headers) headers.push_back(Json::array({k, v}));
  return Json{{"rid", body_id}, {"status", h.status}, {"statusText", h.status_text}, {"url", url},
              {"headers", std::move(headers)}};
}

}  // namespace

// ---- Exchange ----

bool Exchange::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

// Only the first head counts; one arriving after finish or cancel has set head_done_ is dropped.
// head_ is stored so that a later on_head gets it at once.
void Exchange::head(Head h) {
  std::function<void(Result<Head>)> done;
  {
    std::lock_guard lock(mu_);
    if (head_done_) return;
    head_done_ = true;
    head_ = h;
    done = std::move(on_head_);
  }
  if (done) done(std::move(h));
}

// The room check comes before the append, so the buffer can pass kBufferLimit by at most one
// call's data. A false return after cancel tells the transport to stop, and a waiting read is
// answered straight from this call's data.
bool Exchange::body(std::string_view data) {
  std::function<void(Result<Chunk>)> done;
  Chunk chunk;
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, [this] { return cancelled_ || buffer_.size() < kBufferLimit; });
    if (cancelled_) return false;
    buffer_.append(data);
    if (pending_read_) {
      done = std::move(pending_read_);
      pending_read_ = nullptr;
      chunk = take_locked();
    }
  }
  if (done) done(std::move(chunk));
  return true;
}

// Only the first finish counts. A finish without error but without a head still fails, because the
// page was promised a response.
void Exchange::finish(Result<void> outcome) {
  std::function<void(Result<Head>)> head_done;
  std::function<void(Result<Chunk>)> read_done;
  std::string error;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    if (!outcome) error_ = outcome.error();
    else if (!head_done_) error_ = "The server sent no response";
    if (!head_done_) {
      head_done_ = true;
      head_done = std::move(on_head_);
    }
    if (pending_read_ && buffer_.empty()) {
      read_done = std::move(pending_read_);
      pending_read_ = nullptr;
    }
    // Copied under the lock so that the callbacks below can run without it.
    if (error_) error = *error_;
  }
  if (head_done) head_done(fail(error));
  if (read_done) {
    if (!error.empty()) read_done(fail(error));
    else read_done(Chunk{"", true});
  }
}

// Runs done at once on the caller's thread if the outcome is already known; otherwise head, finish
// or cancel runs it later. A head that ended without a stored error reports kCancelled.
void Exchange::on_head(std::function<void(Result<Head>)> done) {
  std::optional<Result<Head>> now;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) now = Result<Head>(fail(kCancelled));
    else if (head_) now = Result<Head>(*head_);
    else if (head_done_) now = Result<Head>(fail(error_.value_or(kCancelled)));
    else on_head_ = std::move(done);
  }
  if (now) done(std::move(*now));
}

// The caller holds mu_. With kChunkLimit + 10 bytes buffered, this takes kChunkLimit and leaves
// 10; notify_all wakes a body() blocked on a full buffer. The end flag is never set here.
Chunk Exchange::take_locked() {
  Chunk c;
  std::size_t n = std::min(buffer_.size(), kChunkLimit);
  c.data = buffer_.substr(0, n);
  buffer_.erase(0, n);
  room_.notify_all();
  return c;
}

// Cancel wins over everything, and buffered bytes come before the end or the error, so a failed
// transfer still delivers what arrived before it. Only one read may wait at a time.
void Exchange::read(std::function<void(Result<Chunk>)> done) {
  std::optional<Result<Chunk>> now;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) now = Result<Chunk>(fail(kCancelled));
    else if (pending_read_) now = Result<Chunk>(fail("A read of this body is already pending"));
    else if (!buffer_.empty()) now = Result<Chunk>(take_locked());
    else if (finished_) now = error_ ? Result<Chunk>(fail(*error_)) : Result<Chunk>(Chunk{"", true});
    else pending_read_ = std::move(done);
  }
  if (now) done(std::move(*now));
}

// Drops buffered bytes and wakes a blocked body(), which then returns false; a second cancel does
// nothing.
void Exchange::cancel() {
  std::function<void(Result<Head>)> head_done;
  std::function<void(Result<Chunk>)> read_done;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    buffer_.clear();
    room_.notify_all();
    if (!head_done_) {
      head_done_ = true;
      head_done = std::move(on_head_);
    }
    read_done = std::move(pending_read_);
    pending_read_ = nullptr;
  }
  if (head_done) head_done(fail(kCancelled));
  if (read_done) read_done(fail(kCancelled));
}

// ---- decoding ----

Result<Request> decode_request(const Json& args) {
  // Fields set to null count as absent: a missing or null method means GET, and null headers or
  // data leave them empty.
  const Json* config = nullptr;
  if (args.is_object()) {
    auto it = args.find("clientConfig");
    if (it != args.end() && it->is_object()) config = &*it;
  }
  if (!config) return fail("Invalid HTTP request: clientConfig must be an object");
  Request r;
  auto url = config->find("url");
  if (url == config->end() || !url->is_string()) return fail("Invalid HTTP request: url must be a string");
  r.url = url->get<std::string>();
  r.method = "GET";
  if (auto m = config->find("method"); m != config->end() && !m->is_null()) {
    if (!m->is_string() || !is_token(m->get_ref<const std::string&>()))
      return fail("Invalid HTTP request: method must be an HTTP token");
    r.method = m->get<std::string>();
  }
  if (auto h = config->find("headers"); h != config->end() && !h->is_null()) {
    if (!h->is_array()) return fail("Invalid HTTP request: headers must be a list of name and value pairs");
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("Invalid HTTP request: headers must be a list of name and value pairs");
      const auto& name = pair[0].get_ref<const std::string&>();
      const auto& value = pair[1].get_ref<const std::string&>();
      if (!is_token(name) || !is_header_value(value))
        return fail("Invalid HTTP request: header " + name + " is not a valid header");
      r.headers.emplace_back(name, value);
    }
  }
  if (auto d = config->find("data"); d != config->end() && !d->is_null()) {
    if (!d->is_array()) return fail("Invalid HTTP request: data must be a list of byte values");
    std::string body;
    // Each element must lie in 0..255: [72,105] gives the body "Hi", while 256 or -1 fails the
    // whole request.
    body.reserve(d->size());
    for (const auto& b : *d) {
      if (!is_count(b) || b.get<std::uint64_t>() > 255)
        return fail("Invalid HTTP request: data must be a list of byte values");
      body.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    r.body = std::move(body);
  }
  if (auto t = config->find("connectTimeout"); t != config->end() && !t->is_null()) {
    if (!is_count(*t)) return fail("Invalid HTTP request: connectTimeout must be a count of milliseconds");
    r.connect_timeout_ms = t->get<std::uint64_t>();
  }
  // Redirects are never followed, whatever maxRedirections asks: a credential
  // header must not travel on to a second address.
  auto parts = scope::check_http_url(r.url);
  // The scope check runs last, so shape errors are reported before scope errors.
  if (!parts) return std::move(parts).take_error();
  r.parts = std::move(*parts);
  return r;
}

// ---- plugin ----

struct Plugin::State {
  // exchange stays null until fetch_send; a set exchange marks the request as sent, so a second
  // fetch_send on that id is refused.
  struct Pending {
    Request request;
    std::shared_ptr<Exchange> exchange;  // set by fetch_send
  };
  mutable std::mutex mu;
  // One counter serves both maps, so a request id never equals a body id, and 0 is never issued.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<Pending>> requests;
  std::map<std::uint64_t, std::shared_ptr<Exchange>> bodies;
};

Plugin::Plugin(std::shared_ptr<Transport> transport, Spawn spawn)
    : transport_(std::move(transport)), spawn_(std::move(spawn)), state_(std::make_shared<State>()) {}

std::size_t Plugin::open_resources() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size() + state_->bodies.size();
}

// Exchanges are cancelled only after the lock is released, because cancel runs the on_head
// callback of fetch_send, which locks state_->mu itself.
void Plugin::cancel_all() {
  std::vector<std::shared_ptr<Exchange>> held;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [id, pending] : state_->requests)
      if (pending->exchange) held.push_back(pending->exchange);
    for (auto& [id, exchange] : state_->bodies) held.push_back(exchange);
    state_->requests.clear();
    state_->bodies.clear();
  }
  for (auto& exchange : held) exchange->cancel();
}

bool Plugin::handle(std::string_view command, const Json& args, Reply reply) {
  // The callbacks capture st, so the maps stay alive for callbacks that run after the Plugin is
  // gone.
  auto st = state_;
  if (command == "fetch") {
    auto request = decode_request(args);
    if (!request) {
      reply(std::move(request).take_error());
      return true;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(st->mu);
      // The limit counts unsent requests and open bodies together; when it is reached, id stays 0
      // and the page gets the error below.
      if (st->requests.size() + st->bodies.size() < kOpenLimit) {
        id = st->next_id++;
        st->requests[id] = std::make_shared<State::Pending>(State::Pending{std::move(*request), nullptr});
      }
    }
    if (id == 0) reply(fail("Too many HTTP requests are open; cancel or finish one first"));
    else reply(Json(id));
    return true;
  }
  if (command == "fetch_send") {
    auto rid = resource_id(args);
    if (!rid) {
      reply(std::move(rid).take_error());
      return true;
    }
    std::shared_ptr<State::Pending> pending;
    std::uint64_t body_id = 0;
    {
      std::lock_guard lock(st->mu);
      auto it = st->requests.find(*rid);
      if (it != st->requests.end() && !it->second->exchange) {
        pending = it->second;
        pending->exchange = std::make_shared<Exchange>();
        // The body id is reserved now but entered into bodies only when a head succeeds.
        body_id = st->next_id++;
      }
    }
    if (!pending) {
      reply(fail("Invalid HTTP request id"));
      return true;
    }
    auto exchange = pending->exchange;
    std::string url = pending->request.url;
    std::uint64_t request_id = *rid;
    // The request id is retired once the head arrives, fails or is cancelled; only a successful
    // head makes the body readable under body_id.
    exchange->on_head([st, request_id, body_id, exchange, url, reply](Result<Head> head) {
      {
        std::lock_guard lock(st->mu);
        st->requests.erase(request_id);
        if (head) st->bodies[body_id] = exchange;
      }
      if (!head) reply(std::move(head).take_error());
      else reply(head_json(body_id, *head, url));
    });
    auto transport = transport_;
    // pending keeps the Request and its Exchange alive on the transport thread; if finish already
    // ran, the extra call does nothing.
    spawn_([transport, pending] {
      transport->perform(pending->request, *pending->exchange);
      // A transport that returns without finishing still settles the page's calls.
      pending->exchange->finish({});
    });
    return true;
  }
  if (command == "fetch_read_body") {
    auto rid = resource_id(args);
    std::shared_ptr<Exchange> exchange;
    if (rid) {
      std::lock_guard lock(st->mu);
      if (auto it = st->bodies.find(*rid); it != st->bodies.end()) exchange = it->second;
    }
    if (!exchange) {
      reply(fail("Invalid HTTP response body id"));
      return true;
    }
    std::uint64_t body_id = *rid;
    // A failed or final chunk retires the body id, so any later read of it answers with an invalid
    // id.
    exchange->read([st, body_id, reply](Result<Chunk> chunk) {
      if (!chunk || chunk->end) {
        std::lock_guard lock(st->mu);
        st->bodies.erase(body_id);
      }
      if (!chunk) reply(std::move(chunk).take_error());
      else reply(chunk_json(*chunk));
    });
    return true;
  }
  // An unsent request is only erased, while a sent one is also cancelled. Once its head has
  // arrived, the request id has moved to bodies and fetch_cancel reports an invalid id.
  if (command == "fetch_cancel" || command == "fetch_cancel_body") {
    bool body = command == "fetch_cancel_body";
    auto rid = resource_id(args);
    std::shared_ptr<Exchange> exchange;
    bool found = false;
    if (rid) {
      std::lock_guard lock(st->mu);
      if (body) {
        if (auto it = st->bodies.find(*rid); it != st->bodies.end()) {
          exchange = it->second;
          st->bodies.erase(it);
          found = true;
        }
      } else if (auto it = st->requests.find(*rid); it != st->requests.end()) {
        exchange = it->second->exchange;
        st->requests.erase(it);
        found = true;
      }
    }
    if (!found) {
      reply(fail(body ? "Invalid HTTP response body id" : "Invalid HTTP request id"));
      return true;
    }
    if (exchange) exchange->cancel();
    reply(Json(nullptr));
    return true;
  }
  // An unknown command returns false so that another handler may take it.
  return false;
}

}  // namespace qv::http
