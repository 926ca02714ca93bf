// Jobs run side by side in child processes (RunChildJobs): each child is a
// copy of the caller made by fork, its standard output and error going to
// files of its own that the caller reads once the child has ended. Files,
// not pipes: a child that writes much never waits for the caller to read.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

// An unnamed file in the temporary directory, gone when its last handle is
// closed; -1 when none can be made.
int UnnamedFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp");
  int fd = open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = path + "/vestra-job-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

std::string ReadWhole(int fd) {
  std::string text;
  char buffer[8192];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

struct Running {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts job i in a child; false with outcome.startError when it cannot.
bool Start(const std::function<int()>& job, Running& run, ChildJobOutcome& outcome) {
  run.out = UnnamedFile();
  run.err = UnnamedFile();
  if (run.out < 0 || run.err < 0) {
    outcome.startError = detail::MapErrno(errno);
    return false;
  }
  // What the caller has buffered must not be written by the child as well.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    outcome.startError = detail::MapErrno(errno);
    return false;
  }
  if (pid == 0) {
    // The job ends with the caller: a kill of the caller must leave no
    // job behind that goes on changing files.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0x7F);
    dup2(run.out, STDOUT_FILENO);
    dup2(run.err, STDERR_FILENO);
    const int code = job();
    std::fflush(stdout);
    std::fflush(stderr);
    // The caller's exit chain is the caller's: it must not run twice.
    _exit(code & 0xFF);
  }
  run.pid = pid;
  return true;
}

void Finish(Running& run, ChildJobOutcome& outcome) {
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0x300;
  outcome.output = ReadWhole(run.out);
  outcome.errors = ReadWhole(run.err);
}

void CloseFiles(Running& run) {
  if (run.out >= 0) close(run.out);
  if (run.err >= 0) close(run.err);
  run = Running{};
}

}  // namespace

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

std::vector<ChildJobOutcome> RunChildJobs(const std::vector<std::function<int()>>& jobs,
                                          int parallel) {
  std::vector<ChildJobOutcome> outcomes(jobs.size());
  std::vector<Running> running(jobs.size());
  parallel = std::max(parallel, 1);
  size_t next = 0;
  size_t waited = 0;
  int active = 0;
  while (waited < jobs.size()) {
    while (next < jobs.size() && active < parallel) {
      if (Start(jobs[next], running[next], outcomes[next])) {
        ++active;
      } else {
        CloseFiles(running[next]);
      }
      ++next;
    }
    // The jobs are waited for in their order: the caller shows them so.
    if (running[waited].pid > 0) {
      Finish(running[waited], outcomes[waited]);
      --active;
    }
    CloseFiles(running[waited]);
    ++waited;
  }
  return outcomes;
}

}  // namespace platform::dos
