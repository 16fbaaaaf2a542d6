#pragma once
// A host without windows for native tests: pool work runs on real threads and
// answers are awaited, never slept for.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/pool.hpp"
#include "commands/dispatch.hpp"

namespace qv::testing {

class FakeHost : public Host {
 public:
  queue::E3State& queue_state() override { return state; }
  void spawn_blocking(std::function<void()> work) override {
    ++spawned;
    blocking_pool().spawn(std::move(work));
  }
  Result<std::optional<std::string>> pick_folder(const std::string& title) override {
    picked_titles.push_back(title);
    return next_pick;
  }
  bool emit(const std::string& event, const Json& payload, bool) override {
    events.emplace_back(event, payload);
    return has_main;
  }
  Result<void> open_signin_window() override { return fail("no window"); }

  queue::E3State state;
  int spawned = 0;
  bool has_main = true;
  Result<std::optional<std::string>> next_pick = std::optional<std::string>{};
  std::vector<std::string> picked_titles;
  std::vector<std::pair<std::string, Json>> events;
};

struct Answer {
  bool handled = false;
  bool ok = false;
  Json value;
  std::string error;
};

// Dispatches one call and waits for its single answer.
inline Answer call(Host& host, std::string_view name, Payload payload) {
  auto promise = std::make_shared<std::promise<JsonResult>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  Answer a;
  a.handled = dispatch_command(name, std::move(payload), host, [promise, count](JsonResult r) {
    if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
  });
  if (!a.handled) return a;
  auto r = future.get();
  a.ok = r.ok();
  if (r) a.value = std::move(*r);
  else a.error = r.error();
  return a;
}

inline Answer call(Host& host, std::string_view name, const Json& args) {
  Payload p;
  p.json = args;
  return call(host, name, std::move(p));
}

// A temporary HOME with XDG folders inside it, restored on destruction.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/qv-home-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(var);
      saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
  }
  ~TempHome() {
    for (const auto& [var, old] : saved_) {
      if (old) ::setenv(var.c_str(), old->c_str(), 1);
      else ::unsetenv(var.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv::testing
