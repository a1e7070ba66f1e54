// moonwake: the desktop window over the embedded interface. No options, no environment of its
// own; the engine is a separate process that the interface talks to directly.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "desktop/application.hpp"
#include "desktop/context.hpp"

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int fatal_status = 101;

[[noreturn]] void fatal(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::exit(fatal_status);
}

// The context is built on a thread of its own with an 8 MiB stack, whatever the platform's
// default, and handed back when that thread ends.
moonwake::desktop::AppContext build_context() {
  struct Job {
    std::optional<moonwake::desktop::AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* job = static_cast<Job*>(p);
          try {
            job->context = moonwake::desktop::generate_context();
          } catch (...) {
            job->failed = true;
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "error: the generated application context failed during creation\n");
    std::exit(fatal_status);
  }
  return std::move(*job.context);
}

}  // namespace

int main() {
  const moonwake::desktop::AppContext context = build_context();
  try {
    moonwake::desktop::run_application(context);
  } catch (const std::exception& error) {
    fatal("running the application failed", error.what());
  }
  return 0;
}
