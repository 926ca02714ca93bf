// Speed of the windowing kit: a full 80 x 25 redraw with the changed cells
// sent to a terminal (ncurses writing to /dev/null), and one million idle
// events through the desktop. Prints both figures.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/textui/application.h"
#include "platform/textui/controls.h"
#include "platform/textui/terminal_backend.h"

namespace tu = platform::textui;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

class BenchApp : public tu::Application {
 public:
  using Application::Application;
  std::unique_ptr<tu::MenuBar> CreateMenuBar(const tu::Rect& r) override {
    return std::make_unique<tu::MenuBar>(
        r, std::vector<tu::Menu>{{"~G~o!", {{"~I~mport", "Alt+I", 0, 1100, 1100}}},
                                 {"~S~elect", {{"~T~ext", "Alt+T", 0, 1110, 1110}}},
                                 {"~F~ormat", {{"~N~ew", "F7", 0, 1120, 1120}}}});
  }
  // Passes the idle event on to the desktop, which is how the event loop in the second part of
  // main reaches the Stepper.
  bool Idle() override { return SendToDesktop(tu::evIdle); }
};

// A dialog that takes one idle event per step, as a conversion does.
class Stepper : public tu::Dialog {
 public:
  explicit Stepper(const tu::Rect& r) : Dialog(r, "Importer") {
    eventMask = 0xFFFF;
    options &= ~tu::ofCentered;
    // The parameter is the address of steps, so the text follows the counter without being set
    // again. The literal is split after \x03 because the C of Converting is a hexadecimal digit
    // and would be read as part of the escape; the R of Record is not, so that line needs no
    // split.
    text = Add(std::make_unique<tu::ParamText>(tu::Rect(3, 2, 27, 4),
                                               "\x03"
                                               "Converting\n\x03Record #%d",
                                               std::vector<tu::ParamText::Param>{&steps}));
    Add(std::make_unique<tu::Button>(tu::Rect(8, 5, 22, 7), "~C~ancel", tu::cmCancel, true));
  }
  // The base class sees the event first. A step is counted only while left is above 0, and the
  // event is then cleared to mark it as taken; after that, idle events pass through uncounted.
  void HandleEvent(tu::Event& ev) override {
    Dialog::HandleEvent(ev);
    if (ev.what == tu::evIdle && left > 0) {
      --left;
      ++steps;
      ev.Clear();
    }
  }
  tu::ParamText* text;
  int32_t steps = 0;
  // Starts at 0, so idle events count for nothing until main sets a number.
  long left = 0;
};

// Builds the same two overlapping dialogs for both parts of main. The desktop takes ownership of
// them, so the pointers handed back in stepper and list are only borrowed.
void Populate(BenchApp& app, tu::StringList& items, Stepper*& stepper, tu::ListBox*& list) {
  auto d = std::make_unique<tu::Dialog>(tu::Rect(10, 2, 70, 19), "Edit Format");
  d->options &= ~tu::ofCentered;
  d->Add(std::make_unique<tu::InputLine>(tu::Rect(3, 2, 44, 3), 40))->SetText("New Format");
  // The scroll bar has to exist before the list box, whose constructor takes a pointer to it.
  auto* sb = d->Add(std::make_unique<tu::ScrollBar>(tu::Rect(43, 4, 44, 15)));
  list = d->Add(std::make_unique<tu::ListBox>(tu::Rect(3, 4, 43, 15), sb));
  list->NewList(&items);
  const char* names[] = {"O~k~", "~C~ancel", "~A~ppend", "~I~nsert", "~R~emove", "~U~p", "~D~own"};
  // The buttons start on every second row from 2 to 14 and carry the commands 1140 to 1146; only
  // the first has its last argument true.
  for (int i = 0; i < 7; ++i)
    d->Add(std::make_unique<tu::Button>(tu::Rect(45, 2 + 2 * i, 57, 4 + 2 * i), names[i], 1140 + i,
                                        i == 0));
  app.desktop->Add(std::move(d));
  stepper = app.desktop->Add(std::make_unique<Stepper>(tu::Rect(25, 8, 55, 17)));
}

}  // namespace

int main() {
  tu::StringList items;
  // The 60 entries match the modulus used when the redraw loop moves the focus.
  for (int i = 0; i < 60; ++i) items.items.push_back("Field " + std::to_string(i));

  // 1. Redraw and send to a terminal writing to /dev/null.
  {
    FILE* out = std::fopen("/dev/null", "w");
    FILE* in = std::fopen("/dev/null", "r");
    tu::TerminalBackend::Options o;
    o.in = in;
    o.out = out;
    // A fixed terminal type keeps the figure independent of the TERM setting of the shell that
    // starts the benchmark.
    o.term = "xterm-256color";
    o.mouse = false;
    o.mode = tu::ScreenMode::kColor;
    auto backend = tu::TerminalBackend::Open(o);
    if (!backend) {
      std::printf("terminal backend could not start (no terminfo for xterm-256color?)\n");
      return 1;
    }
    tu::Display display(std::move(backend));
    BenchApp app(display);
    app.Init();
    Stepper* stepper;
    tu::ListBox* list;
    Populate(app, items, stepper, list);
    // The first frame is drawn before the clock starts, so the loop measures only the changes from
    // one frame to the next.
    app.Redraw();
    const int frames = 5000;
    long sent = 0;
    auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
      list->FocusItem(f % 60);  // the focus bar and scroll thumb move
      stepper->steps = f;       // the counter changes
      app.Redraw();
      // Redraw has already sent the frame, so presenting the same screen again should send no
      // cells; the sum is checked after the loops. This second comparison is inside the timed
      // section and counts towards the time per frame.
      sent += display.GetBackend().Present(display.GetScreen(), {0, 0}, false);  // 0: nothing left
    }
    auto t1 = Clock::now();
    // Every cell changes: the desktop pattern and all windows swap colours.
    int allFrames = 1000;
    auto t2 = Clock::now();
    for (int f = 0; f < allFrames; ++f) {
      app.desktop->pattern = (f & 1) ? 0xB0 : 0xB1;
      // The XOR hides and shows the desktop's first child in turn. As the number of frames is
      // even, the child ends in the state it started in.
      app.desktop->Children()[0]->state ^= tu::sfVisible;
      app.Redraw();
    }
    auto t3 = Clock::now();
    std::printf(
        "full 80x25 redraw + changed cells sent (few cells change): %.2f us/frame (%d frames)\n",
        Seconds(t0, t1) * 1e6 / frames, frames);
    std::printf(
        "full 80x25 redraw + changed cells sent (most cells change): %.2f us/frame (%d frames)\n",
        Seconds(t2, t3) * 1e6 / allFrames, allFrames);
    if (sent != 0) std::printf("unexpected: %ld cells sent twice\n", sent);
    std::fclose(in);
    std::fclose(out);
  }

  // 2. One million idle events through the desktop, no drawing.
  {
    auto hb = std::make_unique<tu::HeadlessBackend>();
    tu::Display display(std::move(hb));
    BenchApp app(display);
    app.Init();
    Stepper* stepper;
    tu::ListBox* list;
    Populate(app, items, stepper, list);
    const long n = 1000000;
    // One step is allowed for each event sent below, so the printed count shows whether all of
    // them arrived.
    stepper->left = n;
    auto t0 = Clock::now();
    // Sending straight to the desktop leaves out the input poll, so this figure is the cost of
    // dispatch alone.
    for (long i = 0; i < n; ++i) app.SendToDesktop(tu::evIdle);
    auto t1 = Clock::now();
    std::printf("1,000,000 idle events through the desktop: %.3f s (steps %d)\n", Seconds(t0, t1),
                stepper->steps);
    // The same through the event loop: input polled before each idle step.
    stepper->left = n;
    // Both counters are set anew: the first loop used up the allowance, and the printed steps
    // should belong to this loop alone.
    stepper->steps = 0;
    display.dirty = false;
    tu::Event ev;
    auto t2 = Clock::now();
    for (long i = 0; i < n; ++i) app.GetEvent(ev);
    auto t3 = Clock::now();
    std::printf(
        "1,000,000 idle steps through the event loop (input polled each time): %.3f s (steps %d)\n",
        Seconds(t2, t3), stepper->steps);
  }
  return 0;
}
