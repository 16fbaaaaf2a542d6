// Test host: the core without a window, for tests. Never installed or shipped.
//   quirevale-testhost --stdio       one {"cmd","args"} per line in, one answer per line out;
//                                    every event the core emits is a line {"event","payload"}
//                                    of its own, and at the end of input the host waits for
//                                    a running batch before it exits
//   quirevale-testhost --http PORT   the asset table on 127.0.0.1 plus POST /invoke
// Folder picks are scripted with QV_TESTHOST_PICK (unset or empty: cancelled).
// With QV_TESTHOST_QUEUE_STEPS naming a file, the batch runner takes a step
// only while the number in that file is above 0, and counts it down for each
// (with no file it runs free), so a test can look at a batch mid-way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/pool.hpp"
#include "commands/dispatch.hpp"
#include "shell/bootstrap.hpp"
#include "shell/pages.hpp"

namespace {

std::mutex g_out;

class TestHost : public qv::Host {
 public:
  qv::queue::E3State& queue_state() override { return state_; }
  void spawn_blocking(std::function<void()> work) override {
    {
      std::lock_guard lock(tasks_mu_);
      ++tasks_;
    }
    qv::blocking_pool().spawn([this, work = std::move(work)] {
      work();
      std::lock_guard lock(tasks_mu_);
      if (--tasks_ == 0) tasks_cv_.notify_all();
    });
  }
  // Waits until no pool work is left (a batch runs until its last event is out).
  void wait_for_tasks() {
    std::unique_lock lock(tasks_mu_);
    tasks_cv_.wait(lock, [this] { return tasks_ == 0; });
  }
  qv::Result<std::optional<std::string>> pick_folder(const std::string&) override {
    const char* pick = std::getenv("QV_TESTHOST_PICK");
    if (!pick || !*pick) return std::optional<std::string>{};
    return std::optional<std::string>(pick);
  }
  // Written as the bridge writes events, so a payload with broken UTF-8 (a
  // catalogue's text) cannot throw on the pool thread and end the host.
  bool emit(const std::string& event, const qv::Json& payload, bool) override {
    std::string line;
    try {
      line = qv::dump_json(qv::Json{{"event", event}, {"payload", payload}});
    } catch (const std::exception& e) {
      std::cerr << "quirevale-testhost: event " << event << " not written: " << e.what() << std::endl;
      return false;
    }
    std::lock_guard lock(g_out);
    std::cout << line << std::endl;
    return true;
  }
  qv::Result<void> open_signin_window() override { return qv::fail("There is no window in the test host."); }
  void pause(std::chrono::nanoseconds duration) override {
    qv::queue::QueueHost::pause(duration);
    const char* gate = std::getenv("QV_TESTHOST_QUEUE_STEPS");
    if (!gate || !*gate) return;
    for (;;) {
      long left = 0;
      {
        std::ifstream in(gate);
        if (!in) return;
        in >> left;
      }
      if (left > 0) {
        const std::string next = std::string(gate) + ".host";
        std::ofstream(next) << left - 1;
        std::error_code ec;
        std::filesystem::rename(next, gate, ec);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  qv::queue::E3State state_;
  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  int tasks_ = 0;
};

// Runs one call and waits for its answer, as the shell's bridge writes it:
// {"ok": value} or {"err": text}.
std::string invoke(TestHost& host, const std::string& cmd, qv::Payload payload) {
  std::promise<std::string> answer;
  auto done = answer.get_future();
  qv::Reply reply([&answer](qv::JsonResult r) { answer.set_value(qv::bootstrap::envelope(r)); }, nullptr,
                  [&answer](qv::JsonText t) { answer.set_value(qv::bootstrap::envelope(t)); });
  bool handled = qv::dispatch_command(cmd, std::move(payload), host, std::move(reply));
  if (!handled) return qv::bootstrap::envelope(qv::fail(qv::command_not_found(cmd)));
  return done.get();
}

std::string handle_request_text(TestHost& host, std::string text) {
  auto req = qv::json_depth_within(text) ? qv::Json::parse(text, nullptr, false) : qv::Json(qv::Json::value_t::discarded);
  if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string())
    return qv::bootstrap::envelope(qv::fail("bad request: expected {\"cmd\": NAME, \"args\": {...}}"));
  qv::Payload payload;
  if (req.contains("bytes")) payload.is_bytes = true;
  else payload.json = req.contains("args") ? req["args"] : qv::Json::object();
  if (!payload.is_bytes) payload.message_text = std::make_shared<const std::string>(std::move(text));
  return invoke(host, req["cmd"].get<std::string>(), std::move(payload));
}

int run_stdio(TestHost& host) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto answer = handle_request_text(host, std::move(line));
    std::lock_guard lock(g_out);
    std::cout << answer << std::endl;
  }
  host.wait_for_tasks();
  return 0;
}

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void respond(int fd, int status, const std::string& mime,
             const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
  head += "Content-Type: " + mime + "\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "\r\n";
  if (send_all(fd, head)) send_all(fd, body);
}

void serve_connection(TestHost& host, int fd) {
  std::string buf;
  char chunk[65536];
  size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    header_end = buf.find("\r\n\r\n");
  }
  std::string head = buf.substr(0, header_end);
  std::string body = buf.substr(header_end + 4);
  size_t length = 0;
  for (size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
    pos += 2;
    auto eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
      length = std::strtoul(line.c_str() + 15, nullptr, 10);
  }
  while (body.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    body.append(chunk, static_cast<size_t>(n));
  }
  auto sp1 = head.find(' ');
  auto sp2 = head.find(' ', sp1 + 1);
  std::string method = head.substr(0, sp1);
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  if (auto q = target.find_first_of("?#"); q != std::string::npos) target.resize(q);
  if (method == "POST" && target == "/invoke") {
    respond(fd, 200, "application/json", {}, handle_request_text(host, std::move(body)));
    return;
  }
  auto r = qv::shell::serve(target);
  respond(fd, r.status, r.mime, r.headers, r.body);
}

int run_http(TestHost& host, int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::perror("quirevale-testhost: bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  std::cout << "listening " << ntohs(addr.sin_port) << std::endl;  // port 0 picks a free one
  for (;;) {
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([&host, c] {
      serve_connection(host, c);
      ::close(c);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  TestHost host;
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--stdio") return run_stdio(host);
  if (mode == "--http" && argc > 2) return run_http(host, std::atoi(argv[2]));
  std::cerr << "usage: quirevale-testhost --stdio | --http PORT\n";
  return 2;
}
