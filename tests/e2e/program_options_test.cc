// Every program of the package behaves like a command-line tool: --help
// prints its full help and exits 0, --version prints one line, and a command
// line it cannot use gets one line on standard error that points at --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/tmux_session.h"

namespace {

std::string Lines(const std::string& text) {
  return std::to_string(std::count(text.begin(), text.end(), '\n'));
}

TEST(ProgramOptionsTest, HelpVersionAndUsageErrors) {
  struct Program {
    const char* name;
    const char* path;
    int usageExit;  // install: 2 is its "installed"
  } programs[] = {
      {"qel", "qel/qel", 2},
      {"install", "installer/install", 5},
      {"rmtool", "tools/rmtool", 2},
      {"newpractice", "tools/newpractice", 2},
      {"dosunzip", "tools/dosunzip", 2},
      {"helpc", "tools/helpc", 2},
      {"mkzip", "tools/mkzip", 2},
      {"sharecheck", "tools/sharecheck", 2},
      {"patients", "tools/patients", 2},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const std::string program = e2e::ShellQuote(e2e::BuildPath(p.path));
    std::string out;
    EXPECT_EQ(e2e::RunCommand(program + " --help </dev/null", &out), 0) << out;
    EXPECT_NE(out.find(std::string("sage: ") + p.name), std::string::npos) << out;
    EXPECT_GT(std::stoi(Lines(out)), 5) << out;

    EXPECT_EQ(e2e::RunCommand(program + " --version </dev/null", &out), 0) << out;
    EXPECT_EQ(out.rfind(std::string(p.name) + " (", 0), 0u) << out;
    EXPECT_EQ(Lines(out), "1") << out;

    EXPECT_EQ(
        e2e::RunCommand("{ " + program + " --no-such-option </dev/null 2>&1 >/dev/null; }", &out),
        p.usageExit);
    EXPECT_EQ(out, std::string(p.name) + ": unknown " +
                       (std::string(p.name) == "rmtool" ? "command \"" : "option ") +
                       "--no-such-option" + (std::string(p.name) == "rmtool" ? "\"" : "") +
                       " (see " + p.name + " --help)\n");
  }
  // Missing operands: one line as well.
  for (const char* path : {"tools/rmtool", "tools/newpractice", "tools/dosunzip", "tools/helpc",
                           "tools/mkzip", "tools/patients"}) {
    SCOPED_TRACE(path);
    std::string out;
    EXPECT_EQ(
        e2e::RunCommand(
            "{ " + e2e::ShellQuote(e2e::BuildPath(path)) + " </dev/null 2>&1 >/dev/null; }", &out),
        2);
    EXPECT_EQ(Lines(out), "1") << out;
    EXPECT_NE(out.find("--help)"), std::string::npos) << out;
  }
}

}  // namespace
