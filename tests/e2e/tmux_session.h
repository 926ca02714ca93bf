// Runs a program in a real terminal for end-to-end tests: a detached tmux
// session of 80 x 25 on a private server socket, keys sent by tmux key name
// or as literal text, the pane read back as text.
//
//   e2e::TmuxSession s;
//   if (!s.Start(e2e::BuildPath("qel/qel"))) GTEST_SKIP() << s.Error();
//   ASSERT_TRUE(s.WaitFor("Import"));
//   s.SendKeys({"M-g", "Down", "Enter"});
//   std::string screen = s.Capture();
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Single-quotes a word for the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command; returns its exit status and, when asked, its output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string out;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool InstallTmux() {
  const std::string install = "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq tmux";
  if (RunCommand(install) != 0 &&
      (RunCommand("apt-get update -qq") != 0 || RunCommand(install) != 0))
    return false;
  return RunCommand("command -v tmux >/dev/null") == 0;
}

// True when tmux can be run; installs it with apt-get where that is allowed
// (running as root). why receives the reason when it cannot.
inline bool EnsureTmux(std::string* why = nullptr) {
  static int state = -1;  // -1 unknown, 0 missing, 1 present
  static std::string reason;
  if (state < 0) {
    if (RunCommand("command -v tmux >/dev/null") == 0) {
      state = 1;
    } else if (geteuid() == 0 && InstallTmux()) {
      state = 1;
    } else {
      state = 0;
      reason = "tmux is not installed and could not be installed (apt-get install tmux)";
    }
  }
  if (why) *why = reason;
  return state == 1;
}

// A built program under the build directory CTest names in VESTRA_BUILD_DIR
// ("platform/textui/textui_demo").
inline std::string BuildPath(const std::string& relative) {
  const char* dir = std::getenv("VESTRA_BUILD_DIR");
  return std::string(dir && *dir ? dir : "build") + "/" + relative;
}

class TmuxSession {
 public:
  TmuxSession() {
    static int counter = 0;
    socket_ = "vestra_e2e_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  }
  ~TmuxSession() { End(); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the command (a shell command line) in a fresh session. Extra
  // environment variables are set for the program only. False when tmux is
  // missing or the session does not start; Error() says why.
  bool Start(const std::string& command, const std::map<std::string, std::string>& env = {},
             int width = 80, int height = 25, const std::string& workDir = "") {
    if (!EnsureTmux(&error_)) return false;
    std::string out;
    std::string dir = workDir.empty() ? "" : " -c " + ShellQuote(workDir);
    // The pane is created with a shell first and the program respawned into
    // it once remain-on-exit is set, so a program that ends at once still
    // leaves its screen and exit status to read.
    if (Tmux("new-session -d -s main -x " + std::to_string(width) + " -y " +
                 std::to_string(height) + dir + " 'sleep 30'",
             &out) != 0) {
      error_ = "tmux new-session failed: " + out;
      return false;
    }
    started_ = true;
    Tmux("set-option -t main remain-on-exit on");
    Tmux("set-option -t main status off");
    std::string envArgs;
    for (const auto& [k, v] : env) envArgs += " -e " + ShellQuote(k + "=" + v);
    if (Tmux("respawn-pane -k -t main" + envArgs + dir + " " + ShellQuote(command), &out) != 0) {
      error_ = "tmux respawn-pane failed: " + out;
      return false;
    }
    return true;
  }

  // Keys by tmux name: "Enter", "Escape", "Tab", "BTab", "Down", "F3", "M-x"
  // (Alt+X), "C-s" (Ctrl+S).
  void SendKeys(std::initializer_list<std::string> names) {
    std::string args;
    for (const auto& n : names) args += " " + ShellQuote(n);
    Tmux("send-keys -t main" + args);
  }
  void SendKey(const std::string& name) { SendKeys({name}); }
  // Text typed as it stands.
  void SendText(const std::string& text) { Tmux("send-keys -t main -l " + ShellQuote(text)); }

  // The pane as text, one line per row (UTF-8).
  std::string Capture() {
    std::string out;
    Tmux("capture-pane -p -t main", &out);
    return out;
  }
  // One row of the pane, 0-based.
  std::string Row(int y) {
    std::string all = Capture();
    size_t start = 0;
    for (int i = 0; i < y; ++i) {
      start = all.find('\n', start);
      if (start == std::string::npos) return "";
      ++start;
    }
    size_t end = all.find('\n', start);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  // Waits until the text appears on the pane; false after the timeout.
  bool WaitFor(const std::string& text, int timeoutMs = 5000) {
    return Until([&] { return Capture().find(text) != std::string::npos; }, timeoutMs);
  }
  bool WaitForGone(const std::string& text, int timeoutMs = 5000) {
    return Until([&] { return Capture().find(text) == std::string::npos; }, timeoutMs);
  }
  // Waits until the program has ended; its exit status, or -1 after the timeout.
  int WaitForExit(int timeoutMs = 5000) {
    int status = -1;
    Until(
        [&] {
          std::string out;
          Tmux("list-panes -t main -F '#{pane_dead} #{pane_dead_status}'", &out);
          if (out.rfind("1 ", 0) != 0) return false;
          status = std::atoi(out.c_str() + 2);
          return true;
        },
        timeoutMs);
    return status;
  }

  // A tmux format for the pane ("#{alternate_on}", "#{pane_dead_signal}").
  std::string Format(const std::string& format) {
    std::string out;
    Tmux("display-message -p -t main " + ShellQuote(format), &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Process id of the program in the pane.
  int ProgramPid() { return std::atoi(Format("#{pane_pid}").c_str()); }

  // Ends the session and its server.
  void End() {
    if (!started_) return;
    Tmux("kill-server");
    started_ = false;
  }
  const std::string& Error() const { return error_; }

 private:
  int Tmux(const std::string& args, std::string* out = nullptr) {
    return RunCommand("LC_ALL=C.UTF-8 tmux -L " + socket_ + " -f /dev/null " + args, out);
  }
  template <class F>
  bool Until(F condition, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string socket_;
  std::string error_;
  bool started_ = false;
};

}  // namespace e2e
