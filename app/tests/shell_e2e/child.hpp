#pragma once
// A child process with its standard output and error read line by line, for
// tests that start the shell. Waits are on the pipes, with a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

extern char** environ;

namespace qv::e2e {

using Clock = std::chrono::steady_clock;

// A temporary HOME with its XDG folders, handed to children (this process's
// environment is left alone). The folders exist and the runtime folder is
// private, as on a used machine. No run reaches a session bus: the address
// names a socket nobody listens on, GTK's settings stay in memory and its
// accessibility bridge is off. Else a closing folder chooser writes its
// settings through dconf, and WebKit asks for the accessibility bus, and
// D-Bus autolaunch (where dbus-launch is installed) starts a bus bound to the
// display, shared by every later run, with services started in the first
// run's HOME; or a desktop's own bus and keyring are used.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/qv-shell-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::error_code ec;
    for (const char* dir : {".config", ".local/share", ".cache", "run"}) std::filesystem::create_directories(root_ / dir, ec);
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all, ec);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }
  std::vector<std::string> env() const {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      for (const char* drop : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
                               "GSETTINGS_BACKEND=", "NO_AT_BRIDGE=", "DBUS_SESSION_BUS_ADDRESS="})
        if (v.rfind(drop, 0) == 0) v.clear();
      if (!v.empty()) out.push_back(v);
    }
    out.push_back("HOME=" + root_.string());
    out.push_back("XDG_CONFIG_HOME=" + (root_ / ".config").string());
    out.push_back("XDG_DATA_HOME=" + (root_ / ".local/share").string());
    out.push_back("XDG_CACHE_HOME=" + (root_ / ".cache").string());
    out.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "run/no-session-bus").string());
    out.push_back("GSETTINGS_BACKEND=memory");
    out.push_back("NO_AT_BRIDGE=1");
    return out;
  }

 private:
  std::filesystem::path root_;
};

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  bool started() const { return pid_ > 0; }
  // Stops reading standard error: the child's next write to it meets a closed pipe.
  void close_err() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  pid_t pid() const { return pid_; }

  std::vector<std::string> out_lines, err_lines;

  // Reads until pred holds for a new stderr (or stdout) line, the pipes close or the deadline.
  bool wait_err_line(const std::function<bool(const std::string&)>& pred, std::chrono::seconds limit) {
    return pump(limit, [&](int which, const std::string& line) { return which == 1 && pred(line); });
  }
  // Reads everything until the child closes its pipes, then reaps it.
  std::optional<int> finish(std::chrono::seconds limit) {
    pump(limit, [](int, const std::string&) { return false; });
    if (fds_[0] >= 0 || fds_[1] >= 0) return std::nullopt;  // still open: timed out
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

 private:
  bool pump(std::chrono::seconds limit, const std::function<bool(int, const std::string&)>& stop) {
    auto deadline = Clock::now() + limit;
    while (fds_[0] >= 0 || fds_[1] >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2];
      int n = 0;
      int which[2];
      for (int i = 0; i < 2; ++i)
        if (fds_[i] >= 0) {
          p[n] = {fds_[i], POLLIN, 0};
          which[n++] = i;
        }
      if (::poll(p, n, static_cast<int>(left)) <= 0) continue;
      for (int k = 0; k < n; ++k) {
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int i = which[k];
        char buf[65536];
        ssize_t got = ::read(fds_[i], buf, sizeof buf);
        if (got <= 0) {
          ::close(fds_[i]);
          fds_[i] = -1;
          // A last line without its newline still counts.
          if (!partial_[i].empty()) {
            (i == 0 ? out_lines : err_lines).push_back(partial_[i]);
            partial_[i].clear();
          }
          continue;
        }
        partial_[i].append(buf, static_cast<size_t>(got));
        bool hit = false;
        for (size_t eol; (eol = partial_[i].find('\n')) != std::string::npos;) {
          std::string line = partial_[i].substr(0, eol);
          partial_[i].erase(0, eol + 1);
          (i == 0 ? out_lines : err_lines).push_back(line);
          if (stop(i, line)) hit = true;
        }
        if (hit) return true;
      }
    }
    return false;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::string partial_[2];
  std::optional<int> exit_code_;
};

// Runs a command to its end; its standard output, or nothing when it failed.
inline std::optional<std::string> capture(const std::vector<std::string>& argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  Child c(argv, env);
  if (!c.started()) return std::nullopt;
  auto code = c.finish(std::chrono::seconds(60));
  if (!code || *code != 0) return std::nullopt;
  std::string out;
  for (const auto& l : c.out_lines) out += l + "\n";
  return out;
}

// One run of the test harness on a test page: its exit, the page's reports by
// name and its standard error.
struct HarnessRun {
  std::optional<int> exit_code;
  std::map<std::string, Json> reports;
  std::vector<std::string> err_lines;
  std::vector<std::string> other_out;  // standard output lines that are no report
  std::string ending;                  // how the run ended, in words

  // For a failed check of the exit: how the run ended and what it wrote last.
  std::string failure() const {
    std::string out = ending;
    auto tail = [&out](const char* what, const std::vector<std::string>& lines) {
      if (lines.empty()) return;
      const size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
      out += std::string("\n") + what + (from ? " ended with:" : ":");
      for (size_t i = from; i < lines.size(); ++i) out += "\n  " + lines[i];
    };
    tail("its standard error", err_lines);
    tail("its other standard output", other_out);
    return out;
  }
};

struct HarnessOptions {
  std::vector<std::string> prefix;  // run before the harness, as a wrapper
  std::chrono::seconds limit{120};
  bool close_err = false;  // the harness meets a closed standard error
};

inline HarnessRun run_harness(const TempHome& home, const std::string& page, std::vector<std::string> extra = {},
                              HarnessOptions options = {}) {
  std::vector<std::string> argv = std::move(options.prefix);
  argv.insert(argv.end(), {QV_HARNESS, QV_SHELL_PAGES, page});
  argv.insert(argv.end(), extra.begin(), extra.end());
  Child child(argv, home.env());
  HarnessRun run;
  if (!child.started()) {
    run.ending = "the harness could not be started: " + argv[0];
    return run;
  }
  if (options.close_err) child.close_err();
  run.exit_code = child.finish(options.limit);
  if (!run.exit_code) run.ending = "the harness did not end within " + std::to_string(options.limit.count()) + " s";
  else if (*run.exit_code > 128) run.ending = "the harness was ended by signal " + std::to_string(*run.exit_code - 128);
  else run.ending = "the harness exited with code " + std::to_string(*run.exit_code);
  for (const auto& line : child.out_lines) {
    auto j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("name")) run.reports[j["name"].get<std::string>()] = j["value"];
    else run.other_out.push_back(line);
  }
  run.err_lines = std::move(child.err_lines);
  return run;
}

// n bytes of xorshift noise, the same for the same seed.
inline std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace qv::e2e
