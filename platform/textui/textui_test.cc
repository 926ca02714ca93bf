// Headless tests of the kit's event-driven part: the application shell, menus,
// status line, queued commands, idle work, modal dialogs and their controls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/textui/application.h"
#include "platform/textui/controls.h"
#include "platform/textui/file_dialog.h"
#include "tests/support/temp_dir.h"

namespace platform::textui {
namespace {

class HintStatusLine : public StatusLine {
 public:
  using StatusLine::StatusLine;
  std::string Hint(uint16_t ctx) const override {
    if (ctx == 1110) return "Text : CHOSEN.TXT";
    return "Demo - Version 1.00";
  }
};

class TestApp : public Application {
 public:
  using Application::Application;
  std::vector<uint16_t> log;
  std::function<void(uint16_t)> onCommand;

  std::unique_ptr<MenuBar> CreateMenuBar(const Rect& r) override {
    return std::make_unique<MenuBar>(r,
                                     std::vector<Menu>{
                                         {"~G~o!",
                                          {{"~I~mport", "Alt+I", keys::Alt('I'), 1100, 1100},
                                           {"~E~xport", "Alt+E", keys::Alt('E'), 1101, 1101},
                                           MenuItem::Separator(),
                                           {"E~x~it", "Alt+X", keys::Alt('X'), 1102, 1102}}},
                                         {"~S~elect",
                                          {{"~T~ext", "Alt+T", keys::Alt('T'), 1110, 1110},
                                           {"~D~ata", "Alt+D", keys::Alt('D'), 1111, 1111}}},
                                         {"~F~ormat", {{"~L~oad", "F3", keys::F(3), 1121, 1121}}},
                                     });
  }
  std::unique_ptr<StatusLine> CreateStatusLine(const Rect& r) override {
    std::vector<StatusItem> items = {{"~F1~ About", keys::F(1), 1130},
                                     {"~Alt+X~ Exit", keys::Alt('X'), cmQuit}};
    for (auto& k : StandardStatusKeys()) items.push_back(k);
    return std::make_unique<HintStatusLine>(r, std::vector<StatusDef>{{0, 0xFFFF, items}});
  }
  bool Idle() override { return SendToDesktop(evIdle); }
  void HandleEvent(Event& ev) override {
    Application::HandleEvent(ev);
    if (ev.what == evCommand && ev.command >= 1000) {
      log.push_back(ev.command);
      uint16_t c = ev.command;
      ev.Clear();
      if (onCommand) onCommand(c);
    }
  }
};

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    display = std::make_unique<Display>(std::move(b));
    app = std::make_unique<TestApp>(*display);
    app->Init();
  }
  void TearDown() override { ClearHistory(); }
  HeadlessBackend* backend;
  std::unique_ptr<Display> display;
  std::unique_ptr<TestApp> app;
};

// ---- Shell: status line, menus, queued commands --------------------------------------------

TEST_F(KitTest, StatusLineTakesAltXBeforeTheMenuBar) {
  backend->PushKeys("Alt+X");
  backend->PushKeys("Alt+I");  // never read: the loop has ended
  app->Run();
  EXPECT_TRUE(app->log.empty());
  EXPECT_EQ(backend->Pending(), 1u);
}

TEST_F(KitTest, ShortcutKeysIssueTheirItemsCommand) {
  backend->PushKeys("Alt+I F3 Alt+T");
  app->Run();
  EXPECT_EQ(app->log, (std::vector<uint16_t>{1100, 1121, 1110}));
}

TEST_F(KitTest, MenuOpensByAltKeyAndChoosesByArrowsAndHotLetter) {
  std::string statusWhileOpen, menuRow;
  backend->PushKeys("Alt+G Down");
  backend->PushAction([&] { menuRow = backend->Row(3); });
  backend->PushKeys("Enter Alt+S");
  backend->PushAction([&] { statusWhileOpen = backend->Row(24); });
  backend->PushKeys("d");
  app->Run();
  EXPECT_EQ(app->log, (std::vector<uint16_t>{1101, 1111}));
  EXPECT_NE(menuRow.find("Export"), std::string::npos) << menuRow;
  EXPECT_NE(statusWhileOpen.find("Text : CHOSEN.TXT"), std::string::npos) << statusWhileOpen;
}

TEST_F(KitTest, StatusHintFollowsTheHighlightedItemsHelpContext) {
  std::vector<std::string> rows;
  auto grab = [&] { rows.push_back(backend->Row(24)); };
  backend->PushAction(grab);
  backend->PushKeys("Alt+S");
  backend->PushAction(grab);
  backend->PushKeys("Down");
  backend->PushAction(grab);
  backend->PushKeys("Esc");
  backend->PushAction(grab);
  app->Run();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[0].find("F1 About"), std::string::npos);
  EXPECT_NE(rows[0].find("Version 1.00"), std::string::npos);
  EXPECT_NE(rows[1].find("Text : CHOSEN.TXT"), std::string::npos);
  EXPECT_EQ(rows[2].find("Text :"), std::string::npos);
  EXPECT_EQ(rows[3].find("Text :"), std::string::npos);
}

TEST_F(KitTest, MenuOpenedByProgramAfterTheCurrentCommand) {
  // The handler of 1100 asks for the Select menu; it opens only after the
  // handler has returned, and then takes keys as if Alt+S had been pressed.
  std::vector<std::string> order;
  app->onCommand = [&](uint16_t c) {
    order.push_back("cmd " + std::to_string(c));
    if (c == 1100) {
      app->OpenMenu("~S~elect");
      order.push_back("end 1100");
      EXPECT_FALSE(app->menuBar->IsOpen());
    }
  };
  backend->PushKeys("Alt+I");
  backend->PushAction([&] {
    order.push_back(app->menuBar->IsOpen() ? "open " + std::to_string(app->menuBar->OpenMenuIndex())
                                           : "closed");
  });
  backend->PushKeys("Down Enter");
  app->Run();
  EXPECT_EQ(order, (std::vector<std::string>{"cmd 1100", "end 1100", "open 1", "cmd 1111"}));
}

TEST_F(KitTest, QueuedCommandsRunAfterTheCurrentOneInOrder) {
  std::vector<std::string> order;
  app->onCommand = [&](uint16_t c) {
    order.push_back("start " + std::to_string(c));
    if (c == 1120) {
      app->PutEvent(Event::Command(1122));
      app->PutEvent(Event::Command(1123));
    }
    order.push_back("end " + std::to_string(c));
  };
  app->PutEvent(Event::Command(1120));
  app->Run();
  EXPECT_EQ(order, (std::vector<std::string>{"start 1120", "end 1120", "start 1122", "end 1122",
                                             "start 1123", "end 1123"}));
}

// ---- Idle work -----------------------------------------------------------------------------

// A desktop view doing one step of work per idle event while it has work.
class Worker : public View {
 public:
  explicit Worker(int work) : View(Rect(0, 0, 1, 1)), left(work) { eventMask = 0xFFFF; }
  void HandleEvent(Event& ev) override {
    if (ev.what == evIdle && left > 0) {
      --left;
      ++steps;
      ev.Clear();
    }
  }
  int left, steps = 0;
};

TEST_F(KitTest, IdleWorkRunsBackToBackThenTheLoopWaits) {
  Worker* w = app->desktop->Add(std::make_unique<Worker>(100));
  int stepsAtFirstWait = -1;
  backend->onWait = [&] {
    if (stepsAtFirstWait < 0) {
      stepsAtFirstWait = w->steps;
      backend->PushKey(keys::Char('a'));  // input while idle: no work follows it
      w->left = 3;                        // new work after the key
    }
  };
  app->Run();
  EXPECT_EQ(stepsAtFirstWait, 100);
  EXPECT_EQ(w->steps, 103);
  // One wait before the key and one after the second batch; no polling loop.
  EXPECT_EQ(backend->waits, 2);
  EXPECT_EQ(backend->polls, 103 + 2);
}

// ---- Modal dialogs --------------------------------------------------------------------------

struct Probe {
  bool destroyed = false;
};

class RecordDialog : public Dialog {
 public:
  RecordDialog(Probe& p) : Dialog(Rect(0, 0, 40, 12), "Record"), probe_(p) {
    name = Add(std::make_unique<InputLine>(Rect(3, 2, 25, 3), 10));
    list = Add(std::make_unique<ListBox>(Rect(3, 4, 25, 8)));
    Add(std::make_unique<Button>(Rect(27, 2, 37, 4), "O~k~", cmOK, true));
    Add(std::make_unique<Button>(Rect(27, 4, 37, 6), "~C~ancel", cmCancel));
    Add(std::make_unique<Button>(Rect(27, 6, 37, 8), "~Y~es", cmYes));
  }
  ~RecordDialog() override { probe_.destroyed = true; }
  InputLine* name;
  ListBox* list;

 private:
  Probe& probe_;
};

TEST_F(KitTest, DialogRecordIsCopiedBackOnlyOnOk) {
  StringList items({"one", "two", "three", "four"});
  struct Case {
    const char* keys;
    uint16_t result;
    bool copied;
  };
  const Case cases[] = {
      {"\"xy\" Tab Down Down Enter", cmOK, true},  // Enter on the list: default button
      {"\"xy\" Tab Down Esc", cmCancel, false},
      {"\"xy\" Alt+Y", cmYes, false},
      {"\"xy\" Tab Tab Tab Tab Enter", cmYes, false},  // focus order: name, list, OK, Cancel, Yes
      {"\"xy\" Alt+C", cmCancel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Probe probe;
    DataRecord rec{std::string("ab"), ListBoxData{&items, 1}};
    backend->PushKeys(c.keys);
    uint16_t r = app->ExecDialog(std::make_unique<RecordDialog>(probe), &rec);
    EXPECT_EQ(r, c.result);
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(app->desktop->Children().size(), 0u);
    if (c.copied) {
      EXPECT_EQ(rec.Get<std::string>(0), "xy");  // typing replaced the selected text
      EXPECT_EQ(rec.Get<ListBoxData>(1).selection, 3);
    } else {
      EXPECT_EQ(rec.Get<std::string>(0), "ab");
      EXPECT_EQ(rec.Get<ListBoxData>(1).selection, 1);
    }
  }
}

TEST_F(KitTest, PlainHotLetterPressesButtonUnlessTheInputLineTakesIt) {
  Probe probe;
  DataRecord rec{std::string(""), ListBoxData{nullptr, 0}};
  // "c" is typed into the name line; on the list box it presses Cancel.
  backend->PushKeys("c Tab c");
  EXPECT_EQ(app->ExecDialog(std::make_unique<RecordDialog>(probe), &rec), cmCancel);
  Probe probe2;
  backend->PushKeys("c Enter");
  EXPECT_EQ(app->ExecDialog(std::make_unique<RecordDialog>(probe2), &rec), cmOK);
  EXPECT_EQ(rec.Get<std::string>(0), "c");
}

TEST_F(KitTest, DialogIsCentredOnTheDesktopAndDrawnWithItsTitle) {
  Probe probe;
  std::string top;
  backend->PushAction([&] { top = backend->Row(1 + (23 - 12) / 2); });
  backend->PushKeys("Esc");
  app->ExecDialog(std::make_unique<RecordDialog>(probe));
  int left = (80 - 40) / 2;
  ASSERT_EQ(top.size(), 80u);
  EXPECT_EQ(static_cast<uint8_t>(top[left]), 0xC9);
  EXPECT_NE(top.find(" Record "), std::string::npos);
}

TEST_F(KitTest, InputLineKeepsItsMaximumLength) {
  auto d = std::make_unique<Dialog>(Rect(0, 0, 40, 8), "Limit");
  InputLine* line = d->Add(std::make_unique<InputLine>(Rect(2, 2, 10, 3), 5));
  line->SetText("1234567");
  EXPECT_EQ(line->Text(), "12345");
  Dialog* raw = d.get();
  std::string seen;
  backend->PushKeys("Ctrl+Y \"abcdefgh\" Home Del Left \"Z\"");
  backend->PushAction([&] { seen = line->Text(); });
  backend->PushKeys("End Back \"Q\" \"R\"");
  backend->PushAction([&] {
    seen += "|" + line->Text();
    raw->EndModal(cmOK);
  });
  app->ExecView(std::move(d));
  EXPECT_EQ(seen, "Zbcde|ZbcdQ");
}

// A line of 12 cells shows 10 characters between its arrows. Home shows the
// first ones, and the cursor stays on the line at both ends: a text exactly
// as long as the line shows whole with the cursor in the arrow's cell.
TEST_F(KitTest, InputLineShowsItsStartAtHomeAndTheCursorAtBothEnds) {
  struct Case {
    const char* text;
    const char* keys;
    const char* shown;  // the line's 12 cells; < and > for the arrows
    int cursor;         // cell of the cursor
  };
  const Case cases[] = {
      {"abcdefghij", "End", " abcdefghij ", 11},
      {"abcdefghij", "Home", " abcdefghij ", 1},
      {"abcdefghijk", "End", "<bcdefghijk ", 11},
      {"abcdefghijkl", "End", "<cdefghijkl ", 11},
      {"abcdefghijkl", "Home", " abcdefghij>", 1},
      {"abcdefghijkl", "Home Right", " abcdefghij>", 2},
      {"abcdefghijkl", "End Left", "<cdefghijkl ", 10},
  };
  // One dialog for all: the scripted input ends when the script runs out.
  auto d = std::make_unique<Dialog>(Rect(0, 0, 40, 8), "Scroll");
  InputLine* line = d->Add(std::make_unique<InputLine>(Rect(2, 2, 14, 3), 12));
  Dialog* raw = d.get();
  std::vector<std::string> shown(std::size(cases));
  std::vector<int> cursor(std::size(cases), -1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    backend->PushAction([&, i] { line->SetText(cases[i].text); });
    backend->PushKeys(cases[i].keys);
    backend->PushAction([&, i] {
      const Point at = line->ToScreen({0, 0});
      shown[i] = backend->Row(at.y).substr(at.x, 12);
      for (char& ch : shown[i]) {
        if (static_cast<uint8_t>(ch) == 0x11) ch = '<';
        if (static_cast<uint8_t>(ch) == 0x10) ch = '>';
      }
      if (backend->CursorVisible() && backend->Cursor().y == at.y)
        cursor[i] = backend->Cursor().x - at.x;
    });
  }
  backend->PushAction([&] { raw->EndModal(cmOK); });
  app->ExecView(std::move(d));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shown[i], cases[i].shown) << cases[i].text << " / " << cases[i].keys;
    EXPECT_EQ(cursor[i], cases[i].cursor) << cases[i].text << " / " << cases[i].keys;
  }
}

TEST_F(KitTest, ListBoxRangeAndFocusStayInBounds) {
  StringList items({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  ListBox box(Rect(0, 0, 10, 4));
  box.NewList(&items);
  EXPECT_EQ(box.Range(), 10);
  box.FocusItem(99);
  EXPECT_EQ(box.Focused(), 9);
  EXPECT_EQ(box.TopItem(), 6);  // the focused entry is visible
  box.SetRange(5);              // an entry was removed under the focus
  EXPECT_EQ(box.Focused(), 4);
  EXPECT_LE(box.TopItem(), 4);
  box.FocusItem(-3);
  EXPECT_EQ(box.Focused(), 0);
  box.SetRange(0);
  EXPECT_EQ(box.Focused(), -1);
  box.SetRange(1);
  EXPECT_EQ(box.Focused(), 0);
}

TEST_F(KitTest, ListBoxKeysClickAndDoubleClick) {
  StringList items({"alpha", "beta", "gamma", "delta", "epsilon", "zeta"});
  auto d = std::make_unique<Dialog>(Rect(0, 0, 30, 10), "Pick");
  ScrollBar* sb = d->Add(std::make_unique<ScrollBar>(Rect(20, 2, 21, 6)));
  ListBox* box = d->Add(std::make_unique<ListBox>(Rect(2, 2, 20, 6), sb));
  box->doubleClickCommand = cmOK;
  box->NewList(&items);
  d->Add(std::make_unique<Button>(Rect(22, 2, 28, 4), "O~K~", cmOK, true));
  DataRecord rec{ListBoxData{&items, 0}};
  // Dialog at (0,0,30,10) is centred on the 80x23 desktop: origin (25, 1+6).
  Point origin{25, 7};
  std::vector<int> seen;
  backend->PushKeys("Ctrl+PgDn");
  backend->PushAction([&] {
    seen.push_back(box->Focused());
    seen.push_back(sb->Value());
  });
  backend->PushKeys("PgUp Up");
  backend->PushAction([&] { seen.push_back(box->Focused()); });
  backend->PushClick({origin.x + 5, origin.y + 2 + 1}, false);  // second visible row
  backend->PushAction([&] { seen.push_back(box->Focused()); });
  backend->PushClick({origin.x + 5, origin.y + 2 + 2}, true);  // double click on the third
  uint16_t r = app->ExecDialog(std::move(d), &rec);
  EXPECT_EQ(r, cmOK);
  // PgUp moves one page less one entry (3 of 4 rows); the clicks hit the
  // second and third visible rows below the first visible entry 1.
  EXPECT_EQ(seen, (std::vector<int>{5, 5, 1, 2}));
  EXPECT_EQ(rec.Get<ListBoxData>(0).selection, 3);
}

// A run that advances on idle events and asks before it stops, the way a
// conversion does.
class StepDialog : public Dialog {
 public:
  StepDialog(int total, int pauseAt)
      : Dialog(Rect(0, 0, 30, 9), "Importer"), total_(total), pauseAt_(pauseAt) {
    eventMask = 0xFFFF;
    Add(std::make_unique<Button>(Rect(8, 6, 22, 8), "~C~ancel", cmCancel, true));
  }
  void HandleEvent(Event& ev) override {
    if (ev.what == evCommand && ev.command == cmCancel) {
      auto box = std::make_unique<Dialog>(Rect(0, 0, 40, 8), "Abort Process?");
      box->Add(std::make_unique<Button>(Rect(8, 5, 20, 7), "~Y~es", cmYes));
      box->Add(std::make_unique<Button>(Rect(22, 5, 34, 7), "~N~o", cmNo));
      boxOpen = true;
      uint16_t answer = App()->ExecDialog(std::move(box));
      boxOpen = false;
      if (answer != cmYes) ev.Clear();
    }
    Dialog::HandleEvent(ev);
    if (ev.what == evIdle && !done && steps < pauseAt_) {
      ev.Clear();
      if (boxOpen) ++stepsUnderBox;
      if (++steps == total_) {
        done = true;
        EndModal(cmOK);
      }
    }
  }
  bool boxOpen = false, done = false;
  int steps = 0, stepsUnderBox = 0;

 private:
  int total_, pauseAt_;
};

TEST_F(KitTest, IdleReachesADialogUnderAnOpenModalBox) {
  struct Case {
    const char* answer;
    int total, pauseAt;
    uint16_t result;
    int steps;
  };
  const Case cases[] = {
      {"n", 200, 1000, cmOK, 200},      // finished while asked: No closes it as completed
      {"y", 200, 1000, cmCancel, 200},  // Yes cancels even then
      {"y", 1000, 50, cmCancel, 50},    // stopped while asked: Yes cancels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    backend->onWait = nullptr;
    backend->PushKeys("Esc");
    auto d = std::make_unique<StepDialog>(c.total, c.pauseAt);
    StepDialog* raw = d.get();
    int stepsUnderBox = -1;
    bool answered = false;
    backend->onWait = [&] {
      if (answered) return;
      answered = true;
      stepsUnderBox = raw->stepsUnderBox;
      backend->PushKeys(c.answer);
    };
    EXPECT_EQ(app->ExecDialog(std::move(d)), c.result);
    EXPECT_EQ(stepsUnderBox, c.steps);
    EXPECT_FALSE(display->InputClosed());
  }
}

TEST_F(KitTest, ParamTextFormatsTheCallersVariablesWhenDrawn) {
  int32_t record = 0;
  std::string name = "Exporter";
  ParamText t(Rect(0, 0, 25, 2),
              "\x03"
              "Converting\n\x03Record #%d %-4s|%3d%%",
              {&record, &name, int64_t{7}});
  record = 41;
  EXPECT_EQ(t.GetText(),
            "\x03"
            "Converting\n\x03Record #41 Exporter|  7%");
}

TEST_F(KitTest, SuspendGivesTheTerminalBackAndRedrawsAll) {
  app->Redraw();
  {
    SuspendedScreen s(*display);
    EXPECT_EQ(backend->suspends(), 1);
  }
  EXPECT_EQ(backend->resumes(), 1);
  EXPECT_EQ(backend->lastCellsSent, 80 * 25);
}

TEST_F(KitTest, OnlyChangedCellsAreSent) {
  app->Redraw();
  app->Redraw();
  EXPECT_EQ(backend->lastCellsSent, 0);
  backend->PushKeys("Alt+G Esc");
  app->Run();
  EXPECT_GT(backend->presents, 2);
}

TEST_F(KitTest, ResizeMovesTheStatusLineToTheNewBottom) {
  backend->PushResize(100, 30);
  std::string bottom;
  backend->PushAction([&] { bottom = backend->Row(29); });
  app->Run();
  EXPECT_NE(bottom.find("F1 About"), std::string::npos);
  EXPECT_EQ(app->desktop->Bounds(), Rect(0, 1, 100, 29));
}

TEST_F(KitTest, PaletteDecidesTheAttributes) {
  app->Redraw();
  const Palette& p = app->GetPalette();
  EXPECT_EQ(backend->AttrAt(40, 10), p[pal::kDesktop]);
  EXPECT_EQ(backend->AttrAt(0, 0), p[pal::kMenuNormal]);
  EXPECT_EQ(backend->AttrAt(1, 0), p[pal::kMenuShortcut]);
  EXPECT_EQ(backend->AttrAt(1, 24), p[pal::kStatusShortcut]);  // the "F1" of "~F1~ About"
}

// ---- File dialog -----------------------------------------------------------------------------

class FileDialogTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    std::filesystem::create_directories(dir / "sub");
    for (const char* n : {"a.fmt", "b.txt", "c.fmt"}) std::ofstream(dir / n) << "x";
    std::ofstream(dir / "sub" / "d.fmt") << "x";
  }
  testsupport::TempDir tmp_;
  std::filesystem::path dir = tmp_.Path();
};

TEST_F(FileDialogTest, ListsThroughTheFileTestAndChangesDirectory) {
  FileDialog::Options o;
  o.title = "Select Format File";
  o.inputLabel = "Format File~n~ame";
  o.historyId = 1;
  o.directory = dir.string();
  std::vector<std::string> tested;
  o.fileTest = [&](const std::string& path) {
    tested.push_back(std::filesystem::path(path).filename().string());
    return path.size() > 4 && path.substr(path.size() - 4) == ".fmt";
  };
  std::vector<std::string> first, second;
  FileDialog* fd = nullptr;
  std::string screenTitle;
  backend->PushAction([&] {
    fd = dynamic_cast<FileDialog*>(app->desktop->Current());
    first = fd->ListedNames();
    screenTitle = backend->Text();
  });
  backend->PushKeys("\"sub\" Enter");
  backend->PushAction([&] { second = fd->ListedNames(); });
  backend->PushKeys("\"d.fmt\" Enter");
  std::string name;
  uint16_t r = RunFileDialog(*app, o, name);
  EXPECT_EQ(r, cmOK);
  EXPECT_EQ(first, (std::vector<std::string>{"a.fmt", "c.fmt", "../", "sub/"}));
  EXPECT_EQ(second, (std::vector<std::string>{"d.fmt", "../"}));
  EXPECT_EQ(name, (dir / "sub" / "d.fmt").string());
  EXPECT_NE(screenTitle.find("Select Format File"), std::string::npos);
  EXPECT_NE(screenTitle.find("Format File"), std::string::npos);
  EXPECT_EQ(HistoryOf(1), std::vector<std::string>{"d.fmt"});
  EXPECT_NE(std::find(tested.begin(), tested.end(), "b.txt"), tested.end());
}

TEST_F(FileDialogTest, CancelKeepsTheNameAndAWildcardFilters) {
  FileDialog::Options o;
  o.directory = dir.string();
  std::vector<std::string> listed;
  backend->PushKeys("\"*.txt\" Enter");
  backend->PushAction(
      [&] { listed = dynamic_cast<FileDialog*>(app->desktop->Current())->ListedNames(); });
  backend->PushKeys("Esc");
  std::string name = "keep.me";
  EXPECT_EQ(RunFileDialog(*app, o, name), cmCancel);
  EXPECT_EQ(name, "keep.me");
  EXPECT_EQ(listed, (std::vector<std::string>{"b.txt", "../", "sub/"}));
}

TEST_F(FileDialogTest, FocusingAFileInTheListFillsTheNameAndHistoryOffersOldNames) {
  AddHistory(1, (dir / "c.fmt").string());
  FileDialog::Options o;
  o.directory = dir.string();
  o.historyId = 1;
  backend->PushKeys("Tab Down");  // list: a.fmt, b.txt, ... focus b.txt
  std::string afterList;
  backend->PushAction(
      [&] { afterList = dynamic_cast<FileDialog*>(app->desktop->Current())->NameLine()->Text(); });
  backend->PushKeys("Shift+Tab Down");  // history list: pick its entry
  std::string popup;
  backend->PushAction([&] { popup = backend->Text(); });
  backend->PushKeys("Enter");
  backend->PushAction([&] {
    afterList += "|" + dynamic_cast<FileDialog*>(app->desktop->Current())->NameLine()->Text();
  });
  backend->PushKeys("Enter");
  std::string name;
  EXPECT_EQ(RunFileDialog(*app, o, name), cmOK);
  EXPECT_EQ(afterList, "b.txt|" + (dir / "c.fmt").string()) << popup;
  EXPECT_EQ(name, (dir / "c.fmt").string());
}

TEST_F(FileDialogTest, TypedNamesPassThroughTheHostPathHook) {
  FileDialog::Options o;
  o.directory = "/";
  std::string root = dir.string();
  o.toHostPath = [&](const std::string& typed) {
    return typed.rfind("C:\\", 0) == 0 ? root + "/" + typed.substr(3) : typed;
  };
  backend->PushKeys("\"C:\\b.txt\" Enter");
  std::string name;
  EXPECT_EQ(RunFileDialog(*app, o, name), cmOK);
  EXPECT_EQ(name, (dir / "b.txt").string());
}

TEST(OpenBackendTest, WithoutATerminalTheRunIsHeadless) {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) GTEST_SKIP() << "running on a terminal";
  auto b = OpenBackend();
  EXPECT_NE(dynamic_cast<HeadlessBackend*>(b.get()), nullptr);
}

TEST(WildcardTest, MatchesAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {{"*.*", "README", true},       {"*.TXT", "a.txt", true},
                        {"*.txt", "a.txt.bak", false}, {"A?C.*", "abc.d", true},
                        {"A?C.*", "abc", true},        {"*.fmt", "x.fm", false}};
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace platform::textui
