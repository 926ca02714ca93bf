// Headless tests of the procedural part: framed windows, text output, entry
// screens and their key table, pick lists and the help window.
#include <gtest/gtest.h>

#include <map>

#include "platform/textui/windows.h"

namespace platform::textui {
namespace {

ColorSet TestColors() {
  ColorSet c;
  for (int i = 0; i < 31; ++i)
    c.pairs[i] = {static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x07)};
  return c;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    display = std::make_unique<Display>(std::move(b));
    saved = EntryKeys();
  }
  void TearDown() override {
    EntryKeys() = saved;
    SetHelpRoutine(nullptr);
  }
  std::string Row(int y) {
    display->Flush();
    return backend->Row(y);
  }
  HeadlessBackend* backend;
  std::unique_ptr<Display> display;
  ColorSet colors = TestColors();
  KeyTable saved;
};

TEST_F(WindowsTest, FramedWindowDrawsAroundItsInteriorAndRestoresTheScreen) {
  Screen& s = display->GetScreen();
  s.Repeat(0, 7, 0xB0, 80, 0x18);
  std::string before = s.RowText(7);
  {
    FramedWindow w(*display, Rect(13, 7, 66, 17), colors, " Extracting Files ");
    w.Open();
    std::string top = Row(6);
    EXPECT_EQ(static_cast<uint8_t>(top[12]), 0xC9);
    EXPECT_EQ(static_cast<uint8_t>(top[66]), 0xBB);
    EXPECT_NE(top.find(" Extracting Files "), std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(Row(17)[12]), 0xC8);
    EXPECT_EQ(backend->AttrAt(30, 6), colors.pairs[cs::kTitle].color);
    EXPECT_EQ(backend->AttrAt(12, 10), colors.pairs[cs::kFrame].color);
    // Output scrolls inside the interior.
    for (int i = 0; i < 12; ++i) w.Output().WriteLine("line " + std::to_string(i));
    EXPECT_EQ(Row(7).substr(13, 7), "line 3 ");
    EXPECT_EQ(Row(15).substr(13, 7), "line 11");
    EXPECT_EQ(Row(16).substr(13, 7), "       ");
    w.Close();
  }
  EXPECT_EQ(Row(7), before);
}

TEST_F(WindowsTest, MonochromeScreensUseTheSecondAttributeOfEachPair) {
  display->SetMode(ScreenMode::kMono);
  FramedWindow w(*display, Rect(10, 5, 20, 8), colors);
  w.Open();
  display->Flush();
  EXPECT_EQ(backend->AttrAt(12, 6), 0x07);
}

TEST_F(WindowsTest, StatusLineWindowPadsItsText) {
  StatusLineWindow line(*display, 24, 0, 80, colors);
  line.SetText("Press <ENTER> to continue.");
  EXPECT_EQ(line.Text().size(), 80u);
  EXPECT_EQ(Row(24).substr(0, 27), "Press <ENTER> to continue. ");
  std::string saved = line.Text();
  line.SetText("other");
  line.SetText(saved);
  EXPECT_EQ(Row(24).substr(0, 5), "Press");
}

// ---- Entry screens -------------------------------------------------------------------------

TEST_F(WindowsTest, KeyTableGivesCommandsIncludingTwoKeySequences) {
  EntryKeys().AddChar(19, 47);  // Ctrl-S, by its character
  for (int n = 2; n <= 8; ++n) EntryKeys().AddKey(keys::F(n), 208 + n);
  std::string dir = "C:\\VESTRA";
  struct Case {
    const char* keys;
    int command;
  };
  const Case cases[] = {{"Ctrl+Enter", 47},  {"Ctrl+K d", 47}, {"Ctrl+K Ctrl+Q", 47},
                        {"Ctrl+K x Esc", 4}, {"Ctrl+S", 47},   {"F2", 210},
                        {"F8", 216},         {"Esc", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EntryScreen e(*display, Rect(3, 4, 77, 20), colors, "VESTRA 1.0");
    e.AddField("Install to     ", 2, 2, &dir, 2, 18, 50, 50);
    backend->PushKeys(c.keys);
    EXPECT_EQ(e.Process(), c.command);
  }
  EXPECT_EQ(dir, "C:\\VESTRA");
}

TEST_F(WindowsTest, FieldsEditWithinTheirLengthAndPicture) {
  std::string dir = "C:\\VESTRA", digits = "", name = "";
  EntryScreen e(*display, Rect(3, 4, 77, 20), colors, "VESTRA 1.0");
  e.AddField("Install to     ", 2, 2, &dir, 2, 18, 10, 12);
  e.AddField("Count", 4, 2, &digits, 4, 18, 3, 3, "9");
  e.AddField("Name", 6, 2, &name, 6, 18, 5, 5, "!");
  std::vector<int> focused;
  e.onFocus = [&](EntryScreen&, int f) { focused.push_back(f); };
  backend->PushKeys("Back Back Back Back Back Back \"DATA\\X\\Y\\Z\"");  // 12 at most
  backend->PushKeys("Tab \"1a2b34\" Tab \"abc\" Home Del Shift+Tab Up Ctrl+Y \"Q\" Esc");
  EXPECT_EQ(e.Process(), cc::kQuit);
  EXPECT_EQ(dir, "Q");
  EXPECT_EQ(digits, "123");
  EXPECT_EQ(name, "BC");
  EXPECT_TRUE(e.modified);
  EXPECT_EQ(focused, (std::vector<int>{0, 1, 2, 1, 0}));
  // The window shows prompt and field on their rows (interior row 2 = screen row 5).
  EXPECT_NE(Row(5).find("Install to"), std::string::npos);
}

TEST_F(WindowsTest, HelpRoutineGetsTheCurrentFieldsTopic) {
  std::string a, b;
  std::vector<int> topics;
  SetHelpRoutine([&](int t) { topics.push_back(t); });
  EntryScreen e(*display, Rect(3, 4, 77, 20), colors, "T");
  e.AddField("A", 2, 2, &a, 2, 18, 10, 10, "X", 7);
  e.AddField("B", 4, 2, &b, 4, 18, 10, 10, "X", 0);
  backend->PushKeys("F1 Tab F1 Ctrl+Enter");
  EXPECT_EQ(e.Process(), cc::kDone);
  EXPECT_EQ(topics, (std::vector<int>{7, 0}));
  // A screen's own routine replaces the global one.
  e.help = [&](int t) { topics.push_back(100 + t); };
  backend->PushKeys("F1 Esc");
  e.Process();
  EXPECT_EQ(topics.back(), 100);
}

TEST_F(WindowsTest, CommandFilterTurnsButtonKeysIntoCommands) {
  // A button: a one-character field whose keys the caller filters.
  std::string dir = "x", mark = ">";
  EntryScreen e(*display, Rect(3, 4, 77, 20), colors, "T");
  e.AddField("Dir", 2, 2, &dir, 2, 18, 10, 10);
  int button = e.AddField("Install <Ctrl-S", 15, 8, &mark, 15, 23, 1, 1, "X");
  e.Field(button).colorPair = 17;
  e.Field(button).currentColorPair = 18;
  e.Draw();
  display->Flush();
  EXPECT_EQ(backend->AttrAt(3 + 8 - 1, 4 + 15 - 1), colors.pairs[17].color);   // prompt
  EXPECT_EQ(backend->AttrAt(3 + 23 - 1, 4 + 15 - 1), colors.pairs[17].color);  // field
  e.commandFilter = [&](EntryScreen& s, int cmd) {
    if (s.CurrentField() != button) return cmd;
    if (cmd == cc::kChar) {
      uint8_t c = s.LastChar();
      return (c == 'y' || c == 'Y') ? 47 : (c == 'n' || c == 'N') ? 4 : 46;
    }
    if (cmd == cc::kSelect) return 46;
    if (cmd >= cc::kDel && cmd <= cc::kDelWord) return 217;
    if (cmd == cc::kHome) return cc::kNone;
    return cmd;
  };
  struct Case {
    const char* keys;
    int command;
  };
  const Case cases[] = {
      {"Tab Enter", 46}, {"Tab Home Del", 217}, {"Tab y", 47}, {"Tab N", 4}, {"Tab q", 46}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    e.SetCurrentField(0);
    backend->PushKeys(c.keys);
    EXPECT_EQ(e.Process(), c.command);
    EXPECT_EQ(backend->AttrAt(3 + 23 - 1, 4 + 15 - 1), colors.pairs[18].color);  // focused button
  }
  EXPECT_EQ(mark, ">");
}

TEST_F(WindowsTest, PickFieldOpensAListAndStoresTheChosenText) {
  std::vector<std::string> nets = {"No Network / Single User", "Novell Netware",
                                   "MS Generic (Share)"};
  std::string net = nets[0], dir;
  EntryScreen e(*display, Rect(3, 4, 77, 20), colors, "T");
  e.AddField("Install to", 2, 2, &dir, 2, 18, 50, 50);
  e.AddPickField("Type of Network", 4, 2, &net, 4, 18, 50, Rect(19, 5, 70, 18), nets, 50);
  std::string listRow;
  backend->PushKeys("Tab Enter");
  backend->PushAction([&] { listRow = backend->Row(6); });  // second item
  backend->PushKeys("Down Down Up Enter Esc");
  EXPECT_EQ(e.Process(), cc::kQuit);
  EXPECT_EQ(net, "Novell Netware");
  EXPECT_EQ(listRow.substr(19, 16), " Novell Netware ");
  // Esc in the list keeps the value.
  backend->PushKeys("Enter Down Esc Esc");
  e.Process();
  EXPECT_EQ(net, "Novell Netware");
}

TEST_F(WindowsTest, MouseClicksFocusFieldsOrComeBackToTheCaller) {
  std::string a = "aaa", b = "bbb";
  EntryScreen e(*display, Rect(3, 4, 77, 20), colors, "T");
  e.AddField("A", 2, 2, &a, 2, 18, 10, 10);
  e.AddField("B", 4, 2, &b, 4, 18, 10, 10);
  backend->PushClick(e.At(4, 19));
  backend->PushClick({10, 0});
  EXPECT_EQ(e.Process(), cc::kMouse);
  EXPECT_EQ(e.CurrentField(), 1);
  EXPECT_EQ(e.LastClick(), (Point{10, 0}));
  // With mouse input off, clicks are passed over.
  SetMouseInput(false);
  backend->PushClick(e.At(2, 19));
  backend->PushKeys("Esc");
  EXPECT_EQ(e.Process(), cc::kQuit);
  EXPECT_EQ(e.CurrentField(), 1);
  SetMouseInput(true);
}

TEST_F(WindowsTest, PickListShowsAMoreMarkerWhenItemsDoNotFit) {
  std::vector<std::string> items;
  for (int i = 0; i < 10; ++i) items.push_back("item " + std::to_string(i));
  PickList pl(*display, Rect(10, 5, 30, 9), colors, items, 18, " Topic Index ");
  std::string bottom;
  backend->PushKeys("End");
  backend->PushAction([&] { bottom = backend->Row(9); });
  backend->PushKeys("Enter");
  EXPECT_EQ(pl.Run(0), 9);
  EXPECT_NE(bottom.find(" \x18\x19 for more "), std::string::npos) << bottom;
  backend->PushKeys("Esc");
  EXPECT_EQ(pl.Run(3), -1);
  EXPECT_EQ(pl.LastCommand(), cc::kQuit);
}

// ---- Help window --------------------------------------------------------------------------------

class FakeHelp : public HelpSource {
 public:
  std::map<int, std::pair<std::string, std::string>> topics;  // number -> name, text
  std::vector<int> IndexTopics() const override { return {1, 2, 3}; }
  std::string TopicName(int t) const override {
    auto it = topics.find(t);
    return it == topics.end() ? "" : it->second.first;
  }
  bool TopicText(int t, std::string& text) const override {
    auto it = topics.find(t);
    if (it == topics.end()) return false;
    text = it->second.second;
    return true;
  }
};

std::string Xref(int topic, const std::string& text) {
  return std::string("\x04") + static_cast<char>(topic & 0xFF) + static_cast<char>(topic >> 8) +
         "\x05" + text + "\x05";
}

TEST_F(WindowsTest, HelpWindowFollowsReferencesAndGoesBack) {
  FakeHelp help;
  help.topics[1] = {"Install",
                    "Install help.\rSee " + Xref(2, "Networks") + " or " + Xref(3, "Keys") + "."};
  help.topics[2] = {"Networks", std::string("\x01") + "Bold" + "\x01" + " page one\x0cpage two"};
  help.topics[3] = {"Keys", "Keys text"};
  HelpWindow w(*display, Rect(1, 1, 79, 23), colors, help);
  w.Open();
  w.ShowTopic(1);
  EXPECT_EQ(w.XrefCount(), 2);
  std::string secondRow, networksBottom;
  int selectedAfterTab = -1;
  backend->PushKeys("Tab");
  backend->PushAction([&] {
    selectedAfterTab = w.SelectedXref();
    secondRow = backend->Row(2);
  });
  backend->PushKeys("Shift+Tab Enter");  // follows "Networks"
  backend->PushAction([&] { networksBottom = backend->Row(23); });
  backend->PushKeys("PgDn");
  backend->PushKeys("Alt+F1");  // back to topic 1
  backend->PushKeys("Esc");
  EXPECT_EQ(w.Process(), cc::kQuit);
  EXPECT_EQ(selectedAfterTab, 1);
  EXPECT_EQ(secondRow.substr(1, 8), " See Net");  // a blank column, then the text
  EXPECT_NE(networksBottom.find(" PgUp/PgDn for more "), std::string::npos);
  EXPECT_EQ(w.Topic(), 1);
  // Back on topic 1 its first reference is selected again.
  EXPECT_EQ(backend->AttrAt(6, 2), colors.pairs[cs::kSelXref].color);
  EXPECT_EQ(backend->AttrAt(18, 2), colors.pairs[cs::kXref].color);
}

TEST_F(WindowsTest, HelpIndexChoosesATopicAndKeysCanBeExtended) {
  FakeHelp help;
  help.topics[1] = {"Install", "one"};
  help.topics[2] = {"Networks", "two"};
  help.topics[3] = {"Keys", "three"};
  HelpWindow w(*display, Rect(1, 1, 79, 23), colors, help);
  w.ShowIndex();
  backend->PushKeys("Down Down Enter");
  EXPECT_EQ(w.Process(), cc::kSelect);
  EXPECT_EQ(w.ChosenTopic(), 3);
  w.ShowTopic(w.ChosenTopic());
  // F1 inside a topic shows the index; a caller's key hook ends with its own command.
  w.keyHook = [](HelpWindow&, KeyCode k) { return k == keys::F(2) ? 210 : cc::kNone; };
  backend->PushKeys("F1");
  bool indexShown = false;
  backend->PushAction([&] { indexShown = w.ShowingIndex() && backend->Contains(" Topic Index "); });
  backend->PushKeys("F2");
  EXPECT_EQ(w.Process(), 210);
  EXPECT_TRUE(indexShown);
  // A topic that does not exist shows no other topic's text.
  w.ShowTopic(9);
  display->Flush();
  EXPECT_FALSE(backend->Contains("three"));
}

}  // namespace
}  // namespace platform::textui
