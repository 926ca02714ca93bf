// Tests of the help window on a headless screen, over the installer's own
// compiled help text: where a visit starts, how Esc leaves, the "Caution!"
// box for a missing or foreign file, and an absent topic's notice.
#include <gtest/gtest.h>

#include "installer/help_window.h"
#include "installer/helpfile.h"
#include "installer/screen_test_util.h"
#include "platform/dos/dos.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;
using screentest::HeadlessUi;

class HelpWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "c");
    fs::create_directories(root_ / "pkg");
    dos::SetDriveMap("C=" + (root_ / "c").string());
    ASSERT_TRUE(dos::SetDrive(2).ok());
    ASSERT_TRUE(dos::ChangeDir("\\").ok());
  }
  SearchPlaces Places() const { return SearchPlaces{(root_ / "pkg").string(), ""}; }
  void WriteHelp() { screentest::WriteInstallerHelp(root_ / "pkg" / "Install.HLP"); }

  // Runs ShowHelp with the keys, snapping the screen after each group.
  std::vector<std::string> Visit(int topic, const std::vector<std::string>& keyGroups,
                                 size_t* leftOver = nullptr) {
    HeadlessUi h(Places());
    h.ui().status().SetText("dialog help");
    for (const std::string& keys : keyGroups) {
      h.Snap();
      h.Keys(keys);
    }
    h.Snap();  // runs only when the help is still open after the last keys
    ShowHelp(h.ui(), topic);
    EXPECT_EQ(h.ui().status().Text().substr(0, 11), "dialog help");
    if (leftOver) *leftOver = h.backend().Pending();
    return h.snaps;
  }

  screentest::TempDir tmp_;
  fs::path root_ = tmp_.Path();
};

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

TEST_F(HelpWindowTest, TopicOneOpensOnTheTopicAndEscLeavesAtOnce) {
  WriteHelp();
  size_t leftOver = 0;
  const auto snaps = Visit(1, {"Esc"}, &leftOver);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(Shows(snaps[0], " Installing VESTRA 1.0 ")) << snaps[0];
  EXPECT_TRUE(Shows(snaps[0], "This screen copies VESTRA 1.0 onto your hard disk"));
  EXPECT_TRUE(Shows(snaps[0], std::string(kHelpStatusText)));
  EXPECT_TRUE(Shows(snaps[0], "PgUp/PgDn for more"));
  EXPECT_EQ(leftOver, 1u);  // the last snapshot never ran: Esc left the help
}

TEST_F(HelpWindowTest, TopicZeroOpensOnTheIndexAndEscLeaves) {
  WriteHelp();
  size_t leftOver = 0;
  const auto snaps = Visit(0, {"Esc"}, &leftOver);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(Shows(snaps[0], std::string(kHelpIndexTitle)));
  EXPECT_TRUE(Shows(snaps[0], "The target directory"));
  EXPECT_TRUE(Shows(snaps[0], "Using help"));
  EXPECT_FALSE(Shows(snaps[0], "This screen copies"));
  EXPECT_EQ(leftOver, 1u);
}

TEST_F(HelpWindowTest, ChosenTopicGoesBackToTheIndexOnEscAndASecondEscLeaves) {
  WriteHelp();
  size_t leftOver = 0;
  const auto snaps = Visit(0, {"Down Enter", "Esc", "Esc"}, &leftOver);
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(Shows(snaps[1], " The target directory ")) << snaps[1];
  EXPECT_TRUE(Shows(snaps[1], "Type the drive and directory"));
  EXPECT_TRUE(Shows(snaps[2], std::string(kHelpIndexTitle)));
  EXPECT_EQ(leftOver, 1u);
}

TEST_F(HelpWindowTest, FromTopicOneAReferenceThenF1ThenEscLeaves) {
  WriteHelp();
  size_t leftOver = 0;
  // The first reference is selected when the topic opens; Tab moves to the
  // second (The type of network), Enter follows it, F1 shows the index, and
  // Esc on the index ends the visit.
  const auto snaps = Visit(1, {"Tab Enter", "F1", "Esc"}, &leftOver);
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(Shows(snaps[1], "Choose the kind of local area network")) << snaps[1];
  EXPECT_TRUE(Shows(snaps[2], std::string(kHelpIndexTitle)));
  EXPECT_EQ(leftOver, 1u);
}

TEST_F(HelpWindowTest, AbsentTopicShowsANoticeAndNoOtherTopic) {
  WriteHelp();
  const auto snaps = Visit(99, {"Esc"});
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(Shows(snaps[0], std::string(kNoHelpText))) << snaps[0];
  EXPECT_FALSE(Shows(snaps[0], "VESTRA 1.0 onto"));
  EXPECT_FALSE(Shows(snaps[0], "Type the drive"));
}

TEST_F(HelpWindowTest, MissingOrForeignFileGivesOneCautionBox) {
  for (const char* contents : {"", "OPH2 not a help file at all, but long enough for a header"}) {
    fs::remove(root_ / "pkg" / "Install.HLP");
    if (*contents) screentest::WriteHostFile(root_ / "pkg" / "Install.HLP", contents);
    size_t leftOver = 0;
    const auto snaps = Visit(1, {"Enter"}, &leftOver);
    ASSERT_EQ(snaps.size(), 1u) << contents;
    EXPECT_TRUE(Shows(snaps[0], "Caution!"));
    EXPECT_TRUE(Shows(snaps[0], "Could not open help file:"));
    EXPECT_TRUE(Shows(snaps[0], "Install.HLP"));
    EXPECT_TRUE(Shows(snaps[0], "No Help Available"));
    EXPECT_FALSE(Shows(snaps[0], std::string(kHelpStatusText)));
    EXPECT_EQ(leftOver, 1u);  // Enter closed the box and the visit ended
  }
}

}  // namespace
}  // namespace installer
