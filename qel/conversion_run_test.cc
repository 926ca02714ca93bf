#include "qel/conversion_run.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/commands.h"
#include "qel/test_support.h"
#include "qel/text_file_endpoint.h"
#include "tests/support/scripted_endpoint.h"

namespace qel {
namespace {

using testsupport::ScriptedEndpoint;
using Log = std::vector<std::string>;

// Steps a started run until it ends; returns the number of steps.
int RunToEnd(ConversionRun& run) {
  int steps = 0;
  while (run.GetState() == ConversionRun::State::kRunning && steps < 1000) {
    run.Step();
    ++steps;
  }
  return steps;
}

TEST(ConversionRunTest, SourceWithThreeRecords) {
  ScriptedEndpoint source({{"a1", "b1"}, {"a2", "b2"}, {"a3", "b3"}});
  ScriptedEndpoint target;
  const FormatFieldList format{4, 0};
  {
    ConversionRun run(&source, &target, &format);
    ASSERT_TRUE(run.Start());
    // One boundary step, then one step per format entry, per record; plus the
    // final boundary that stores the third record and finds no fourth.
    EXPECT_EQ(RunToEnd(run), 1 + 3 * (2 + 1));
    EXPECT_TRUE(run.Done());
    EXPECT_EQ(run.RecordNumber(), 4);
  }
  EXPECT_EQ(source.Log(), (Log{"Begin(source)", "NextRecord", "GetField(4)", "GetField(0)",
                               "NextRecord", "GetField(4)", "GetField(0)", "NextRecord",
                               "GetField(4)", "GetField(0)", "NextRecord", "Finish"}));
  EXPECT_EQ(target.Log(), (Log{"Begin(target)", "SetField(4,a1)", "SetField(0,b1)", "StoreRecord",
                               "SetField(4,a2)", "SetField(0,b2)", "StoreRecord", "SetField(4,a3)",
                               "SetField(0,b3)", "StoreRecord", "Finish"}));
  EXPECT_EQ(target.Stored(),
            (std::vector<ScriptedEndpoint::Record>{{"a1", "b1"}, {"a2", "b2"}, {"a3", "b3"}}));
}

TEST(ConversionRunTest, SourceWithNoRecords) {
  ScriptedEndpoint source;
  ScriptedEndpoint target;
  const FormatFieldList format{1, 2};
  ConversionRun run(&source, &target, &format);
  ASSERT_TRUE(run.Start());
  ConversionRun::StepResult first = run.Step();
  EXPECT_TRUE(first.done);
  EXPECT_TRUE(first.redrawCounter);  // the final value is always drawn
  EXPECT_EQ(run.RecordNumber(), 1);
  EXPECT_TRUE(target.Stored().empty());
  run.Finish();
  EXPECT_EQ(target.Log(), (Log{"Begin(target)", "Finish"}));
  // Finishing again, also from the destructor, does nothing more.
  run.Finish();
  EXPECT_EQ(target.finishCount, 1);
  EXPECT_EQ(source.finishCount, 1);
}

TEST(ConversionRunTest, EmptyFormatStoresAnEmptyRecordAtEveryBoundary) {
  ScriptedEndpoint source({{"x"}, {"y"}});
  ScriptedEndpoint target;
  const FormatFieldList format;
  ConversionRun run(&source, &target, &format);
  ASSERT_TRUE(run.Start());
  EXPECT_EQ(RunToEnd(run), 3);
  EXPECT_EQ(target.Stored(), (std::vector<ScriptedEndpoint::Record>{{}, {}}));
  EXPECT_EQ(run.RecordNumber(), 3);
}

TEST(ConversionRunTest, TargetThatStopsEndsTheRun) {
  ScriptedEndpoint source({{"1"}, {"2"}, {"3"}});
  ScriptedEndpoint target;
  target.storeLimit = 1;
  const FormatFieldList format{1};
  ConversionRun run(&source, &target, &format);
  ASSERT_TRUE(run.Start());
  RunToEnd(run);
  EXPECT_TRUE(run.Done());
  EXPECT_EQ(target.Stored().size(), 1u);
  // The second record was fetched, then lost when its store failed; no
  // third record is fetched.
  EXPECT_EQ(std::count(source.Log().begin(), source.Log().end(), "NextRecord"), 2);
}

// A run by whole lines calls both endpoints exactly as a run by single
// steps does: with records, with none, with an empty format, and with a
// target that stops.
TEST(ConversionRunTest, LineStepsCallTheEndpointsAsSingleStepsDo) {
  using Records = std::vector<ScriptedEndpoint::Record>;
  struct Case {
    Records records;
    FormatFieldList format;
    int storeLimit;
  };
  const std::vector<Case> cases = {{{{"a1", "b1"}, {"a2", "b2"}, {"a3", "b3"}}, {4, 0}, -1},
                                   {{}, {1, 2}, -1},
                                   {{{"x"}, {"y"}}, {}, -1},
                                   {{{"1"}, {"2"}, {"3"}}, {1}, 1}};
  for (const Case& c : cases) {
    Log logs[2][2];
    int32_t records[2];
    for (int byLine = 0; byLine < 2; ++byLine) {
      ScriptedEndpoint source(c.records);
      ScriptedEndpoint target;
      target.storeLimit = c.storeLimit;
      {
        ConversionRun run(&source, &target, &c.format);
        ASSERT_TRUE(run.Start());
        for (int steps = 0; run.GetState() == ConversionRun::State::kRunning && steps < 1000;
             ++steps)
          byLine ? run.StepLine() : run.Step();
        EXPECT_TRUE(run.Done());
        records[byLine] = run.RecordNumber();
      }
      logs[byLine][0] = source.Log();
      logs[byLine][1] = target.Log();
    }
    EXPECT_EQ(logs[1][0], logs[0][0]);
    EXPECT_EQ(logs[1][1], logs[0][1]);
    EXPECT_EQ(records[1], records[0]);
  }
}

TEST(ConversionRunTest, TargetWhoseBeginFailsDoesNotStart) {
  ScriptedEndpoint source({{"1"}});
  ScriptedEndpoint target;
  target.beginResult = false;
  const FormatFieldList format{1};
  {
    ConversionRun run(&source, &target, &format);
    EXPECT_FALSE(run.Start());
    EXPECT_EQ(run.GetState(), ConversionRun::State::kNotStarted);
    EXPECT_FALSE(run.Step().done);
  }
  // The source had begun, so it is finished again; the target had not.
  EXPECT_EQ(source.Log(), (Log{"Begin(source)", "Finish"}));
  EXPECT_EQ(target.Log(), (Log{"Begin(target)"}));
}

TEST(ConversionRunTest, SourceWhoseBeginFailsLeavesTheTargetAlone) {
  ScriptedEndpoint source;
  source.beginResult = false;
  ScriptedEndpoint target;
  const FormatFieldList format;
  {
    ConversionRun run(&source, &target, &format);
    EXPECT_FALSE(run.Start());
  }
  EXPECT_EQ(source.Log(), (Log{"Begin(source)"}));
  EXPECT_TRUE(target.Log().empty());
}

TEST(ConversionRunTest, MissingPartsDoNotStart) {
  ScriptedEndpoint a, b;
  const FormatFieldList format;
  EXPECT_FALSE(ConversionRun(nullptr, &b, &format).Start());
  EXPECT_FALSE(ConversionRun(&a, nullptr, &format).Start());
  EXPECT_FALSE(ConversionRun(&a, &b, nullptr).Start());
  EXPECT_EQ(a.beginCount + b.beginCount, 0);
}

TEST(ConversionRunTest, CounterIsRedrawnOnlyAfterHalfASecond) {
  ScriptedEndpoint source(std::vector<ScriptedEndpoint::Record>(1000, {"v"}));
  ScriptedEndpoint target;
  const FormatFieldList format{1};
  uint32_t now = 1000;
  ConversionRun run(&source, &target, &format);
  run.SetTickSource([&] { return now; });
  ASSERT_TRUE(run.Start());
  // Redraws over the next `steps` steps.
  auto redraws = [&](int steps) {
    int count = 0;
    for (int i = 0; i < steps; ++i) count += run.Step().redrawCounter ? 1 : 0;
    return count;
  };
  EXPECT_EQ(redraws(100), 0);
  now += 9;  // 0.494 s: not yet
  EXPECT_EQ(redraws(100), 0);
  now += 1;  // 0.549 s: once, then the timer starts again
  EXPECT_EQ(redraws(100), 1);
  EXPECT_EQ(redraws(100), 0);
  now += 10;
  EXPECT_EQ(redraws(kStepsPerClockRead), 1);  // seen within one clock read
}

TEST(ElapsedSecondsTest, CountsAcrossMidnight) {
  EXPECT_DOUBLE_EQ(ElapsedSeconds(100, 100), 0.0);
  EXPECT_DOUBLE_EQ(ElapsedSeconds(100, 110), 10 * kSecondsPerTick);
  // 5 ticks before midnight to 5 ticks after.
  EXPECT_DOUBLE_EQ(ElapsedSeconds(0x1800B0 - 5, 5), 10 * kSecondsPerTick);
}

// The dialog's event side: Cancel asks; idle events may go on meanwhile.
TEST(ConversionDialogLogicTest, CancelThenNoGoesOnAndYesEndsCancelled) {
  ScriptedEndpoint source({{"1"}, {"2"}, {"3"}});
  ScriptedEndpoint target;
  const FormatFieldList format{1};
  ConversionRun run(&source, &target, &format);
  ASSERT_TRUE(run.Start());
  ConversionDialogLogic dialog(run);
  dialog.OnIdle();
  dialog.OnIdle();  // first record copied
  dialog.OnCancel([] { return kCmNo; });
  EXPECT_EQ(dialog.GetEnd(), ConversionDialogLogic::End::kNone);
  dialog.OnCancel([] { return kCmCancel; });  // Esc on the question is not Yes either
  EXPECT_EQ(dialog.GetEnd(), ConversionDialogLogic::End::kNone);
  dialog.OnIdle();  // the run goes on from where it was: stores record 1
  EXPECT_EQ(target.Stored().size(), 1u);
  dialog.OnCancel([] { return kCmYes; });
  EXPECT_EQ(dialog.GetEnd(), ConversionDialogLogic::End::kCancel);
  EXPECT_EQ(run.GetState(), ConversionRun::State::kCancelled);
  dialog.OnIdle();  // nothing more happens
  EXPECT_EQ(target.Stored().size(), 1u);
  run.Finish();
  EXPECT_EQ(target.Log().back(), "Finish");
}

TEST(ConversionDialogLogicTest, RunThatEndsWhileTheQuestionIsOpen) {
  for (uint16_t answer : {kCmNo, kCmYes}) {
    ScriptedEndpoint source({{"1"}});
    ScriptedEndpoint target;
    const FormatFieldList format{1};
    ConversionRun run(&source, &target, &format);
    ASSERT_TRUE(run.Start());
    ConversionDialogLogic dialog(run);
    dialog.OnCancel([&] {
      for (int i = 0; i < 5; ++i) dialog.OnIdle();  // idle events reach the dialog meanwhile
      return answer;
    });
    EXPECT_EQ(target.Stored().size(), 1u);
    EXPECT_EQ(dialog.GetEnd(), answer == kCmNo ? ConversionDialogLogic::End::kOk
                                               : ConversionDialogLogic::End::kCancel);
  }
}

TEST(ConversionRunTest, CounterTextAndProgressLines) {
  EXPECT_EQ(CounterText(4), "\003Converting\r\003Record #4");
  ScriptedEndpoint source({{"1"}});
  ScriptedEndpoint target;
  const FormatFieldList format;
  ConversionRun run(&source, &target, &format);
  ASSERT_TRUE(run.Start());
  // A source that cannot tell its size leaves the two lines empty.
  EXPECT_EQ(run.ProgressLines(), (std::vector<std::string>{"", ""}));
}

TEST(ConversionRunTest, ProgressLinesForATextFileSource) {
  qel::testing::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += "\"abcd\"\r\n";  // 8 bytes a line
  qel::testing::WriteHostFile(dir / "IN.TXT", bytes);
  TextFileEndpoint source(dir / "IN.TXT");
  ScriptedEndpoint target;
  const FormatFieldList format;  // every step a record boundary
  uint32_t now = 0;
  ConversionRun run(&source, &target, &format);
  run.SetTickSource([&] { return now; });
  ASSERT_TRUE(run.Start());
  run.Step();  // first line read
  EXPECT_EQ(run.ProgressLines()[0], "25% read");
  run.Step();
  run.Step();
  now = 182;  // 10 s after the start, two records stored
  EXPECT_EQ(run.ProgressLines(), (std::vector<std::string>{"75% read", "0.2 records/s"}));
}

}  // namespace
}  // namespace qel
