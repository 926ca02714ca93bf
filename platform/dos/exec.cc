// Running another program and waiting for its end, as DOS EXEC (4B00h) and
// the return code of 4Dh gave it: the share check runs copies of itself as
// the second process of its lock tests.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/dos/internal.h"

extern char** environ;

namespace platform::dos {

Result Exec(std::string_view program, const std::vector<std::string>& args) {
  std::string path(program);
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The program is named by its path: no search of PATH, no shell.
  int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return detail::FailErrno(err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return detail::FailErrno(errno);
  }
  Result r;
  // A program ended by a signal returns as DOS reported a critical end (3).
  r.value = WIFEXITED(status) ? WEXITSTATUS(status) : 0x300;
  return r;
}

}  // namespace platform::dos
