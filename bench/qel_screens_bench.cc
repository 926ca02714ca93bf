// The conversion dialog's own speed: a run between endpoints that do
// nothing, stepped by the application's idle events, with the counter live,
// on the headless screen and on the terminal backend over a pseudo-terminal. Prints the field steps
// per second against the 5 million required, and the longest time the loop went without looking at
// input (a key press waits at most that long).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/null_endpoint.h"
#include "exchange/endpoint.h"
#include "platform/textui/display.h"
#include "platform/textui/terminal_backend.h"
#include "qel/app.h"
#include "qel/conversion_run.h"
#include "qel/terminal_screens.h"

namespace {

namespace tu = platform::textui;
using Clock = std::chrono::steady_clock;

using bench::NullEndpoint;

// A backend that times the gaps between the reads of the one it wraps.
class TimedBackend : public tu::Backend {
 public:
  explicit TimedBackend(std::unique_ptr<tu::Backend> inner) : inner_(std::move(inner)) {}
  int Width() const override { return inner_->Width(); }
  int Height() const override { return inner_->Height(); }
  tu::ScreenMode Mode() const override { return inner_->Mode(); }
  int Present(const tu::Screen& screen, tu::Point cursor, bool cursorVisible) override {
    ++presents;
    return inner_->Present(screen, cursor, cursorVisible);
  }
  bool Read(tu::Event& ev, int timeoutMs) override {
    const Clock::time_point now = Clock::now();
    if (reads > 0) longestGap = std::max(longestGap, now - last);
    last = now;
    ++reads;
    return inner_->Read(ev, timeoutMs);
  }
  bool InputClosed() const override { return inner_->InputClosed(); }

  Clock::time_point last;
  Clock::duration longestGap{};
  long reads = 0;
  int presents = 0;

 private:
  std::unique_ptr<tu::Backend> inner_;
};

// A pseudo-terminal whose other side is read away as fast as the program
// writes, so that the terminal backend sends its output as on a real one.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    in_ = std::fopen(ptsname(master_), "r");
    out_ = std::fopen(ptsname(master_), "w");
    if (!in_ || !out_) return;
    drain_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        struct pollfd p {
          master_, POLLIN, 0
        };
        if (poll(&p, 1, 20) > 0 && read(master_, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~PseudoTerminal() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (master_ >= 0) close(master_);
  }
  std::unique_ptr<tu::Backend> Open() {
    if (!in_ || !out_) return nullptr;
    tu::TerminalBackend::Options options;
    options.in = in_;
    options.out = out_;
    options.term = "xterm-256color";
    options.mouse = false;
    return tu::TerminalBackend::Open(options);
  }

 private:
  int master_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

struct Figures {
  uint64_t steps = 0;
  double seconds = 0;
  double longestGapMs = 0;
  long reads = 0;
  int presents = 0;
  bool completed = false;
};

// burst 0 keeps the application's own burst length.
Figures Measure(std::unique_ptr<tu::Backend> screen, int64_t records, int fields, uint32_t burst) {
  Figures f;
  if (!screen) return f;
  auto owned = std::make_unique<TimedBackend>(std::move(screen));
  TimedBackend* backend = owned.get();
  tu::Display display(std::move(owned));
  qel::ExchangerApp app(display, qel::PaletteOverride("/nonexistent/QEL.PAL"));
  app.Init();
  if (burst > 0) app.idleBurstEvents = burst;
  qel::TerminalScreens screens(app);

  qel::FormatFieldList format;
  for (int i = 0; i < fields; ++i) format.push_back(static_cast<uint16_t>(i + 1));
  NullEndpoint source(records), target(0);
  qel::ConversionRun run(&source, &target, &format);
  if (!run.Start()) return f;
  const Clock::time_point start = Clock::now();
  f.completed = screens.RunConversion(run, "Importer");
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.steps = app.idleEventsTaken;
  f.longestGapMs = std::chrono::duration<double, std::milli>(backend->longestGap).count();
  f.reads = backend->reads;
  f.presents = backend->presents;
  return f;
}

void Print(const char* what, const Figures& f) {
  if (f.steps == 0) {
    std::printf("%s: could not be measured\n", what);
    return;
  }
  const double rate = f.steps / f.seconds;
  std::printf(
      "%s: %llu steps in %.3f s = %.1f million steps/s (%.1f x the 5 million required); "
      "input looked at %ld times, at most %.2f ms apart; %d screen updates; %s\n",
      what, static_cast<unsigned long long>(f.steps), f.seconds, rate / 1e6, rate / 5e6, f.reads,
      f.longestGapMs, f.presents, f.completed ? "completed" : "NOT completed");
}

}  // namespace

int main() {
  constexpr int kFields = 20;
  constexpr int64_t kRecords = 2'000'000;
  Print("conversion dialog, headless screen, idle bursts",
        Measure(std::make_unique<tu::HeadlessBackend>(), kRecords, kFields, 0));
  {
    PseudoTerminal terminal;
    Print("conversion dialog, terminal screen (pseudo-terminal), idle bursts",
          Measure(terminal.Open(), kRecords, kFields, 0));
  }
  {
    PseudoTerminal terminal;
    Print("conversion dialog, terminal screen, input looked at after every idle event",
          Measure(terminal.Open(), kRecords / 10, kFields, 1));
  }
  return 0;
}
