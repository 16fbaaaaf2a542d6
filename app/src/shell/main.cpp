// The process entry: the builder, the context built on a thread of its own,
// then the event loop on the main thread.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/fsio.hpp"
#include "shell/shell.hpp"

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::_Exit(1);
}

struct ContextJob {
  qv::shell::PageSource pages;
  qv::shell::AppContext context;
};

void* build_context_on_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->context = qv::shell::generate_context(std::move(job->pages));
  return nullptr;
}

qv::shell::AppContext build_context(qv::shell::PageSource pages) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  ContextJob job{std::move(pages), {}};
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, build_context_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) stop("unable to create thread with 8MiB stack: " + qv::fsio::system_reason(err));
  pthread_setname_np(thread, "gen-context");
  if (int j = pthread_join(thread, nullptr); j != 0) stop("failed to join thread: " + qv::fsio::system_reason(j));
  return std::move(job.context);
}

int run_app() {
  auto builder = qv::shell::make_builder();
  if (!builder) stop("could not draw the invoke key: " + builder.error());
  auto context = build_context(qv::shell::serve);
  auto code = qv::shell::run(std::move(*builder), std::move(context));
  if (!code) stop("error while running quirevale-app: " + code.error());
  return *code;
}

}  // namespace

int main() {
  // A closed standard error must never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  int code = run_app();
  // Pool threads are never joined: a batch or a dialog wait ends with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
