// Real processes for the multi-user tests: the station program started
// with pipes on its standard input and output, read line by line, killed or
// waited for.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace recordmgr::testing {

// The station program is built beside the test program.
inline std::string StationProgram() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "rmstation").string();
}

class StationProcess {
 public:
  explicit StationProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::string program = StationProgram();
      std::vector<char*> argv;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = fdopen(out[0], "r");
  }
  ~StationProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (fromChild_) fclose(fromChild_);
    if (toChild_ >= 0) close(toChild_);
  }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  bool started() const { return pid_ > 0 && fromChild_ != nullptr; }
  // One line without its end; false at the end of the output.
  bool ReadLine(std::string& line) {
    line.clear();
    if (!fromChild_) return false;
    char buffer[256];
    if (!fgets(buffer, sizeof buffer, fromChild_)) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
  }
  void WriteLine(const std::string& line) {
    std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) < 0) return;
  }
  void Kill() {
    if (pid_ > 0 && !waited_) kill(pid_, SIGKILL);
  }
  // Exit code, or -signal.
  int Wait() {
    if (waited_) return status_;
    int st = 0;
    waitpid(pid_, &st, 0);
    waited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
  bool waited_ = false;
  int status_ = 0;
};

}  // namespace recordmgr::testing
