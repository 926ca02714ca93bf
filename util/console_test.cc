#include "util/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/console_capture.h"

namespace util {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Echoes to stderr, which death tests can see.
void ToStderr(std::string_view text, bool) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

TEST(ConsoleTest, StopWritesThreeLinesAndPromptThenWaits) {
  testsupport::ConsoleCapture recorded;
  ConsoleStop("ERROR: Cannot Initialize Database", "Error # 10", "Program Ended", false);
  EXPECT_EQ(recorded.Text(),
            "ERROR: Cannot Initialize Database\nError # 10\nProgram Ended\n"
            "Press any Key to Continue...\n");
  EXPECT_EQ(recorded.Waits(), 1);
}

TEST(ConsoleTest, AnUnattendedRunShowsThePromptButDoesNotWait) {
  testsupport::ConsoleCapture recorded;
  SetConsoleUnattended(true);
  ConsoleStop("File Error", "Error Number : 10070", "Fields_2.DAT", false);
  SetConsoleUnattended(false);
  EXPECT_THAT(recorded.Text(), HasSubstr("Press any Key to Continue...\n"));
  EXPECT_EQ(recorded.Waits(), 0);
}

TEST(ConsoleTest, BeepWritesThreeLinesAndBellWithoutWaiting) {
  testsupport::ConsoleCapture recorded;
  ConsoleBeep("Could not Open", "Chart__2", "Fatal Error", false);
  EXPECT_EQ(recorded.Text(), "Could not Open\nChart__2\nFatal Error\n\a\n");
  EXPECT_EQ(recorded.Waits(), 0);
}

TEST(ConsoleTest, ScopedHookRestoresThePreviousOne) {
  testsupport::ConsoleCapture outer;
  std::string innerText;
  {
    testsupport::ConsoleCapture inner;
    ConsoleBeep("a", "b", "c", false);
    innerText = inner.Text();
  }
  ConsoleBeep("d", "e", "f", false);
  EXPECT_EQ(innerText, "a\nb\nc\n\a\n");
  EXPECT_EQ(outer.Text(), "d\ne\nf\n\a\n");
}

// Reads what a stream holds from the start.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(StreamConsoleTest, WaitConsumesExactlyOneLine) {
  std::FILE* out = std::tmpfile();
  char input[] = "\nsecond line\n";
  std::FILE* in = fmemopen(input, sizeof input - 1, "r");
  ASSERT_TRUE(out && in);
  StreamConsole(out, in)("message\n", true);
  EXPECT_EQ(std::fgetc(in), 's');
  StreamConsole(out, in)("no wait\n", false);
  EXPECT_EQ(std::fgetc(in), 'e');
  EXPECT_EQ(Contents(out), "message\nno wait\n");
  std::fclose(in);
  std::fclose(out);
}

TEST(StreamConsoleTest, EndOfInputDoesNotBlock) {
  std::FILE* out = std::tmpfile();
  char input[] = "no line end";
  std::FILE* in = fmemopen(input, sizeof input - 1, "r");
  ASSERT_TRUE(out && in);
  StreamConsole(out, in)("first\n", true);   // reads to the end
  StreamConsole(out, in)("second\n", true);  // already at the end
  EXPECT_EQ(Contents(out), "first\nsecond\n");
  std::fclose(in);
  std::fclose(out);
}

TEST(ConsoleDeathTest, StopEndsWithCode100ThroughTheExitChain) {
  EXPECT_EXIT(
      {
        SetConsoleHook(ToStderr);
        platform::dos::AddExitProcedure([] { std::fputs("[exit chain ran]", stderr); });
        ConsoleStop("one", "two", "three", true);
      },
      ExitedWithCode(100), HasSubstr("three\nPress any Key to Continue...\n[exit chain ran]"));
  EXPECT_EXIT(
      {
        SetConsoleHook(ToStderr);
        platform::dos::AddExitProcedure([] { std::fputs("[exit chain ran]", stderr); });
        ConsoleBeep("one", "two", "three", true);
      },
      ExitedWithCode(100), HasSubstr("three\n\a\n[exit chain ran]"));
}

TEST(ConsoleDeathTest, UnattendedStopAtEndOfStandardInput) {
  // The default console, with nothing to read: the run must end, not hang.
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "r", stdin)) std::abort();
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        SetConsoleHook(nullptr);
        ConsoleStop("one", "two", "three", false);
        std::fputs("[went on]", stderr);
        platform::dos::Exit(7);
      },
      ExitedWithCode(7), HasSubstr("[went on]"));
}

}  // namespace
}  // namespace util
