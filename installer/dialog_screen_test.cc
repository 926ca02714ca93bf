// Tests of the installer's dialogs on a headless screen: the button layer
// (key filter, row layout, drawing), the message boxes' sizes and answers,
// and the install dialog driven by keys and clicks.
#include <gtest/gtest.h>

#include "installer/batchfiles.h"
#include "installer/dialog.h"
#include "installer/flow.h"
#include "installer/install_dialog.h"
#include "installer/message_boxes.h"
#include "installer/screen_test_util.h"
#include "platform/dos/dos.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace cc = platform::textui::cc;
using screentest::HeadlessUi;

TEST(ButtonKeyFilterTest, MapsEveryKindOfCommand) {
  struct Case {
    int in;
    uint8_t typed;
    int out;
  };
  const Case cases[] = {
      {cc::kChar, 'Y', kCmdDone},
      {cc::kChar, 'y', kCmdDone},
      {cc::kChar, 'N', kCmdQuit},
      {cc::kChar, 'n', kCmdQuit},
      {cc::kChar, 'x', kCmdPress},
      {cc::kChar, ' ', kCmdPress},
      {kCmdEnter, 0, kCmdPress},
      {cc::kLeft, 0, cc::kPrevField},
      {cc::kWordLeft, 0, cc::kPrevField},
      {cc::kRight, 0, cc::kNextField},
      {cc::kWordRight, 0, cc::kNextField},
      {cc::kDel, 0, kCmdClear},
      {cc::kDelEol, 0, kCmdClear},
      {cc::kDelBol, 0, kCmdClear},
      {cc::kDelLine, 0, kCmdClear},
      {cc::kDelWord, 0, kCmdClear},
      {kCmdQuit, 0, kCmdQuit},
      {kCmdMouse, 0, kCmdMouse},
      {cc::kUp, 0, cc::kUp},
      {cc::kDown, 0, cc::kDown},
      {cc::kPageUp, 0, cc::kPageUp},
      {cc::kPageDown, 0, cc::kPageDown},
      {cc::kNextField, 0, cc::kNextField},
      {cc::kPrevField, 0, cc::kPrevField},
      {40, 0, 40},
      {kCmdPress, 0, kCmdPress},
      {kCmdDone, 0, kCmdDone},
      {49, 0, 49},
      {54, 0, 54},
      {134, 0, 134},
      {135, 0, 135},
      {200, 0, 200},
      {kCmdFirstUserKey, 0, kCmdFirstUserKey},
      {245, 0, 245},
      // Dropped: the next key is read.
      {cc::kHome, 0, cc::kNone},
      {cc::kEnd, 0, cc::kNone},
      {cc::kIns, 0, cc::kNone},
      {cc::kBack, 0, cc::kNone},
      {cc::kHelp, 0, cc::kNone},
      {39, 0, cc::kNone},
      {48, 0, cc::kNone},
      {199, 0, cc::kNone},
      {cc::kNone, 0, cc::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonKeyFilter(c.in, c.typed), c.out) << "command " << c.in << " typed " << c.typed;
  }
}

TEST(TopRowClickTest, ColumnBands) {
  const std::pair<int, int> cases[] = {{1, 245},  {19, 245}, {20, 246},       {36, 246},
                                       {37, 247}, {49, 247}, {50, 248},       {57, 248},
                                       {58, 249}, {67, 249}, {68, cc::kNone}, {80, cc::kNone}};
  for (const auto& [column, command] : cases) {
    EXPECT_EQ(TopRowClickCommand(column), command) << "column " << column;
  }
}

TEST(ButtonRowLayoutTest, SideBySideWhenTheyFitElseStackedAndCentred) {
  const std::array<std::string_view, 3> labels = {"Install <Ctrl-S", "Cancel  <ESC", "Help <F1"};
  EXPECT_EQ(ButtonRowLayout(74, 16, labels),
            (std::array<ButtonPlace, 3>{{{15, 8}, {15, 34}, {15, 56}}}));
  // Exactly the room they take: no space between them.
  EXPECT_EQ(ButtonRowLayout(44, 16, labels),
            (std::array<ButtonPlace, 3>{{{15, 1}, {15, 19}, {15, 34}}}));
  EXPECT_EQ(ButtonRowLayout(43, 16, labels),
            (std::array<ButtonPlace, 3>{{{11, 13}, {13, 15}, {15, 17}}}));
}

TEST(MessageBoxLayoutTest, WidthFollowsTheLongestLine) {
  const MessageBoxGeometry shortLines = MessageBoxLayout("a", "bb", "ccc");
  EXPECT_EQ(shortLines.m, 30);
  EXPECT_EQ(shortLines.w, 34);
  EXPECT_EQ(shortLines.x1, 23);
  const MessageBoxGeometry longLine = MessageBoxLayout("VESTRA 1.0 Requires at least 40 Files",
                                                       "in your CONFIG.SYS file to run.   ",
                                                       "There are currently not enough available.");
  EXPECT_EQ(longLine.m, 41);
  EXPECT_EQ(longLine.w, 45);
  EXPECT_EQ(longLine.x1, 17);
}

class DialogScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    dos::SetDriveMap("C=" + dir_.Path());
    ASSERT_TRUE(dos::SetDrive(2).ok());
    ASSERT_TRUE(dos::ChangeDir("\\").ok());
    // Ctrl-S and F2..F8 as the installer binds them; F1 in a field does nothing here.
    SetUpInstallerKeys(h_.ui());
    platform::textui::SetHelpRoutine({});
  }

  screentest::TempDir dir_;
  HeadlessUi h_{SearchPlaces{}};
};

TEST_F(DialogScreenTest, ShortBoxSpansColumns23To57WithItsButton) {
  h_.Snap();
  h_.Keys("Esc");
  MessageBox(h_.ui(), "one", "two", "three", "TITLE");
  ASSERT_EQ(h_.snaps.size(), 1u);
  const std::string row4 = h_.snaps[0].substr(4 * 81, 80);
  EXPECT_EQ(static_cast<uint8_t>(row4[21]), 0xC9) << row4;  // frame one column left of 23
  EXPECT_EQ(static_cast<uint8_t>(row4[57]), 0xBB) << row4;  // and one right of 57
  EXPECT_NE(row4.find("TITLE"), std::string::npos);
}

TEST_F(DialogScreenTest, BoxLinesCentredAndOkButtonPlaced) {
  h_.Snap();
  h_.Keys("Enter");
  const std::string line = "There are currently not enough available.";
  MessageBox(h_.ui(), "VESTRA 1.0 Requires at least 40 Files", "in your CONFIG.SYS file to run.   ",
             line, "PROBLEM");
  ASSERT_EQ(h_.snaps.size(), 1u);
  auto row = [&](int y) { return h_.snaps[0].substr(y * 81, 80); };
  EXPECT_EQ(static_cast<uint8_t>(row(4)[15]), 0xC9);  // x1 = 17
  EXPECT_EQ(static_cast<uint8_t>(row(4)[63]), 0xBB);
  EXPECT_EQ(row(8).substr(18, line.size()), line);  // centred in 45 from column 17
  // OK at column (40 - 17) - 5 of the interior, on its row 7.
  EXPECT_EQ(row(11).substr(16 + 17, 10), "OK <ENTER>");
  EXPECT_EQ(static_cast<uint8_t>(row(11)[16 + 17 + 10]), 220);
  EXPECT_EQ(static_cast<uint8_t>(row(12)[16 + 17 + 1]), 223);
  EXPECT_EQ(h_.ui().status().Text(), std::string(80, ' '));  // the status line came back
}

TEST_F(DialogScreenTest, AskYesNoAnswers) {
  const std::pair<const char*, bool> cases[] = {
      {"y", true},
      {"Y", true},
      {"n", false},
      {"N", false},
      {"Enter", true},
      {"Esc", false},
      {"Tab Enter", false},
      {"Right Left Enter", true},
      {"F2 F8 Del Ctrl+Y y", true},
      {"", false},  // ended input counts as No
  };
  for (const auto& [keys, answer] : cases) {
    HeadlessUi h{SearchPlaces{}};
    h.Keys(keys);
    EXPECT_EQ(AskYesNo(h.ui(), "Would you like to have INSTALL add",
                       "more files to your CONFIG.SYS ?", ""),
              answer)
        << keys;
  }
}

TEST_F(DialogScreenTest, YesNoButtonsAndStatusHelp) {
  h_.Snap();
  h_.Keys("Tab");
  h_.Snap();
  h_.Keys("Enter");
  EXPECT_FALSE(AskYesNo(h_.ui(), "a", "b", "c"));
  ASSERT_EQ(h_.snaps.size(), 2u);
  auto row = [&](int y, int i) { return h_.snaps[i].substr(y * 81, 80); };
  // x1 = 23: Yes at interior column 5, No at 22, on interior row 7.
  EXPECT_EQ(row(11, 0).substr(22 + 4, 7), "Yes <Y>");
  EXPECT_EQ(row(11, 0).substr(22 + 21, 7), "No  <N>");
  EXPECT_EQ(row(24, 0).substr(0, 32), "Type Y or Press <ENTER> for YES.");
  EXPECT_EQ(row(24, 1).substr(0, 31), "Type N or Press <ENTER> for NO.");
}

struct DialogKeys {
  const char* name;
  const char* keys;
  int result;
  std::string installDir = std::string(kDefaultInstallDir);
  std::string network = std::string(kNetworkNames[0]);
};
void PrintTo(const DialogKeys& k, std::ostream* os) {
  *os << k.name;
}

class InstallDialogKeysTest : public DialogScreenTest,
                              public testing::WithParamInterface<DialogKeys> {};

TEST_P(InstallDialogKeysTest, EndsWithTheResultAndTheFields) {
  std::string dir(kDefaultInstallDir);
  std::string network(kNetworkNames[0]);
  h_.Keys(GetParam().keys);
  InstallDialog dialog(h_.ui(), dir, network);
  EXPECT_EQ(dialog.Run(), GetParam().result);
  EXPECT_EQ(dir, GetParam().installDir);
  EXPECT_EQ(network, GetParam().network);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InstallDialogKeysTest,
    testing::Values(
        DialogKeys{"CtrlSInstallsFromAField", "Ctrl+S", kCmdDone},
        DialogKeys{"EscCancels", "Esc", kCmdQuit}, DialogKeys{"YOnInstall", "Tab Tab y", kCmdDone},
        DialogKeys{"YOnCancel", "Tab Tab Tab Y", kCmdDone},
        DialogKeys{"NOnInstall", "Tab Tab n", kCmdQuit},
        DialogKeys{"NOnHelp", "Tab Tab Tab Tab N", kCmdQuit},
        DialogKeys{"EnterOnInstall", "Tab Tab Enter", kCmdDone},
        DialogKeys{"OtherCharacterPresses", "Tab Tab Tab x", kCmdQuit},
        DialogKeys{"EnterOnCancel", "Tab Tab Tab Enter", kCmdQuit},
        DialogKeys{"RightMovesToCancel", "Tab Tab Right Enter", kCmdQuit},
        DialogKeys{"LeftMovesBackToInstall", "Tab Tab Tab Ctrl+Left Enter", kCmdDone},
        DialogKeys{"FunctionKeysIgnored", "F2 F3 F4 F5 F6 F7 F8 Tab Tab F2 F8 Esc", kCmdQuit},
        DialogKeys{"EditingKeysOnAButtonDoNothing",
                   "Tab Tab Del Ctrl+G Ctrl+End Ctrl+Home Ctrl+Y Ctrl+T Back Ins Home End F1 Enter",
                   kCmdDone},
        DialogKeys{"TypedTarget", "Ctrl+Y \"  D:\\PRAXIS\\ \" Ctrl+S", kCmdDone, "  D:\\PRAXIS\\ "},
        DialogKeys{"PickedNetwork", "Tab Enter Down Enter Ctrl+S", kCmdDone,
                   std::string(kDefaultInstallDir), std::string(kNetworkNames[1])},
        DialogKeys{"PickListEscKeepsNetwork", "Tab Enter Down Down Esc Ctrl+S", kCmdDone},
        DialogKeys{"LastNetworkByEnd", "Tab Enter End Enter Tab Enter", kCmdDone,
                   std::string(kDefaultInstallDir), std::string(kNetworkNames[7])},
        DialogKeys{"EndedInputCancels", "", kCmdQuit}),
    [](const auto& info) { return std::string(info.param.name); });

// A value as long as the field shows whole, its first character too, with
// the cursor at its end; Home keeps it so.
TEST_F(DialogScreenTest, AFullInstallDirectoryShowsWhole) {
  std::string dir = "C:\\" + std::string(47, 'D'), network(kNetworkNames[0]);
  ASSERT_EQ(dir.size(), static_cast<size_t>(kMaxInstallDir));
  h_.Snap();
  h_.Keys("Home");
  h_.Snap();
  h_.Keys("Esc");
  InstallDialog dialog(h_.ui(), dir, network);
  dialog.Run();
  ASSERT_EQ(h_.snaps.size(), 2u);
  for (const std::string& snap : h_.snaps)
    EXPECT_EQ(snap.substr(5 * 81, 80).find("Install to      " + dir), 4u)
        << snap.substr(5 * 81, 80);
}

TEST_F(DialogScreenTest, InstallDialogButtonsDrawnAtColumns8_34_56) {
  std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
  h_.Snap();
  h_.Keys("Tab Tab");
  h_.Snap();
  h_.Keys("Esc");
  InstallDialog dialog(h_.ui(), dir, network);
  dialog.Run();
  ASSERT_EQ(h_.snaps.size(), 2u);
  auto row = [&](int y) { return h_.snaps[0].substr(y * 81, 80); };
  // Interior from column 4, row 5: the button row 15 is screen row 19.
  EXPECT_EQ(row(18).find("Install <Ctrl-S>"), 3u + 7u) << row(18);
  EXPECT_EQ(row(18).find("Cancel  <ESC>"), 3u + 33u);
  EXPECT_EQ(row(18).find("Help <F1>"), 3u + 55u);
  EXPECT_EQ(static_cast<uint8_t>(row(18)[10 + 16]), 220);
  EXPECT_EQ(row(19).substr(11, 16), std::string(16, '\xDF'));
  EXPECT_EQ(row(19)[10], ' ');
  EXPECT_EQ(row(1).find("Install to"), std::string::npos);
  EXPECT_EQ(row(5).find("Install to      C:\\VESTRA"), 4u);
  EXPECT_EQ(row(7).find("Type of Network No Network / Single User"), 4u);
  EXPECT_EQ(row(24).find("Enter drive and name of directory to install VESTRA 1.0 to."), 0u);
  EXPECT_EQ(h_.snaps[1].substr(24 * 81, 18), "Install VESTRA 1.0");
}

TEST_F(DialogScreenTest, ButtonAttributesFollowTheFocus) {
  std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
  uint8_t before = 0, focused = 0, shadow = 0;
  h_.backend().PushAction([&] {
    before = h_.backend().AttrAt(10, 18);
    shadow = h_.backend().AttrAt(11, 19);
  });
  h_.Keys("Tab Tab");
  h_.backend().PushAction([&] { focused = h_.backend().AttrAt(10, 18); });
  h_.Keys("Esc");
  InstallDialog dialog(h_.ui(), dir, network);
  dialog.Run();
  EXPECT_EQ(before, 0x70);
  EXPECT_EQ(focused, 0x31);
  EXPECT_EQ(shadow, 0x10);
}

TEST_F(DialogScreenTest, StatusLineFollowsTheFocusAndComesBack) {
  h_.ui().status().SetText("before");
  std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
  h_.Keys("Tab");
  h_.Snap();
  h_.Keys("Tab Tab");
  h_.Snap();
  h_.Keys("Esc");
  {
    InstallDialog dialog(h_.ui(), dir, network);
    dialog.Run();
  }
  ASSERT_EQ(h_.snaps.size(), 2u);
  EXPECT_EQ(h_.snaps[0].find("Highlight the type of Local Area Network in use and press <ENTER>."),
            24u * 81);
  EXPECT_EQ(h_.snaps[1].find("Press <ESC> or <ENTER> to QUIT and cancel changes."), 24u * 81);
  EXPECT_EQ(h_.ui().status().Text().substr(0, 7), "before ");
}

TEST_F(DialogScreenTest, RootOfDriveCIsRefusedAndTheDialogGoesOn) {
  for (const char* target : {"C:\\", "c:", " C:\\ "}) {
    HeadlessUi h{SearchPlaces{}};
    std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
    h.Keys(std::string("Ctrl+Y \"") + target + "\" Ctrl+S");
    h.Snap();
    h.Keys("Enter");
    h.Snap();
    h.Keys("Tab Tab Enter");  // the Install button refuses it too
    h.Snap();
    h.Keys("Enter Esc");
    InstallDialog dialog(h.ui(), dir, network);
    EXPECT_EQ(dialog.Run(), kCmdQuit) << target;
    ASSERT_EQ(h.snaps.size(), 3u);
    EXPECT_NE(h.snaps[0].find(kRootTargetTitle), std::string::npos) << target;
    EXPECT_NE(h.snaps[0].find(kRootTargetLines[2]), std::string::npos);
    EXPECT_EQ(h.snaps[1].find(kRootTargetTitle), std::string::npos);
    EXPECT_NE(h.snaps[1].find("Install to"), std::string::npos);
    EXPECT_NE(h.snaps[2].find(kRootTargetTitle), std::string::npos);
  }
}

TEST_F(DialogScreenTest, HelpButtonWithoutAHelpFileShowsCautionAndGoesOn) {
  std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
  h_.Keys("Tab Tab Tab Tab Enter");
  h_.Snap();
  h_.Keys("Enter");
  h_.Snap();
  h_.Keys("Ctrl+S");
  InstallDialog dialog(h_.ui(), dir, network);
  EXPECT_EQ(dialog.Run(), kCmdDone);
  ASSERT_EQ(h_.snaps.size(), 2u);
  EXPECT_NE(h_.snaps[0].find("Caution!"), std::string::npos);
  EXPECT_NE(h_.snaps[0].find("Could not open help file:"), std::string::npos);
  EXPECT_NE(h_.snaps[0].find("No Help Available"), std::string::npos);
  EXPECT_EQ(h_.snaps[1].find("Caution!"), std::string::npos);
}

TEST_F(DialogScreenTest, HelpButtonOpensTopicOneAndTheDialogGoesOn) {
  screentest::WriteInstallerHelp(dir_ / "Install.HLP");  // in the current directory
  std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
  h_.Keys("Tab Tab Tab Tab Enter");
  h_.Snap();
  h_.Keys("Esc");
  h_.Snap();
  h_.Keys("Ctrl+S");
  InstallDialog dialog(h_.ui(), dir, network);
  EXPECT_EQ(dialog.Run(), kCmdDone);
  ASSERT_EQ(h_.snaps.size(), 2u);
  EXPECT_NE(h_.snaps[0].find(" Installing VESTRA 1.0 "), std::string::npos) << h_.snaps[0];
  EXPECT_NE(h_.snaps[1].find("Help <F1>"), std::string::npos);
  EXPECT_EQ(h_.snaps[1].find("This screen copies"), std::string::npos);
  EXPECT_NE(h_.snaps[1].find("Press <F1> or <ENTER> for HELP on using this screen."),
            std::string::npos);
}

TEST_F(DialogScreenTest, ClickOnTheFirstRowEndsTheDialogByColumn) {
  const std::pair<int, int> clicks[] = {{0, 245}, {40, 247}, {66, 249}};
  for (const auto& [x, command] : clicks) {
    HeadlessUi h{SearchPlaces{}};
    std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
    h.backend().PushClick({x, 0});
    InstallDialog dialog(h.ui(), dir, network);
    EXPECT_EQ(dialog.Run(), command) << x;
  }
  // Right of column 67, and on other rows outside the fields, nothing happens.
  std::string dir(kDefaultInstallDir), network(kNetworkNames[0]);
  h_.backend().PushClick({67, 0});
  h_.backend().PushClick({40, 1});
  h_.backend().PushClick({5, 12});
  h_.Keys("Ctrl+S");
  InstallDialog dialog(h_.ui(), dir, network);
  EXPECT_EQ(dialog.Run(), kCmdDone);
}

}  // namespace
}  // namespace installer
