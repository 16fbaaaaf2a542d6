#pragma once
// The HTTP plugin's bookkeeping between the page's calls and one transfer per
// request: a request id from "fetch", the response head from "fetch_send", the
// body in bounded chunks from "fetch_read_body", and cancels that end a pending
// send or read. The network itself is behind Transport, so all of this runs
// in tests without a socket.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "commands/dispatch.hpp"
#include "shell/url_scope.hpp"

namespace qv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string url;
  scope::UrlParts parts;  // the URL as the scope test read it
  Headers headers;
  std::optional<std::string> body;
  std::uint64_t connect_timeout_ms = 0;  // 0: the transport's default
};

struct Head {
  int status = 0;
  std::string status_text;
  Headers headers;
};

struct Chunk {
  std::string data;
  bool end = false;
};

// One transfer, shared by the transport's thread and the page's calls.
class Exchange {
 public:
  // The transport waits while this much is buffered and unread.
  static constexpr std::size_t kBufferLimit = 256 * 1024;
  // At most this much goes to the page per read.
  static constexpr std::size_t kChunkLimit = 64 * 1024;

  // Transport side.
  bool cancelled() const;
  void head(Head h);
  // Waits while the buffer is full; false once cancelled (the transport then aborts).
  bool body(std::string_view data);
  void finish(Result<void> outcome);

  // Plugin side. Each callback runs once, on whichever thread settles it.
  void on_head(std::function<void(Result<Head>)> done);
  void read(std::function<void(Result<Chunk>)> done);
  void cancel();

 private:
  Chunk take_locked();

  mutable std::mutex mu_;
  std::condition_variable room_;
  bool cancelled_ = false;
  bool head_done_ = false;
  bool finished_ = false;
  std::optional<Head> head_;
  std::optional<std::string> error_;
  std::string buffer_;
  std::function<void(Result<Head>)> on_head_;
  std::function<void(Result<Chunk>)> pending_read_;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Runs the whole transfer on the calling pool thread, reporting through the
  // exchange: head once, body data, then finish.
  virtual void perform(const Request& request, Exchange& exchange) = 0;
};

using Spawn = std::function<void(std::function<void()>)>;

// Decodes the "clientConfig" of "fetch" and tests its URL against the scope.
Result<Request> decode_request(const Json& args);

class Plugin {
 public:
  // Requests and bodies a page may hold at once; each transfer holds a pool
  // thread, so a page that never sends or reads cannot take them all.
  static constexpr std::size_t kOpenLimit = 32;

  Plugin(std::shared_ptr<Transport> transport, Spawn spawn);

  // command is the part after "plugin:http|". False for a name the plugin lacks.
  bool handle(std::string_view command, const Json& args, Reply reply);
  // Requests and bodies still held (sent, unsent or unread).
  std::size_t open_resources() const;
  // Cancels everything held: the page that opened it is gone, and a transfer
  // nobody reads would otherwise wait for room in its buffer for ever.
  void cancel_all();

 private:
  struct State;
  std::shared_ptr<Transport> transport_;
  Spawn spawn_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::http
