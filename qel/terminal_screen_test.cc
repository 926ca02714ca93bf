// The exchanger's screens on the kit's headless backend: scripted keys in,
// screen text and attributes out, the shell behind them as in a real run.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/textui/display.h"
#include "platform/textui/palette.h"
#include "qel/app.h"
#include "qel/commands.h"
#include "qel/dialogs.h"
#include "qel/format_file.h"
#include "qel/menu_table.h"
#include "qel/shell.h"
#include "qel/terminal_screens.h"
#include "qel/test_support.h"
#include "qel/text_file_endpoint.h"
#include "tests/support/scripted_endpoint.h"

namespace qel {
namespace {

namespace tu = platform::textui;
using qel::testing::ReadHostFile;
using qel::testing::TempDir;
using qel::testing::WriteHostFile;
using testsupport::ScriptedEndpoint;

std::string Q(const std::string& path) {
  return "\"" + path + "\"";
}

// A scripted endpoint that calls back as records go through it, so that a
// test can press keys in the middle of a run.
class HookEndpoint : public ScriptedEndpoint {
 public:
  using ScriptedEndpoint::ScriptedEndpoint;
  std::function<void(int)> onStore;  // with the number of records stored so far
  std::function<void(int)> onNext;   // with the number of records fetched so far
  int storedCount = 0, fetched = 0;
  // What it stored, kept when it goes (the shell gives it up after a command).
  std::vector<Record>* sink = nullptr;
  ~HookEndpoint() override {
    if (sink) *sink = Stored();
  }

  bool StoreRecord() override {
    const bool ok = ScriptedEndpoint::StoreRecord();
    if (onStore) onStore(++storedCount);
    return ok;
  }
  bool NextRecord() override {
    const bool ok = ScriptedEndpoint::NextRecord();
    if (ok && onNext) onNext(++fetched);
    return ok;
  }
};

// The database side: a hook endpoint and a field list of two fields.
struct FakeDatabase {
  std::vector<ScriptedEndpoint::Record> records;
  std::vector<ScriptedEndpoint::Record> stored;
  HookEndpoint* last = nullptr;
  std::function<void(HookEndpoint&)> setUp;

  DatabaseFactory Factory() {
    return [this] {
      auto endpoint = std::make_unique<HookEndpoint>(records);
      endpoint->keepLog = false;
      endpoint->sink = &stored;
      last = endpoint.get();
      if (setUp) setUp(*endpoint);
      auto names = std::make_unique<exchange::FieldNameList>();
      names->Append("Chart Number");
      names->Append("Last Name");
      return DatabaseSide{std::move(endpoint), std::move(names), {}};
    };
  }
};

// The program on a headless screen, with the shell kept for the test to
// look at after the run.
struct Harness {
  explicit Harness(FakeDatabase& database, const std::string& paletteFile,
                   tu::ScreenMode mode = tu::ScreenMode::kColor) {
    auto headless = std::make_unique<tu::HeadlessBackend>(80, 25, mode);
    backend = headless.get();
    backend->onWait = [this] {
      if (later.empty()) return;
      std::function<void()> next = std::move(later.front());
      later.pop_front();
      next();
    };
    display = std::make_unique<tu::Display>(std::move(headless));
    app = std::make_unique<ExchangerApp>(*display, PaletteOverride(paletteFile));
    app->Init();
    screens = std::make_unique<TerminalScreens>(*app);
    shell = std::make_unique<ExchangerShell>(*screens, database.Factory());
  }

  // What RunExchanger does on a terminal.
  void Run(std::string_view tail) {
    shell->ReadSwitches(tail);
    shell->DispatchRequests();
    const ProgramFlags& flags = shell->Flags();
    if (!flags.batchMode || flags.startRefused) {
      if (!flags.startRefused) screens->OpenMenu(kGoMenu);
      screens->RunEventLoop(*shell);
    }
  }

  void Keys(std::string_view names) { backend->PushKeys(names); }
  // Script for when the program waits for input next: a run in progress
  // reads every key it finds, so what follows a run goes here.
  void Later(std::function<void()> script) { later.push_back(std::move(script)); }
  // Takes a picture of the screen when the script gets here.
  void Shot() {
    backend->PushAction([this] { shots.push_back(backend->Text()); });
  }
  std::string ShotRow(size_t shot, int y) const {
    size_t start = 0;
    for (int i = 0; i < y; ++i) start = shots.at(shot).find('\n', start) + 1;
    return shots.at(shot).substr(start, shots.at(shot).find('\n', start) - start);
  }
  bool ShotHas(size_t shot, std::string_view text) const {
    return shots.at(shot).find(text) != std::string::npos;
  }

  tu::HeadlessBackend* backend;
  std::unique_ptr<tu::Display> display;
  std::unique_ptr<ExchangerApp> app;
  std::unique_ptr<TerminalScreens> screens;
  std::unique_ptr<ExchangerShell> shell;
  std::vector<std::string> shots;
  std::deque<std::function<void()>> later;
};

class ScreenTest : public ::testing::Test {
 protected:
  std::unique_ptr<Harness> MakeHarness(tu::ScreenMode mode = tu::ScreenMode::kColor) {
    return std::make_unique<Harness>(database, dir / "QEL.PAL", mode);
  }
  // A format file of the given entries.
  std::string FormatFileOf(const std::string& name, FormatFieldList fields) {
    ExchangerState state;
    state.formatName = "Saved";
    state.formatFields = std::move(fields);
    auto file = FormatFile::Open(dir / name, false);
    EXPECT_TRUE(file && file->SaveFormat(state));
    return dir / name;
  }
  std::string ReadyTail() {
    return " /b-\"VESTRA 1.0\" /t-" + Q(dir / "DATA.TXT") + " /f-" +
           Q(FormatFileOf("TWO.FMT", {1, 2}));
  }

  FakeDatabase database;
  TempDir dir;
};

const std::string kVersionHint = "QEL (Quellbridge) - Version 1.00";

TEST_F(ScreenTest, StartsWithGoMenuOpenAndAltXQuits) {
  auto h = MakeHarness();
  h->Shot();
  h->Keys("Alt+X");
  h->Run("");
  ASSERT_EQ(h->shots.size(), 1u);
  EXPECT_EQ(h->ShotRow(0, 0).substr(0, 20), " Go!  Select  Format");
  EXPECT_NE(h->ShotRow(0, 2).find("Import              Alt+I"), std::string::npos) << h->shots[0];
  EXPECT_NE(h->ShotRow(0, 3).find("Export              Alt+E"), std::string::npos);
  EXPECT_NE(h->ShotRow(0, 4).find("Preview             Alt+P"), std::string::npos);
  EXPECT_NE(h->ShotRow(0, 5).find("Undo Last Import    Alt+U"), std::string::npos);
  EXPECT_NE(h->ShotRow(0, 7).find("Exit                Alt+X"), std::string::npos);
  EXPECT_NE(h->ShotRow(0, 24).find(" F1 About  Alt+X Exit \xB3 " + kVersionHint), std::string::npos)
      << h->ShotRow(0, 24);
}

TEST_F(ScreenTest, StatusHintFollowsTheHighlightedItem) {
  const std::string text = dir / "CHOSEN.TXT";
  struct Case {
    std::string tail;
    std::string keys;  // from the Go! menu open at start
    std::string hint;
  };
  const Case cases[] = {
      {"", "", kVersionHint},
      {"", "Down Down", "See what an import would do, changing nothing"},
      {"", "Down Down Down", "Take back the last import"},
      {"", "Down Down Down Down", "Return to operating system"},
      {"", "Right", kVersionHint},  // Text without a text file
      {" /t-" + Q(text), "Right", "Text (DOS text) : " + text},
      {" /k-csv /t-" + Q(text), "Right", "Text (CSV) : " + text},
      {" /k-csv", "Right Down Down", "Text kind : CSV"},
      {"", "Right Down", kVersionHint},  // Data without a conversion type
      {" /b-\"vestra 1.0\"", "Right Down", "Data : VESTRA 1.0"},
      {" /b-\"vestra 1.0\"", "Right Right", kVersionHint},  // no format in memory
      {" /b-\"vestra 1.0\" /f-" + Q(FormatFileOf("F.FMT", {1})), "Right Right Down Down",
       "Format : Saved"},
  };
  for (const Case& c : cases) {
    auto h = MakeHarness();
    h->Keys(c.keys);
    h->Shot();
    h->Keys("Alt+X");
    h->Run(c.tail);
    ASSERT_EQ(h->shots.size(), 1u);
    EXPECT_EQ(h->ShotRow(0, 24).find("\xB3 " + c.hint), 22u)
        << c.tail << " / " << c.keys << ": " << h->ShotRow(0, 24);
  }
}

TEST_F(ScreenTest, ExitQuestionPaths) {
  // Make a change: New opens the editor, Append a field, Cancel the editor.
  const std::string makeChange = "Esc Alt+F n Alt+A Enter Esc Esc";
  struct Case {
    std::string answer;
    bool saveAsShown;
  };
  for (const Case& c : {Case{"n", false}, Case{"y", true}, Case{"Esc", false}}) {
    auto h = MakeHarness();
    h->Keys(makeChange + " Alt+G x");
    h->Shot();
    h->Keys(c.answer);
    h->Shot();  // reached only when the program goes on: in the Save As dialog
    h->Keys("Esc");
    h->Run(" /b-\"VESTRA 1.0\"");
    ASSERT_EQ(h->shots.size(), c.saveAsShown ? 2u : 1u) << c.answer;
    EXPECT_TRUE(h->ShotHas(0, " Wait! ")) << h->shots[0];
    EXPECT_TRUE(h->ShotHas(0, "Format has changed!"));
    EXPECT_TRUE(h->ShotHas(0, "Do you wish to save it?"));
    if (c.saveAsShown) {
      EXPECT_TRUE(h->ShotHas(1, "Select Format File")) << h->shots[1];
    }
    // The program quits whatever the answer, and nothing was written.
    EXPECT_TRUE(h->shell->State().changed);
    EXPECT_EQ(h->shell->State().formatFields, FormatFieldList{0});
  }

  // Alt+X asks nothing.
  auto h = MakeHarness();
  h->Keys(makeChange + " Alt+X");
  h->Shot();
  h->Run(" /b-\"VESTRA 1.0\"");
  EXPECT_TRUE(h->shots.empty());
  EXPECT_TRUE(h->shell->State().changed);
}

TEST_F(ScreenTest, LoadThenCancelStillOpensTheEditorAndListsOnlyFormatFiles) {
  const std::string good = FormatFileOf("GOOD.FMT", {2, 1});
  WriteHostFile(dir / "JUNK.FMT", "not a format file at all");
  WriteHostFile(dir / "DATA.TXT", "\"1\"\r\n");

  auto h = MakeHarness();
  h->Keys("Esc F3");  // Load from the main screen
  h->Shot();
  h->Keys("Esc");  // Cancel in the file dialog
  h->Shot();
  h->Keys("Esc Esc Alt+T");  // out of the editor and the menu, then Select Text
  h->Shot();
  h->Keys("Esc Esc Alt+X");
  h->Run(" /b-\"VESTRA 1.0\" /f-" + Q(good) + " /t-" + Q(dir / "DATA.TXT"));
  ASSERT_EQ(h->shots.size(), 3u);

  EXPECT_TRUE(h->ShotHas(0, "Select Format File")) << h->shots[0];
  EXPECT_TRUE(h->ShotHas(0, "Format File"));
  EXPECT_TRUE(h->ShotHas(0, "GOOD.FMT"));
  EXPECT_FALSE(h->ShotHas(0, "JUNK.FMT"));
  EXPECT_FALSE(h->ShotHas(0, "DATA.TXT"));

  // The editor opens on the format that was in memory.
  EXPECT_TRUE(h->ShotHas(1, " Edit Format ")) << h->shots[1];
  EXPECT_TRUE(h->ShotHas(1, "Saved"));
  EXPECT_NE(h->ShotRow(1, 8).find(" Last Name "), std::string::npos) << h->shots[1];
  EXPECT_NE(h->ShotRow(1, 9).find(" Chart Number "), std::string::npos);
  EXPECT_EQ(h->shell->State().formatFileName, good);

  // The text file dialog lists every file.
  EXPECT_TRUE(h->ShotHas(2, "Select Text File")) << h->shots[2];
  EXPECT_TRUE(h->ShotHas(2, "Text File"));
  for (const char* name : {"GOOD.FMT", "JUNK.FMT", "DATA.TXT"}) EXPECT_TRUE(h->ShotHas(2, name));
}

TEST_F(ScreenTest, FormatEditorCommandsAndFocusOnScreen) {
  auto h = MakeHarness();
  // The dialog stands at column 10, line 3 of the desktop: its list's first
  // entry is on screen row 8, its text from column 14.
  auto entryRow = [&](size_t shot, int i) { return h->ShotRow(shot, 8 + i).substr(14, 28); };
  const uint8_t focusedAttr =
      tu::StandardPalette(tu::ScreenMode::kColor)[tu::pal::kGrayBlock + tu::role::kListSelected];
  std::vector<uint8_t> focusAttrs;
  auto shotWithFocus = [&] {
    h->Shot();
    h->backend->PushAction([&] {
      for (int i = 0; i < 4; ++i) focusAttrs.push_back(h->backend->AttrAt(14, 8 + i));
    });
  };

  // New: the editor opens on the name line, so the name is typed at once,
  // and Select Field on its list, so the arrows move it at once.
  h->Keys("Esc F7 \"Mine\"");
  h->Keys("Alt+A Down Enter");       // Append Chart Number
  h->Keys("Alt+A Down Down Enter");  // Append Last Name: focus on it
  shotWithFocus();                   // 0
  h->Keys("Alt+U");                  // Last Name up to the top
  shotWithFocus();                   // 1
  h->Keys("Alt+U");                  // Up on the first entry: nothing
  h->Keys("Alt+I Ctrl+PgUp Enter");  // Insert the blank field before Last Name
  shotWithFocus();                   // 2
  h->Keys("Alt+R");                  // Remove Last Name
  shotWithFocus();                   // 3
  h->Keys("Alt+D");                  // Down on the last entry: nothing
  h->Keys("Alt+K");                  // OK
  h->Keys("Esc Alt+X");
  h->Run(" /b-\"VESTRA 1.0\"");
  ASSERT_EQ(h->shots.size(), 4u);

  EXPECT_EQ(entryRow(0, 0).substr(0, 14), "Chart Number  ") << h->shots[0];
  EXPECT_EQ(entryRow(0, 1).substr(0, 11), "Last Name  ");
  EXPECT_EQ(entryRow(1, 0).substr(0, 11), "Last Name  ") << h->shots[1];
  EXPECT_EQ(entryRow(2, 0).substr(0, 15), "* Blank Field *") << h->shots[2];
  EXPECT_EQ(entryRow(2, 1).substr(0, 11), "Last Name  ");
  EXPECT_EQ(entryRow(2, 2).substr(0, 14), "Chart Number  ");
  EXPECT_EQ(entryRow(3, 1).substr(0, 14), "Chart Number  ") << h->shots[3];
  EXPECT_EQ(entryRow(3, 2).substr(0, 14), std::string(14, ' '));

  // The focused entry: the new last one, then it moved up, then the one that
  // was focused before the insert, then the follower of the removed one.
  ASSERT_EQ(focusAttrs.size(), 16u);
  const int expectedFocus[] = {1, 0, 1, 1};
  for (int shot = 0; shot < 4; ++shot) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(focusAttrs[static_cast<size_t>(shot * 4 + i)] == focusedAttr,
                i == expectedFocus[shot])
          << "shot " << shot << " row " << i;
    }
  }

  const ExchangerState& state = h->shell->State();
  EXPECT_EQ(state.formatFields, (FormatFieldList{0, 1}));
  EXPECT_EQ(state.formatSelection, 1);
  EXPECT_EQ(state.formatName, "Mine");
  EXPECT_TRUE(state.changed);
}

TEST_F(ScreenTest, MovesThatCannotBeMadeLeaveTheFormatUnchanged) {
  // Up on the first entry, Down on the last, Remove on an empty list; the
  // editor is then left with Cancel, which keeps the old name.
  struct Case {
    FormatFieldList fields;
    std::string keys;
  };
  const Case cases[] = {
      {{1, 2}, "Alt+U"},
      {{1, 2}, "Tab Ctrl+PgDn Alt+D"},  // from the name line to the list
      {{}, "Alt+R"},
      {{1}, "\"Other name\" Alt+C"},
  };
  for (const Case& c : cases) {
    auto h = MakeHarness();
    h->Keys("Esc F9 " + c.keys + " Esc Esc Alt+X");
    h->Run(" /b-\"VESTRA 1.0\" /f-" + Q(FormatFileOf("F.FMT", c.fields)));
    EXPECT_FALSE(h->shell->State().changed) << c.keys;
    EXPECT_EQ(h->shell->State().formatFields, c.fields) << c.keys;
    EXPECT_EQ(h->shell->State().formatName, "Saved") << c.keys;
  }
}

TEST_F(ScreenTest, FieldIndexOutsideTheFieldListIsNamedAndBlanked) {
  auto h = MakeHarness();
  h->Shot();  // the message at load
  h->Keys("Enter Esc F9");
  h->Shot();
  h->Keys("Esc Esc Alt+X");
  h->Run(" /b-\"VESTRA 1.0\" /f-" + Q(FormatFileOf("F.FMT", {7, 1})));
  ASSERT_EQ(h->shots.size(), 2u);
  EXPECT_TRUE(h->ShotHas(0, "entry 1: field 7 does not exist in this data directory"))
      << h->shots[0];
  EXPECT_NE(h->ShotRow(1, 8).find("* Blank Field *"), std::string::npos) << h->shots[1];
  EXPECT_NE(h->ShotRow(1, 9).find("Chart Number"), std::string::npos);
  EXPECT_TRUE(h->shell->State().changed);
}

TEST_F(ScreenTest, SelectDialogsForDataAndText) {
  WriteHostFile(dir / "PICKED.TXT", "\"1\"\r\n");
  const std::string previousDrive = platform::dos::DriveRoot('C');
  platform::dos::SetDriveMap("C=" + dir.Path());
  auto h = MakeHarness();
  h->Keys("Esc Alt+D");
  h->Shot();
  h->Keys("Enter Esc Alt+T");  // OK, out of the reopened menu, Select Text
  h->Keys("\"" + dir / "PICKED.TXT" + "\" Enter");
  h->Keys("Down");  // the reopened Select menu: over Data
  h->Shot();
  h->Keys("Up");
  h->Shot();
  h->Keys("Esc Alt+X");
  h->Run("");
  platform::dos::SetDriveMap("C=" + previousDrive);
  ASSERT_EQ(h->shots.size(), 3u);

  // 40 x 19 at column 20, line 2 of the desktop.
  EXPECT_EQ(h->ShotRow(0, 3).substr(20, 40).find(" Select Conversion Type "), 8u) << h->shots[0];
  EXPECT_EQ(h->ShotRow(0, 5).substr(23, 12), " VESTRA 1.0 ");
  EXPECT_NE(h->ShotRow(0, 19).find("Ok"), std::string::npos);
  EXPECT_NE(h->ShotRow(0, 19).find("Cancel"), std::string::npos);

  // The chosen file is kept and shown as chosen, by its host path, also on a
  // mapped drive, with the text kind beside it.
  EXPECT_EQ(h->shell->State().textFileName, dir / "PICKED.TXT");
  EXPECT_NE(h->ShotRow(1, 24).find("Data : VESTRA 1.0"), std::string::npos) << h->ShotRow(1, 24);
  EXPECT_NE(h->ShotRow(2, 24).find("Text (DOS text) : " + dir / "PICKED.TXT"), std::string::npos)
      << h->ShotRow(2, 24);
}

// With a menu open, as after almost every command, each shortcut of the
// menu table and of the status line closes the menu and runs its command,
// and the keys typed after it go to the dialog it opens.
TEST_F(ScreenTest, NoKeyIsLostWhileAMenuIsOpen) {
  WriteHostFile(dir / "in3.txt", "\"1\",\"Smith\"\r\n");
  struct Case {
    std::string keys;  // from the Go! menu open at start
    std::string shown;
  };
  const Case cases[] = {
      {"F1", "QEL - Quellbridge"},
      {"Alt+T \"in3.txt\"", "in3.txt"},  // no "t" chooses Text, no "xt" in the dialog
      {"Alt+S Alt+T \"in3.txt\"", "in3.txt"},
      {"Alt+D", " Select Conversion Type "},
      {"Alt+K", " Select Text Kind "},
      {"Alt+F F3", "Sorry, you must first select a DATA format"},
      {"F9", "Sorry, you must first select a DATA format"},
      {"Alt+I", "Sorry, you must first select a TEXT format"},
      {"Alt+E", "Sorry, you must first select a TEXT format"},
      {"Alt+S F1", "QEL - Quellbridge"},
      // Select Text, then Alt+I from the Select menu that reopens after it.
      {"Alt+T \"" + dir / "in3.txt" + "\" Enter Alt+I",
       "Sorry, you must first select a DATA format"},
      {"Alt+H", "Sorry, you must first select a DATA format"},
      {"Alt+F2", "Sorry, you must first select a DATA format"},
      // In a dialog the menu keys and Alt+X do nothing: the dialog stays.
      {"Alt+T Alt+I Alt+X", " Select Text File "},
  };
  for (const Case& c : cases) {
    auto h = MakeHarness();
    h->Keys(c.keys);
    h->Shot();
    h->Keys("Esc Esc Esc Esc Alt+X");
    h->Run("");
    ASSERT_EQ(h->shots.size(), 1u) << c.keys;
    EXPECT_TRUE(h->ShotHas(0, c.shown)) << c.keys << ":\n" << h->shots[0];
  }

  // Alt+X from an open menu quits at once.
  auto h = MakeHarness();
  h->Keys("Alt+S Alt+X");
  h->Shot();
  h->Run("");
  EXPECT_TRUE(h->shots.empty());
}

// Every shortcut of the menu table, pressed with each menu open, closes the
// menu and issues its item's command; so do the status line's keys.
TEST(MenuTableKeysTest, EveryShortcutRunsItsCommandFromAnOpenMenu) {
  std::vector<std::pair<std::string, uint16_t>> keys;
  for (const MenuEntry& entry : kMenuTable)
    if (!entry.item.empty() && entry.shortcut != "Alt+X")  // Alt+X: the status line's quit
      keys.emplace_back(entry.shortcut, entry.command);
  for (const StatusKey& key : kStatusKeys)
    if (key.command != kCmQuit) keys.emplace_back(key.key, key.command);
  for (std::string_view menu : {kGoMenu, kSelectMenu, kFormatMenu}) {
    for (const auto& [key, command] : keys) {
      auto headless = std::make_unique<tu::HeadlessBackend>(80, 25);
      tu::HeadlessBackend* backend = headless.get();
      tu::Display display(std::move(headless));
      ExchangerApp app(display);
      app.Init();
      std::vector<uint16_t> issued;
      app.SetCommandHandler([&](uint16_t c) {
        issued.push_back(c);
        return true;
      });
      app.OpenMenu(menu);
      backend->PushKeys(key);
      backend->PushKeys("Alt+X");
      app.Run();
      EXPECT_EQ(issued, std::vector<uint16_t>{command}) << menu << " / " << key;
    }
  }
}

TEST_F(ScreenTest, UnattendedRunOnTheScreens) {
  WriteHostFile(dir / "DATA.TXT", "\"1\",\"Smith\"\r\n");
  struct Case {
    std::string tail;
    std::string message;
    bool eventLoop;  // the program went on after the message
  };
  const Case cases[] = {
      {ReadyTail() + " /a-i", "Import Completed!", false},
      {" /a-i /b-\"VESTRA 1.0\"", "Sorry, you must first select a TEXT format", true},
  };
  for (const Case& c : cases) {
    auto h = MakeHarness();
    h->Later([&] {
      h->Shot();
      h->Keys("Enter");
      h->Shot();  // reached only in the event loop: no menu dropped down
      h->Keys("Alt+X");
    });
    h->Run(c.tail);
    ASSERT_EQ(h->shots.size(), c.eventLoop ? 2u : 1u) << c.tail;
    EXPECT_TRUE(h->ShotHas(0, c.message)) << h->shots[0];
    if (c.eventLoop) {
      EXPECT_EQ(h->ShotRow(1, 2), std::string(80, '\xB0')) << h->shots[1];
      EXPECT_TRUE(h->shell->Flags().batchMode);
    }
  }
}

// ---- The conversion dialog --------------------------------------------------------

std::string TextLines(int n) {
  std::string bytes;
  for (int i = 1; i <= n; ++i) bytes += "\"" + std::to_string(i) + "\",\"Name\"\r\n";
  return bytes;
}

TEST_F(ScreenTest, AbortQuestionWhileTheRunGoesOn) {
  struct Case {
    const char* name;
    int records;
    int askAt;     // stored records when Cancel is pressed
    int answerAt;  // stored records when the question is answered; 0 = after the run ended
    const char* answer;
    RunOutcome outcome;
    const char* message;
  };
  const Case cases[] = {
      {"No: the run goes on", 300, 100, 200, "n", RunOutcome::kCompleted, "Import Completed!"},
      {"Yes: the run stops", 300, 100, 200, "y", RunOutcome::kCancelled, "Import Canceled!"},
      {"No after the run ended", 150, 100, 0, "n", RunOutcome::kCompleted, "Import Completed!"},
      {"Yes after the run ended", 150, 100, 0, "y", RunOutcome::kCancelled, "Import Canceled!"},
  };
  for (const Case& c : cases) {
    WriteHostFile(dir / "DATA.TXT", TextLines(c.records));
    std::unique_ptr<Harness> h;
    std::vector<std::string> shots;
    int storedWhenAnswered = -1;
    database.setUp = [&](HookEndpoint& endpoint) {
      endpoint.onStore = [&](int stored) {
        if (stored == c.askAt) h->Keys("Esc");
        if (stored == c.answerAt) {
          h->backend->PushAction([&, stored] {
            shots.push_back(h->backend->Text());
            storedWhenAnswered = stored;
          });
          h->Keys(c.answer);
        }
      };
    };
    h = MakeHarness();
    h->app->idleBurstEvents = 1;  // look at the keys after every step
    if (c.answerAt == 0) {
      h->Later([&] {
        shots.push_back(h->backend->Text());
        storedWhenAnswered = database.last->storedCount;
        h->Keys(c.answer);
      });
    }
    h->Keys("Esc Alt+I");
    h->Later([&] {
      h->Shot();  // the completion message
      h->Keys("Enter Esc Alt+X");
    });
    h->Run(ReadyTail());

    ASSERT_EQ(shots.size(), 1u) << c.name;
    EXPECT_NE(shots[0].find(" Abort Process? "), std::string::npos) << c.name << shots[0];
    EXPECT_NE(shots[0].find("Do you wish to abort this process?"), std::string::npos);
    // The run went on while the question was open.
    EXPECT_GT(storedWhenAnswered, c.askAt) << c.name;
    const int stored = static_cast<int>(database.stored.size());
    if (c.answerAt == 0 || c.outcome == RunOutcome::kCompleted) {
      EXPECT_EQ(stored, c.records) << c.name;
    } else {  // stopped at once; what was stored stays stored
      EXPECT_LE(stored, storedWhenAnswered + 1) << c.name;
    }
    EXPECT_EQ(h->shell->LastRunOutcome(), c.outcome) << c.name;
    ASSERT_EQ(h->shots.size(), 1u) << c.name;
    EXPECT_TRUE(h->ShotHas(0, c.message)) << c.name << h->shots[0];
  }
}

TEST_F(ScreenTest, CounterFollowsTheThrottleAndShowsItsFinalValue) {
  WriteHostFile(dir / "DATA.TXT", TextLines(100));
  TextFileEndpoint source(dir / "DATA.TXT");
  HookEndpoint target;
  const FormatFieldList format{1, 2};
  ConversionRun run(&source, &target, &format);
  uint32_t ticks = 1000;
  run.SetTickSource([&ticks] { return ticks; });
  ASSERT_TRUE(run.Start());

  auto h = MakeHarness();
  h->app->idleBurstEvents = 1;
  target.onStore = [&](int stored) {
    if (stored == 50 || stored == 80) h->Shot();
    if (stored == 50) h->backend->PushAction([&ticks] { ticks += 10; });  // 0.55 s later
  };
  EXPECT_TRUE(h->screens->RunConversion(run, "Importer"));
  ASSERT_EQ(h->shots.size(), 2u);

  // 30 x 9 centred on the desktop: columns 25 to 54, lines 8 to 16.
  EXPECT_EQ(h->ShotRow(0, 8).substr(25, 30).find(" Importer "), 10u) << h->shots[0];
  EXPECT_NE(h->ShotRow(0, 10).find("Converting"), std::string::npos);
  // The clock stood still: the counter still shows its first value.
  EXPECT_NE(h->ShotRow(0, 11).find("Record #0 "), std::string::npos) << h->shots[0];
  EXPECT_NE(h->ShotRow(0, 12).find(" 0% read "), std::string::npos);
  // Half a second later (and within a clock read of steps) it was redrawn,
  // with how far the file has been read.
  const std::string counter = h->ShotRow(1, 11);
  const size_t at = counter.find("Record #");
  ASSERT_NE(at, std::string::npos) << h->shots[1];
  EXPECT_GE(std::stoi(counter.substr(at + 8)), 51);
  EXPECT_NE(h->ShotRow(1, 12).find("% read"), std::string::npos) << h->shots[1];
  EXPECT_NE(h->ShotRow(1, 13).find("records/s"), std::string::npos);
  EXPECT_NE(h->ShotRow(1, 14).find("Cancel"), std::string::npos);
  // The final value reached the screen before the dialog closed.
  EXPECT_NE(h->backend->Row(11).find("Record #101"), std::string::npos) << h->backend->Text();
  EXPECT_NE(h->backend->Row(12).find("100% read"), std::string::npos);
  EXPECT_EQ(target.Stored().size(), 100u);
}

TEST_F(ScreenTest, OneStepPerIdleEvent) {
  // Three records of two fields: four record boundaries and six fields.
  database.records = {{"1", "A"}, {"2", "B"}, {"3", "C"}};
  auto h = MakeHarness();
  h->Keys("Esc Alt+E");
  h->Later([&] { h->Keys("Enter Esc Alt+X"); });
  h->Run(ReadyTail());
  EXPECT_EQ(h->shell->LastRunOutcome(), RunOutcome::kCompleted);
  EXPECT_EQ(h->app->idleEventsTaken, 10u);
  EXPECT_EQ(ReadHostFile(dir / "DATA.TXT"), "\"1\",\"A\"\r\n\"2\",\"B\"\r\n\"3\",\"C\"\r\n");
}

// ---- Message boxes ---------------------------------------------------------------------

TEST_F(ScreenTest, MessageBoxLayout) {
  const tu::Point desktop{80, 23};
  MessageBoxLayout one = LayOutMessageBox("\003" + std::string(20, 'x'), 1, desktop);
  EXPECT_EQ(one.width, 26);
  EXPECT_EQ(one.height, 8);
  EXPECT_EQ(one.left, 27);
  EXPECT_EQ(one.top, 7);
  EXPECT_EQ(one.text, tu::Rect(3, 2, 24, 5));
  ASSERT_EQ(one.buttons.size(), 1u);
  EXPECT_EQ(one.buttons[0], tu::Rect(7, 5, 19, 7));

  const MessageBoxLayout two =
      LayOutMessageBox("\003Format has changed!\r\r\003Do you wish to save it?", 2, desktop);
  EXPECT_EQ(two.width, 29);
  EXPECT_EQ(two.height, 10);
  ASSERT_EQ(two.buttons.size(), 2u);
  EXPECT_EQ(two.buttons[0], tu::Rect(1, 7, 13, 9));
  EXPECT_EQ(two.buttons[1], tu::Rect(15, 7, 27, 9));

  // A line wider than the desktop is broken so that all of it shows.
  const std::string name = "/" + std::string(60, 'a') + "/" + std::string(30, 'b') + ".TXT";
  const MessageBoxLayout wide = LayOutMessageBox("\003" + name + " already exists!", 2, desktop);
  EXPECT_EQ(wide.width, 80);
  EXPECT_EQ(wide.left, 0);
  std::string shown;
  for (char ch : wide.shownText)
    if (ch != kCentre && ch != kLineBreak) shown += ch;
  EXPECT_EQ(shown, name + " already exists!");
  EXPECT_EQ(wide.height, 9);
}

TEST_F(ScreenTest, MessageBoxesOnScreenAndTheirAnswers) {
  auto h = MakeHarness();
  h->Shot();
  h->Keys("Enter");
  h->screens->InfoBox("", "\003" + std::string(20, 'x'));
  ASSERT_EQ(h->shots.size(), 1u);
  // 26 x 8 at column 27, line 7 of the desktop (screen line 8).
  EXPECT_EQ(h->ShotRow(0, 7).substr(27, 26), std::string(26, '\xB0')) << h->shots[0];
  EXPECT_EQ(h->ShotRow(0, 8)[27], '\xC9');
  EXPECT_EQ(h->ShotRow(0, 8)[52], '\xBB');
  EXPECT_EQ(h->ShotRow(0, 10).substr(27, 26), "\xBA  " + std::string(20, 'x') + "  \xBA");
  EXPECT_EQ(h->ShotRow(0, 13).substr(34, 12), "    Ok     \xDC");
  EXPECT_EQ(h->ShotRow(0, 15).substr(27, 26), "\xC8" + std::string(24, '\xCD') + "\xBC");

  const std::pair<const char*, uint16_t> answers[] = {
      {"y", kCmYes}, {"n", kCmNo}, {"Esc", kCmCancel}, {"Enter", kCmYes}, {"Tab Enter", kCmNo}};
  for (const auto& [keys, expected] : answers) {
    h->Keys(keys);
    EXPECT_EQ(h->screens->ConfirmBox("Wait!", "\003Do you wish to save it?"), expected) << keys;
  }
}

// ---- Palette and console ----------------------------------------------------------------

TEST_F(ScreenTest, PaletteFileReplacesTheColourPaletteOnly) {
  std::string bytes(128, '\x2E');
  bytes[0] = '\x7F';
  bytes[1] = '\x1E';  // entry 1: the desktop
  struct Case {
    std::string file;  // empty = none
    tu::ScreenMode mode;
    uint8_t desktop;
  };
  const tu::Palette& colour = tu::StandardPalette(tu::ScreenMode::kColor);
  const tu::Palette& mono = tu::StandardPalette(tu::ScreenMode::kMono);
  const Case cases[] = {
      {bytes, tu::ScreenMode::kColor, 0x1E},
      {bytes.substr(0, 127), tu::ScreenMode::kColor, colour[tu::pal::kDesktop]},  // too short
      {bytes, tu::ScreenMode::kMono, mono[tu::pal::kDesktop]},
      {"", tu::ScreenMode::kColor, colour[tu::pal::kDesktop]},
  };
  for (const Case& c : cases) {
    std::remove((dir / "QEL.PAL").c_str());
    if (!c.file.empty()) WriteHostFile(dir / "QEL.PAL", c.file);
    auto h = MakeHarness(c.mode);
    h->Keys("Esc");
    h->backend->PushAction([&] { std::remove((dir / "QEL.PAL").c_str()); });
    h->Keys("Alt+X");
    h->Run("");
    EXPECT_EQ(h->backend->AttrAt(0, 1), c.desktop) << c.file.size();
  }
  // A count under 127 leaves the entries after it missing, shown in the
  // error colour.
  bytes[0] = '\x05';
  WriteHostFile(dir / "QEL.PAL", bytes);
  auto h = MakeHarness();
  EXPECT_EQ(h->app->GetPalette()[1], 0x1E);
  EXPECT_EQ(h->app->GetPalette()[6], tu::Palette::kErrorAttr);
}

TEST_F(ScreenTest, ConsoleMessageSuspendsAndRestoresTheScreen) {
  auto h = MakeHarness();
  std::FILE* out = std::tmpfile();
  std::FILE* in = std::tmpfile();
  ASSERT_TRUE(out && in);
  {
    util::ScopedConsoleHook hook(ScreenConsoleHook(*h->display, util::StreamConsole(out, in)));
    util::ConsoleStop("Table error", "Chart__2", "code 8", false);
  }
  EXPECT_EQ(h->backend->suspends(), 1);
  EXPECT_EQ(h->backend->resumes(), 1);
  std::rewind(out);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "Table error\n");
  std::fclose(out);
  std::fclose(in);
}

TEST_F(ScreenTest, RunInteractiveStartsAndEnds) {
  auto headless = std::make_unique<tu::HeadlessBackend>();
  tu::HeadlessBackend* backend = headless.get();
  std::string screen;
  backend->PushAction([&] { screen = backend->Text(); });
  backend->PushKeys("Alt+X");
  EXPECT_EQ(
      RunInteractive("", database.Factory(), std::move(headless), PaletteOverride(dir / "QEL.PAL")),
      0);
  EXPECT_NE(screen.find("Import              Alt+I"), std::string::npos) << screen;
}

}  // namespace
}  // namespace qel
