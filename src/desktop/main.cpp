// moonwake: the desktop window over the embedded interface. No options, no environment of its
// own; the engine is a separate process that the interface talks to directly.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "desktop/application.hpp"
#include "desktop/context.hpp"

namespace {

constexpr int fatal_status = 101;

[[noreturn]] void fatal(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::exit(fatal_status);
}

}  // namespace

int main() {
  try {
    const moonwake::desktop::AppContext context = moonwake::desktop::generate_context();
    moonwake::desktop::run_application(context);
  } catch (const std::exception& error) {
    fatal("running the application failed", error.what());
  }
  return 0;
}
