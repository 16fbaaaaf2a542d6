/*
 * Runs the core tool as a backup: it finds the program from the config's "corePath" or next to
 * this executable, then runs it with "build --library <root>". Both output streams are read
 * through pipes until they close, and then the tool is reaped. The last lines of the combined
 * output become the answer: a value when the tool exits with 0, an error otherwise.
 */
#include "library/backup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "library/config.hpp"
#include "library/text.hpp"

// Passed to posix_spawn so the tool inherits this process's environment.
extern char** environ;

namespace qv::library {
namespace {

// The operating system's message with its number, as a start failure is shown.
std::string os_error(int err) { return reason(err) + " (os error " + std::to_string(err) + ")"; }

// Read through /proc/self/exe. A failed read or a path with no parent gives nullopt, which leaves
// only the config candidate.
std::optional<fs::path> own_executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Closes whichever ends are still open on every return path, including the early failures. Ends
// closed by hand are set to -1 so they are not closed twice.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// A nonzero spawn_err means the tool did not start or could not be reaped; status is the raw
// waitpid value.
struct Outcome {
  int spawn_err = 0;
  int status = 0;
  std::string out, err;
};

// Starts the program at exactly this path (no search, no shell), stdin from
// /dev/null, and drains both streams together so neither can fill and block.
// The caller has refused paths holding NUL.
Outcome run_tool(const fs::path& program, const fs::path& library) {
  Outcome o;
  Pipe out, err;
  int fds[2];
  // O_CLOEXEC keeps the child from inheriting the raw pipe ends: it gets only the copies dup2'd
  // onto 1 and 2. Otherwise the child's own write ends would keep the streams open after the tool
  // exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) { o.spawn_err = errno; return o; }
  out.r = fds[0]; out.w = fds[1];
  // If this fails, out's destructor closes the first pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) { o.spawn_err = errno; return o; }
  err.r = fds[0]; err.w = fds[1];

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the test host ignores it; the tool should not inherit that
  // The child starts with no blocked signals, whatever the calling pool thread had blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string prog = program.native();
  std::string lib = library.native();
  char* argv[] = {prog.data(), const_cast<char*>("build"), const_cast<char*>("--library"), lib.data(), nullptr};
  pid_t pid;
  // posix_spawn returns its error number instead of setting errno.
  int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    o.spawn_err = rc;
    return o;
  }
  ::close(out.w);
  out.w = -1;
  ::close(err.w);
  err.w = -1;

  pollfd pfd[2] = {{out.r, POLLIN, 0}, {err.r, POLLIN, 0}};
  std::string* sink[2] = {&o.out, &o.err};
  int open_streams = 2;
  char buf[65536];
  while (open_streams > 0) {
    // A poll failure other than EINTR stops reading; the tool is still reaped, and the output
    // gathered so far is kept.
    if (::poll(pfd, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Hangup and error count as readable, so the read returns 0 or fails and the stream is
      // retired; a negative fd is ignored by poll.
      if (pfd[i].fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(pfd[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End-of-file or a read error closes that stream; the loop ends when both are closed.
      if (n <= 0) {
        pfd[i].fd = -1;
        --open_streams;
        continue;
      }
      sink[i]->append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  // Retried only on EINTR; any other failure is reported like a start failure.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      o.spawn_err = errno;
      return o;
    }
  }
  o.status = status;
  return o;
}

// With candidates a and b, this gives "core binary not found; tried: a, b." followed by the hint.
// With no candidates, nothing follows "tried: ".
std::string not_found_message(const std::vector<fs::path>& tried) {
  std::string m = "core binary not found; tried: ";
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i) m += ", ";
    m += path_text(tried[i]);
  }
  m += ". Set \"corePath\" in config or place ";
  m += kCoreToolName;
  m += " next to the app executable.";
  return m;
}

}  // namespace

// stdout and stderr are joined, not interleaved, so a last stdout line without a newline runs into
// stderr's first line. Splitting is on \n, with one trailing \r dropped, and a final \n adds no
// empty line: "a\r\nb\n" gives "a\nb".
std::string backup_tail(std::string_view out, std::string_view err) {
  std::string text = utf8_lossy(out) + utf8_lossy(err);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Keeps only the last kBackupTailLines lines, or all of them when there are fewer.
  size_t first = lines.size() > kBackupTailLines ? lines.size() - kBackupTailLines : 0;
  std::string answer;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) answer += '\n';
    answer.append(lines[i]);
  }
  return answer;
}

// The configured path comes first, so it takes precedence over the copy beside the executable.
std::vector<fs::path> backup_candidates(const std::optional<fs::path>& exe_dir) {
  std::vector<fs::path> out;
  if (auto core = lookup_config_string({"corePath"})) out.push_back(expand_tilde(*core));
  if (exe_dir) out.push_back(*exe_dir / kCoreToolName);
  return out;
}

JsonResult run_backup_with(const std::optional<fs::path>& exe_dir) {
  auto candidates = backup_candidates(exe_dir);
  const fs::path* chosen = nullptr;
  // The first candidate that is a regular file wins; the not-found text lists every candidate
  // tried.
  for (const auto& c : candidates)
    if (is_regular(c)) {
      chosen = &c;
      break;
    }
  if (!chosen) return fail(not_found_message(candidates));
  fs::path root = resolve_library_root();
  // The root travels as a C string in argv, so an embedded NUL would cut it short.
  if (has_nul(root)) return fail(std::string(kNulReason));
  auto o = run_tool(*chosen, root);
  if (o.spawn_err) return fail(os_error(o.spawn_err));
  std::string text = backup_tail(o.out, o.err);
  // Only a normal exit with status 0 is success. A nonzero exit or death by a signal answers the
  // same tail as an error.
  if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) return Json(text);
  return fail(text);
}

JsonResult run_backup_answer() { return run_backup_with(own_executable_folder()); }

}  // namespace qv::library
