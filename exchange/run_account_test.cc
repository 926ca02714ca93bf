#include "exchange/run_account.h"

#include <gtest/gtest.h>

namespace exchange {
namespace {

TEST(RunAccountTest, EachLineCountsOnceByItsWorstOutcome) {
  RunAccount account;
  account.BeginLine(1);
  account.EndLine();  // stored
  account.BeginLine(2);
  account.LinePartlyStored("the visit has no date");
  account.LineNotStored("chart number 17 is taken");
  account.LinePartlyStored("ignored: the line is already worse");
  account.EndLine();
  account.BeginLine(3);
  account.SetLine(5);  // the text source knows better
  account.LineSkipped("empty line");
  account.EndLine();
  account.BeginLine(4);
  account.LineWarning("characters outside quotes");
  account.ValueCut();
  account.EndLine();
  account.BeginLine(5);  // the source had no more
  account.DropLine();
  account.EndLine();

  EXPECT_EQ(account.Lines(), 4);
  EXPECT_EQ(account.LinesStored(), 2);
  EXPECT_EQ(account.LinesNotStored(), 1);
  EXPECT_EQ(account.LinesPartlyStored(), 0);
  EXPECT_EQ(account.LinesSkipped(), 1);
  EXPECT_TRUE(account.LinesLost());
  ASSERT_EQ(account.Notes().size(), 2u);
  EXPECT_EQ(RunAccount::NoteText(account.Notes()[0]),
            "line 2: not stored: chart number 17 is taken");
  EXPECT_EQ(account.Notes()[1].line, 4);
  EXPECT_EQ(account.SummaryLines(true),
            (std::vector<std::string>{"4 lines read", "2 lines stored whole", "1 line skipped",
                                      "1 line not stored", "1 value cut to width", "1 warning"}));
}

TEST(RunAccountTest, KeepsTheFirstNotesAndCountsTheRest) {
  RunAccount account;
  for (int line = 1; line <= 25; ++line) {
    account.BeginLine(line);
    account.LineNotStored("taken");
    account.EndLine();
  }
  EXPECT_EQ(account.Notes().size(), RunAccount::kMaxNotes);
  EXPECT_EQ(account.NotesLeftOff(), 5);
  EXPECT_EQ(account.SummaryLines(false),
            (std::vector<std::string>{"25 lines written", "25 lines not stored"}));
}

}  // namespace
}  // namespace exchange
