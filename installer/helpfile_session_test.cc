// Tests of a help visit: which views the window is asked for, and when the
// visit ends, with the window played by a script.
#include "installer/helpfile_session.h"
#include "installer/help_test_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "installer/helpfile_compiler.h"
#include "platform/dos/dos.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

HelpWindowResult Esc(bool showingIndex) {
  return {kHelpCommandEsc, 0, showingIndex};
}
HelpWindowResult Enter(int topic) {
  return {kHelpCommandEnter, topic, false};
}

class ScriptedHelpScreens : public HelpScreens {
 public:
  explicit ScriptedHelpScreens(std::deque<HelpWindowResult> script) : script_(std::move(script)) {}

  void ShowAlert(std::string_view line1, std::string_view line2, std::string_view line3) override {
    alerts.push_back(std::string(line1) + "|" + std::string(line2) + "|" + std::string(line3));
  }
  void OpenHelpWindow(const HelpFile& file) override { ++opened; }
  void CloseHelpWindow() override { ++closed; }
  HelpWindowResult RunHelpWindow(HelpFile& file, int topic) override {
    shown.push_back(topic);
    if (topic != 0) {
      EXPECT_EQ(file.ReadTopic(topic, 20).status, HelpTopicStatus::kShown);
    }
    if (script_.empty()) {
      ADD_FAILURE() << "the window was asked for more than the script holds";
      return Esc(true);
    }
    const HelpWindowResult next = script_.front();
    script_.pop_front();
    return next;
  }
  bool ScriptUsedUp() const { return script_.empty(); }

  std::vector<std::string> alerts;
  std::vector<int> shown;
  int opened = 0;
  int closed = 0;

 private:
  std::deque<HelpWindowResult> script_;
};

class HelpSessionTest : public testing_support::HelpTestDir {
 protected:
  HelpSessionTest() : HelpTestDir(true) {}

  void WriteValidHelp() {
    HelpSource source;
    std::vector<HelpCompileError> errors;
    std::string file;
    ASSERT_TRUE(ParseHelpSource("@topic 1 One\none\n@topic 2 Two\ntwo\n@topic 3 Three\nthree\n",
                                source, errors));
    ASSERT_TRUE(EncodeHelpFile(source, file, errors));
    WriteHelp(file);
  }
};

struct Visit {
  const char* name;
  int topic;
  std::deque<HelpWindowResult> script;
  std::vector<int> shown;
};

void PrintTo(const Visit& v, std::ostream* os) {
  *os << v.name;
}

class HelpVisitTest : public HelpSessionTest, public testing::WithParamInterface<Visit> {};

TEST_P(HelpVisitTest, ShowsTheViewsInOrderAndEnds) {
  WriteValidHelp();
  ScriptedHelpScreens screens(GetParam().script);
  RunHelpSession(GetParam().topic, screens, SearchPlaces());
  EXPECT_EQ(screens.shown, GetParam().shown);
  EXPECT_TRUE(screens.ScriptUsedUp());
  EXPECT_TRUE(screens.alerts.empty());
  EXPECT_EQ(screens.opened, 1);
  EXPECT_EQ(screens.closed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Visits, HelpVisitTest,
    testing::Values(
        Visit{"TopicOneEscLeavesAtOnce", 1, {Esc(false)}, {1}},
        Visit{"IndexEscLeaves", 0, {Esc(true)}, {0}},
        Visit{"ChosenTopicEscBackToIndex", 0, {Enter(3), Esc(false), Esc(true)}, {0, 3, 0}},
        Visit{"IndexAfterF1InTopicLeaves", 0, {Enter(2), Esc(true)}, {0, 2}},
        Visit{"TopicOneThenIndexThenTopic", 1, {Enter(2), Esc(false), Esc(true)}, {1, 2, 0}},
        Visit{"SecondChoiceFromTheIndex",
              0,
              {Enter(2), Enter(3), Esc(false), Enter(1), Esc(false), Esc(true)},
              {0, 2, 3, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpSessionTest, MissingOrBadFileGivesTheCautionBoxOnly) {
  for (const bool present : {false, true}) {
    if (present) WriteHelp("OPH2 not a help file at all, but long enough for a header");
    ScriptedHelpScreens screens({});
    RunHelpSession(1, screens, SearchPlaces());
    EXPECT_EQ(
        screens.alerts,
        (std::vector<std::string>{"Could not open help file:|Install.HLP|No Help Available"}));
    EXPECT_EQ(screens.opened, 0);
    EXPECT_TRUE(screens.shown.empty());
  }
}

}  // namespace
}  // namespace installer
