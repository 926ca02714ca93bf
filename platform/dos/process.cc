// The process as a DOS program sees it: the command tail rebuilt from the
// host's argument vector, the parameter list, the program's path, the
// environment, the machine name, the version and the exit chain.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

constexpr size_t kTailLimit = 255;

struct ProcessState {
  std::vector<std::string> argv;
  std::string tail;
  bool tailCut = false;  // the arguments did not fit the tail
  std::vector<std::string> params;
  bool set = false;
};

void Record(ProcessState& st, std::vector<std::string> argv);
std::string RebuildArgument(std::string_view arg);

// Before SetArguments the arguments come from the kernel's copy, so that
// the tail is right even in a program that forgot to call it.
ProcessState& Process() {
  static auto* statePtr = new ProcessState;  // outlives the exit chain
  ProcessState& state = *statePtr;
  if (!state.set) {
    std::vector<std::string> argv;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
      std::string cur;
      int ch;
      while ((ch = std::fgetc(f)) != EOF) {
        if (ch == 0) {
          argv.push_back(std::move(cur));
          cur.clear();
        } else {
          cur.push_back(static_cast<char>(ch));
        }
      }
      std::fclose(f);
    }
    Record(state, std::move(argv));
  }
  return state;
}

void Record(ProcessState& st, std::vector<std::string> argv) {
  st.argv = std::move(argv);
  std::vector<std::string> args;
  if (st.argv.size() > 1) args.assign(st.argv.begin() + 1, st.argv.end());
  st.tail = BuildCommandTail(args);
  size_t whole = 0;
  for (const auto& a : args) whole += RebuildArgument(a).size() + (whole > 0 ? 1 : 0);
  st.tailCut = whole > kTailLimit;
  st.params = SplitParams(st.tail);
  st.set = true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool HasBlank(std::string_view s) {
  for (char c : s)
    if (IsBlank(c)) return true;
  return false;
}

// "/X-" at position p, X a letter.
bool SwitchAt(std::string_view s, size_t p) {
  return p + 2 < s.size() && s[p] == '/' && std::isalpha(static_cast<unsigned char>(s[p + 1])) &&
         s[p + 2] == '-';
}

std::string Quote(std::string_view value) {
  if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  return std::string(value);  // holds both quote characters: nothing would keep it whole
}

std::string RebuildSwitch(std::string_view arg);

// The value of a switch: blanks or a "/" that starts no switch make it a
// quoted value; a "/X-" inside a plain value is the DOS compact form of
// a further switch.
std::string RebuildValue(std::string_view value) {
  if (value.empty()) return {};
  if (value.front() == '"' || value.front() == '\'') return std::string(value);  // quoted already
  size_t next = std::string_view::npos;
  for (size_t p = 0; p < value.size(); ++p) {
    if (SwitchAt(value, p)) {
      next = p;
      break;
    }
  }
  std::string_view head = value.substr(0, next);
  if (head.find('/') != std::string_view::npos) return Quote(value);  // a host path
  std::string out = HasBlank(head) ? Quote(head) : std::string(head);
  if (next != std::string_view::npos) out += RebuildSwitch(value.substr(next));
  return out;
}

std::string RebuildSwitch(std::string_view arg) {
  return std::string(arg.substr(0, 3)) + RebuildValue(arg.substr(3));
}

std::string RebuildArgument(std::string_view arg) {
  if (SwitchAt(arg, 0)) return RebuildSwitch(arg);
  if (arg.empty()) return "\"\"";
  if (arg.front() == '"' || arg.front() == '\'') return std::string(arg);
  bool path = arg.find('/', 1) != std::string_view::npos;
  if (HasBlank(arg) || path) return Quote(arg);
  return std::string(arg);
}

// Never destroyed: the chain must outlive every static object, since it
// runs from std::atexit after main has returned.
std::vector<std::function<void()>>& ExitChain() {
  static auto* chain = new std::vector<std::function<void()>>;
  return *chain;
}

void RunChainAtExit() {
  RunExitProcedures();
}

}  // namespace

std::string BuildCommandTail(const std::vector<std::string>& args) {
  std::string tail;
  for (const auto& a : args) {
    std::string piece = RebuildArgument(a);
    if (!tail.empty()) tail += ' ';
    tail += piece;
    if (tail.size() >= kTailLimit) break;
  }
  if (tail.size() > kTailLimit) tail.resize(kTailLimit);
  return tail;
}

std::vector<std::string> SplitParams(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    size_t start = i;
    while (i < tail.size() && !IsBlank(tail[i])) ++i;
    if (i > start) out.emplace_back(tail.substr(start, i - start));
  }
  return out;
}

void SetArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  Record(Process(), std::move(args));
}

std::string CommandTail() {
  return Process().tail;
}

bool CommandTailCut() {
  return Process().tailCut;
}

int ParamCount() {
  return static_cast<int>(Process().params.size());
}

std::string ParamStr(int index) {
  if (index == 0) return ProgramPath();
  const auto& p = Process().params;
  if (index < 0 || static_cast<size_t>(index) > p.size()) return {};
  return p[index - 1];
}

std::string ProgramPath() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n > 0) return std::string(buffer.data(), static_cast<size_t>(n));
  const auto& argv = Process().argv;
  if (!argv.empty()) {
    if (char* real = realpath(argv[0].c_str(), nullptr)) {
      std::string out = real;
      free(real);
      return out;
    }
    return argv[0];
  }
  return {};
}

std::string ProgramDir() {
  std::string path = ProgramPath();
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string GetEnv(std::string_view name) {
  std::string key(name);
  const char* v = std::getenv(key.c_str());
  return v ? std::string(v) : std::string();
}

bool ConsoleIsInteractive() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

std::string MachineName() {
  std::string name = GetEnv("VESTRA_MACHINE_NAME");
  if (name.empty()) {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) == 0) name = buffer;
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
  }
  if (name.size() > 15) name.resize(15);  // a NetBIOS name, as DOS reports it
  return name;
}

Version DosVersion() {
  return Version{};
}

void AddExitProcedure(std::function<void()> procedure) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RunChainAtExit);
  }
  ExitChain().push_back(std::move(procedure));
}

void RunExitProcedures() {
  auto& chain = ExitChain();
  while (!chain.empty()) {
    std::function<void()> p = std::move(chain.back());
    chain.pop_back();
    if (p) p();
  }
}

void Exit(int code) {
  RunExitProcedures();
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace platform::dos
