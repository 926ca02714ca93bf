// The process: the command tail rebuilt from the host's arguments, the
// parameter list, the machine name and the exit chain.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>

#include "platform/dos/dos.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::ScopedEnv;

// The exchanger's switch scan, as its programs do it, to check that the
// rebuilt tail yields the values the user meant.
std::string GetParam(const std::string& tail, char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  int state = 0;
  size_t pos = 0;
  auto skip = [&] {
    while (pos < tail.size() && (tail[pos] == ' ' || tail[pos] == '\t')) ++pos;
  };
  skip();
  while (pos < tail.size()) {
    char c = tail[pos];
    if (state == 0) {
      if (c == '/') state = 1;
    } else if (state == 1) {
      state = std::toupper(static_cast<unsigned char>(c)) == letter ? 2 : 0;
    } else if (state == 2) {
      state = c == '-' ? 4 : 0;
    } else {
      if (c == '"' || c == '\'') {
        size_t end = tail.find(c, pos + 1);
        return tail.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
      }
      size_t end = tail.find_first_of(" \t/", pos);
      return tail.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    }
    ++pos;
    skip();
  }
  return {};
}

struct TailCase {
  std::vector<std::string> argv;  // as the shell hands them over
  std::string tail;
  std::vector<std::pair<char, std::string>> params;  // GetParam results
};

TEST(CommandTail, RebuiltAsADosUserWouldHaveTypedIt) {
  const TailCase cases[] = {
      {{}, "", {{'T', ""}}},
      {{"/b-VESTRA 1.0"}, "/b-\"VESTRA 1.0\"", {{'B', "VESTRA 1.0"}}},
      {{"/b-\"VESTRA 1.0\""}, "/b-\"VESTRA 1.0\"", {{'B', "VESTRA 1.0"}}},  // quoted by the user
      {{"/b-'VESTRA 1.0'"}, "/b-'VESTRA 1.0'", {{'B', "VESTRA 1.0"}}},
      {{"/t-PATIENTS.TXT", "/a-export", "/b-VESTRA 1.0", "/f-ALL.FMT"},
       "/t-PATIENTS.TXT /a-export /b-\"VESTRA 1.0\" /f-ALL.FMT",
       {{'T', "PATIENTS.TXT"}, {'A', "export"}, {'B', "VESTRA 1.0"}, {'F', "ALL.FMT"}}},
      {{"/t-/home/me/in.txt"}, "/t-\"/home/me/in.txt\"", {{'T', "/home/me/in.txt"}}},
      {{"/t-data/in.txt"}, "/t-\"data/in.txt\"", {{'T', "data/in.txt"}}},
      {{"/a-i/t-FILE"}, "/a-i/t-FILE", {{'A', "i"}, {'T', "FILE"}}},  // DOS compact form
      {{"/a-i/t-/home/me/in.txt"},
       "/a-i/t-\"/home/me/in.txt\"",
       {{'A', "i"}, {'T', "/home/me/in.txt"}}},
      {{"/a-e/b-VESTRA 1.0"}, "/a-e/b-\"VESTRA 1.0\"", {{'A', "e"}, {'B', "VESTRA 1.0"}}},
      {{"/T-C:\\DATA\\IN.TXT"}, "/T-C:\\DATA\\IN.TXT", {{'T', "C:\\DATA\\IN.TXT"}}},
      {{"/t-my file.txt", "/n-3"}, "/t-\"my file.txt\" /n-3", {{'T', "my file.txt"}, {'N', "3"}}},
      {{"/t-say \"hi\""}, "/t-'say \"hi\"'", {{'T', "say \"hi\""}}},
      {{"/t-"}, "/t-", {{'T', ""}}},
      {{"/t-", "/a-i"}, "/t- /a-i", {{'A', "i"}}},
      {{"/t-", "/home/me/x.txt"}, "/t- \"/home/me/x.txt\"", {{'T', "/home/me/x.txt"}}},
      {{"/n-0", "/?"}, "/n-0 /?", {{'N', "0"}}},
      {{"report file.txt"}, "\"report file.txt\"", {}},
      {{"--help"}, "--help", {}},
      {{""}, "\"\"", {}},
  };
  for (const auto& k : cases) {
    std::string tail = BuildCommandTail(k.argv);
    EXPECT_EQ(tail, k.tail);
    for (const auto& [letter, value] : k.params) {
      EXPECT_EQ(GetParam(tail, letter), value) << tail << " /" << letter << "-";
    }
  }
}

TEST(CommandTail, NeverLongerThan255Characters) {
  std::vector<std::string> args(100, "/x-ABCDEFGH");
  std::string tail = BuildCommandTail(args);
  EXPECT_EQ(tail.size(), 255u);
  EXPECT_EQ(tail.substr(0, 24), "/x-ABCDEFGH /x-ABCDEFGH ");
  EXPECT_EQ(BuildCommandTail({std::string(400, 'a')}).size(), 255u);
}

TEST(CommandTail, TakenFromTheKernelBeforeSetArguments) {
  // The test program runs without arguments that start with a switch.
  EXPECT_EQ(CommandTail().find("/b-"), std::string::npos);
}

TEST(CommandTail, ParametersSplitAtBlanksAsDosDoes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitParams(""), V{});
  EXPECT_EQ(SplitParams("  /n-0 \t /b-\"VESTRA 1.0\"  "), (V{"/n-0", "/b-\"VESTRA", "1.0\""}));
  std::string a0 = "qel", a1 = "/b-VESTRA 1.0", a2 = "/n-2";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  SetArguments(3, argv);
  EXPECT_EQ(CommandTail(), "/b-\"VESTRA 1.0\" /n-2");
  EXPECT_EQ(ParamCount(), 3);
  EXPECT_EQ(ParamStr(1), "/b-\"VESTRA");
  EXPECT_EQ(ParamStr(2), "1.0\"");
  EXPECT_EQ(ParamStr(3), "/n-2");
  EXPECT_EQ(ParamStr(4), "");
  EXPECT_EQ(ParamStr(-1), "");
  EXPECT_FALSE(ParamStr(0).empty());
  EXPECT_EQ(ParamStr(0), ProgramPath());
  EXPECT_EQ(ProgramPath().rfind(ProgramDir() + "/", 0), 0u);
  EXPECT_FALSE(CommandTailCut());

  // Arguments longer than the tail: the program can tell that it lost some.
  std::string path = "/t-/" + std::string(260, 'p');
  char* longArgv[] = {a0.data(), path.data(), a2.data(), nullptr};
  SetArguments(3, longArgv);
  EXPECT_TRUE(CommandTailCut());
  SetArguments(3, argv);
  EXPECT_FALSE(CommandTailCut());
}

TEST(Process, EnvironmentAndMachineName) {
  EXPECT_FALSE(GetEnv("PATH").empty());
  EXPECT_EQ(GetEnv("VESTRA_SURELY_UNSET_VARIABLE"), "");
  {
    ScopedEnv name("VESTRA_MACHINE_NAME", "STATION12");
    EXPECT_EQ(MachineName(), "STATION12");
  }
  {
    ScopedEnv name("VESTRA_MACHINE_NAME", "A-VERY-LONG-MACHINE-NAME-7");
    EXPECT_EQ(MachineName(), "A-VERY-LONG-MAC");  // 15 characters, as DOS reports it
  }
  unsetenv("VESTRA_MACHINE_NAME");
  EXPECT_FALSE(MachineName().empty());
  EXPECT_EQ(DosVersion().major, 6);
}

TEST(ExitChain, RunsInReverseOrderOnce) {
  std::string log;
  AddExitProcedure([&] { log += "1"; });
  AddExitProcedure([&] { log += "2"; });
  AddExitProcedure([&] {
    log += "3";
    AddExitProcedure([&] { log += "n"; });  // added while running: runs too
  });
  RunExitProcedures();
  EXPECT_EQ(log, "3n21");
  RunExitProcedures();
  EXPECT_EQ(log, "3n21");
}

// Runs `body` in a child and returns what its exit procedures wrote
// to a pipe, and its exit code.
template <typename Body>
std::pair<std::string, int> ChildOutput(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {"", -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int out = fds[1];
    body(out);
    _exit(99);
  }
  close(fds[1]);
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ExitChain, RunsAtExitWithACode) {
  auto [text, code] = ChildOutput([](int out) {
    AddExitProcedure([out] { (void)!write(out, "a", 1); });
    AddExitProcedure([out] { (void)!write(out, "b", 1); });
    Exit(100);
  });
  EXPECT_EQ(text, "ba");
  EXPECT_EQ(code, 100);
}

TEST(ExitChain, ExitProceduresCanStillCloseFilesAfterMain) {
  testing::TempDir dir;
  std::string name = dir / "LATE.DAT";
  auto [text, code] = ChildOutput([name](int out) {
    static Handle open = kNoHandle;
    // Installed before the first file call, as the record manager does.
    AddExitProcedure([out, name] {
      bool ok = Close(open).ok() && Delete(name).ok() && !FileExists(name);
      (void)!write(out, ok ? "ok" : "no", 2);
    });
    AddExitProcedure([out] { (void)!write(out, TickCount() < kTicksPerDay ? "+" : "-", 1); });
    Result h = Create(name);
    if (!h.ok()) _exit(3);
    open = static_cast<Handle>(h.value);
    std::exit(0);  // the file is still open: the exit procedure closes it
  });
  EXPECT_EQ(text, "+ok");
  EXPECT_EQ(code, 0);
}

TEST(ExitChain, RunsAtANormalEnd) {
  auto [text, code] = ChildOutput([](int out) {
    AddExitProcedure([out] { (void)!write(out, "x", 1); });
    AddExitProcedure([out] { (void)!write(out, "y", 1); });
    std::exit(0);  // what returning from main does
  });
  EXPECT_EQ(text, "yx");
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace platform::dos
