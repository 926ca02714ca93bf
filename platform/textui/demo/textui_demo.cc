// A small program on the windowing kit: a menu bar, a status line with
// hints, a dialog with an input line and a list box, a message box, a run
// that advances on idle events with an abort question, and console output
// with the screen suspended. The real-terminal test drives it.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/textui/application.h"
#include "platform/textui/controls.h"
#include "platform/textui/file_dialog.h"

namespace tu = platform::textui;

namespace {

constexpr uint16_t cmGreet = 1000, cmOpen = 1001, cmCount = 1002, cmConsole = 1003, cmAbout = 1004;

class DemoStatus : public tu::StatusLine {
 public:
  DemoStatus(const tu::Rect& r, std::vector<tu::StatusDef> d, const std::string& greeting)
      : StatusLine(r, std::move(d)), greeting_(greeting) {}
  std::string Hint(uint16_t ctx) const override {
    if (ctx == cmGreet) return greeting_.empty() ? "Ask for a name" : "Last : " + greeting_;
    if (ctx == cmOpen) return "Choose a file";
    if (ctx == cmCount) return "Count on idle events";
    return "Kit demo - Version 1.00";
  }

 private:
  const std::string& greeting_;
};

// A box of text lines with one OK button, centred on the desktop.
uint16_t MessageBox(tu::Application& app, const std::string& title, const std::string& text,
                    bool yesNo = false) {
  int lines = 1, longest = 0, cur = 0;
  for (char c : text) {
    if (c == '\r') {
      ++lines;
      cur = 0;
    } else {
      longest = std::max(longest, ++cur);
    }
  }
  int w = std::max(longest + 6, yesNo ? 32 : 20), h = lines + 7;
  auto d = std::make_unique<tu::Dialog>(tu::Rect(0, 0, w, h), title);
  d->Add(std::make_unique<tu::StaticText>(tu::Rect(3, 2, w - 2, h - 3), text));
  if (yesNo) {
    d->Add(std::make_unique<tu::Button>(tu::Rect(w / 2 - 13, h - 3, w / 2 - 1, h - 1), "~Y~es",
                                        tu::cmYes, true));
    d->Add(std::make_unique<tu::Button>(tu::Rect(w / 2 + 1, h - 3, w / 2 + 13, h - 1), "~N~o",
                                        tu::cmNo));
  } else {
    d->Add(std::make_unique<tu::Button>(tu::Rect((w - 12) / 2, h - 3, (w - 12) / 2 + 12, h - 1),
                                        "O~k~", tu::cmOK, true));
  }
  return app.ExecDialog(std::move(d));
}

// Counts to a limit, one step per idle event, redrawing at most every 256 steps.
class CountDialog : public tu::Dialog {
 public:
  CountDialog() : Dialog(tu::Rect(0, 0, 30, 9), "Counter") {
    eventMask = 0xFFFF;
    counter_ = Add(std::make_unique<tu::ParamText>(tu::Rect(3, 2, 27, 5),
                                                   "\x03"
                                                   "Counting\n\x03"
                                                   "Step #%d",
                                                   std::vector<tu::ParamText::Param>{&steps_}));
    Add(std::make_unique<tu::Button>(tu::Rect(8, 6, 22, 8), "~C~ancel", tu::cmCancel, true));
  }
  void HandleEvent(tu::Event& ev) override {
    if (ev.what == tu::evCommand && ev.command == tu::cmCancel) {
      if (MessageBox(*App(), "Abort Process?",
                     "\x03"
                     "Do you wish to abort this process?",
                     true) != tu::cmYes)
        ev.Clear();
    }
    Dialog::HandleEvent(ev);
    if (ev.what == tu::evIdle && !done_) {
      ev.Clear();
      if ((++steps_ & 0xFF) == 0) counter_->DrawView();
      if (steps_ >= 2000000) {
        done_ = true;
        counter_->DrawView();
        EndModal(tu::cmOK);
      }
    }
  }

 private:
  tu::ParamText* counter_;
  int32_t steps_ = 0;
  bool done_ = false;
};

class DemoApp : public tu::Application {
 public:
  using Application::Application;

  std::unique_ptr<tu::MenuBar> CreateMenuBar(const tu::Rect& r) override {
    using tu::MenuItem;
    return std::make_unique<tu::MenuBar>(
        r, std::vector<tu::Menu>{
               {"~F~ile",
                {{"~O~pen...", "F3", tu::keys::F(3), cmOpen, cmOpen},
                 {"~C~onsole", "", 0, cmConsole, cmConsole},
                 MenuItem::Separator(),
                 {"E~x~it", "Alt+X", tu::keys::Alt('X'), tu::cmQuit, 0}}},
               {"~E~dit",
                {{"~G~reeting...", "F2", tu::keys::F(2), cmGreet, cmGreet},
                 {"~C~ount", "F4", tu::keys::F(4), cmCount, cmCount}}},
           });
  }
  std::unique_ptr<tu::StatusLine> CreateStatusLine(const tu::Rect& r) override {
    std::vector<tu::StatusItem> items = {{"~F1~ About", tu::keys::F(1), cmAbout},
                                         {"~Alt+X~ Exit", tu::keys::Alt('X'), tu::cmQuit},
                                         {"", tu::keys::Ctrl('S'), cmAbout},
                                         {"", tu::keys::AltF(2), cmAbout}};
    for (auto& k : tu::StandardStatusKeys()) items.push_back(k);
    return std::make_unique<DemoStatus>(r, std::vector<tu::StatusDef>{{0, 0xFFFF, items}},
                                        greeting_);
  }
  bool Idle() override { return SendToDesktop(tu::evIdle); }

  void HandleEvent(tu::Event& ev) override {
    Application::HandleEvent(ev);
    if (ev.what != tu::evCommand) return;
    switch (ev.command) {
      case cmGreet:
        Greet();
        break;
      case cmOpen: {
        tu::FileDialog::Options o;
        o.title = "Select Text File";
        o.inputLabel = "Text File~n~ame";
        o.historyId = 1;
        if (tu::RunFileDialog(*this, o, file_) == tu::cmOK)
          MessageBox(*this, "",
                     "\x03"
                     "Chosen:\r\x03" +
                         file_);
        OpenMenu("~F~ile");
        break;
      }
      case cmCount: {
        uint16_t r = ExecDialog(std::make_unique<CountDialog>());
        MessageBox(*this, "",
                   r == tu::cmOK ? "\x03"
                                   "Count Completed!"
                                 : "\x03"
                                   "Count Canceled!");
        break;
      }
      case cmConsole: {
        tu::SuspendedScreen s(GetDisplay());
        std::printf("Console output while the screen is suspended.\nPress Enter...\n");
        std::fflush(stdout);
        int c;
        while ((c = std::getchar()) != '\n' && c != '\r' && c != EOF) {
        }
        break;
      }
      case cmAbout:
        MessageBox(*this, "About",
                   "\x03"
                   "Kit demo\r\x03"
                   "Version 1.00");
        break;
      default:
        return;
    }
    ev.Clear();
  }

 private:
  void Greet() {
    tu::StringList colours({"Red", "Green", "Blue", "Cyan"});
    auto d = std::make_unique<tu::Dialog>(tu::Rect(0, 0, 44, 14), "Greeting");
    auto* name = d->Add(std::make_unique<tu::InputLine>(tu::Rect(3, 3, 27, 4), 20));
    d->Add(std::make_unique<tu::Label>(tu::Rect(2, 2, 10, 3), "~N~ame", name));
    auto* sb = d->Add(std::make_unique<tu::ScrollBar>(tu::Rect(27, 6, 28, 11)));
    auto* list = d->Add(std::make_unique<tu::ListBox>(tu::Rect(3, 6, 27, 11), sb));
    list->doubleClickCommand = tu::cmOK;
    d->Add(std::make_unique<tu::Label>(tu::Rect(2, 5, 12, 6), "~C~olour", list));
    d->Add(std::make_unique<tu::Button>(tu::Rect(30, 3, 42, 5), "O~k~", tu::cmOK, true));
    d->Add(std::make_unique<tu::Button>(tu::Rect(30, 6, 42, 8), "Cancel", tu::cmCancel));
    tu::DataRecord rec{std::string("World"), tu::ListBoxData{&colours, 0}};
    if (ExecDialog(std::move(d), &rec) != tu::cmOK) return;
    const std::string& who = rec.Get<std::string>(0);
    int colour = rec.Get<tu::ListBoxData>(1).selection;
    greeting_ = "Hello, " + who + " (" + colours.items[colour] + ")";
    MessageBox(*this, "", "\x03" + greeting_ + "!");
  }
  std::string greeting_, file_;
};

}  // namespace

int main() {
  tu::Display display(tu::OpenBackend());
  DemoApp app(display);
  app.Init();
  app.Run();
  return 0;
}
