/*
 * Starts child programs with posix_spawn, redirecting their output through file actions that take
 * effect in the child before the program runs. One path drains a pipe to its end and then reaps
 * the child; the other returns straight away with the pid, leaving output in a file.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace moonwake::test {
namespace {

// The result borrows each string's buffer, so `texts` must outlive the spawn call; the final null
// ends the array.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Finished run_to_end(const std::vector<std::string>& argv, int fd, const std::vector<std::string>& env) {
  Finished finished;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return finished;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> vars = pointers(env);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.empty() ? environ : vars.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The read loop ends once no write end is open, so the parent had to close its own first.
  // Reading before waitpid keeps a child that fills the pipe from blocking forever.
  if (spawned == 0) {
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      finished.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, &finished.status, 0);
  }
  ::close(pipe_fds[0]);
  return finished;
}

pid_t start_logged(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 2 copies the already redirected 1, so both share one file offset and neither
  // overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args = pointers(argv);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace moonwake::test
