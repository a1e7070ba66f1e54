// Running a program to its end for tests and benchmarks, keeping what it writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace moonwake::test {

struct Finished {
  int status = -1;  // as waitpid reports it
  std::string output;
};

// Runs argv[0] with argv and env (the current environment when empty) and collects what it
// writes on descriptor fd (1 or 2) until it exits. Status -1 when it could not be started.
Finished run_to_end(const std::vector<std::string>& argv, int fd, const std::vector<std::string>& env = {});

// Starts argv[0] with argv in the background, its standard output and error written to `log`
// (created for the owner alone, or emptied). The pid, or -1 when it could not be started; the
// caller ends and reaps it.
pid_t start_logged(const std::vector<std::string>& argv, const std::filesystem::path& log);

}  // namespace moonwake::test
