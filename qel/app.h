// The exchanger's application object on the windowing kit: the menu bar, the
// status line with its hints, the idle hook that drives a conversion run,
// and the colour palette a practice may replace with "QEL.PAL".
//
// The commands themselves belong to the shell; the application hands every
// command to the handler it is given and clears what the handler took.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/textui/application.h"
#include "qel/palette_file.h"

namespace qel {

// Shows right of its keys the hint for the help context of the highlighted
// menu item.
class ExchangerStatusLine : public platform::textui::StatusLine {
 public:
  using HintSource = std::function<std::string(uint16_t helpContext)>;
  ExchangerStatusLine(const platform::textui::Rect& bounds,
                      std::vector<platform::textui::StatusDef> defs, const HintSource& hints)
      : StatusLine(bounds, std::move(defs)), hints_(hints) {}
  std::string Hint(uint16_t helpContext) const override;

 private:
  const HintSource& hints_;
};

// The hint without a shell to ask: the version line.
std::string VersionHint();

class ExchangerApp : public platform::textui::Application {
 public:
  using CommandHandler = std::function<bool(uint16_t command)>;

  explicit ExchangerApp(platform::textui::Display& display,
                        PaletteOverride palette = PaletteOverride());

  std::unique_ptr<platform::textui::MenuBar> CreateMenuBar(
      const platform::textui::Rect& r) override;
  std::unique_ptr<platform::textui::StatusLine> CreateStatusLine(
      const platform::textui::Rect& r) override;
  // The palette of the screen mode; on a colour screen "QEL.PAL" replaces
  // it when the file is there (read the first time only).
  const platform::textui::Palette& GetPalette() const override;
  // The kit's idle work, then the idle event (class 400h) to the desktop.
  // While a view takes it, more idle events follow in a burst before input
  // is looked at again: one step of a run per event, and a key press still
  // seen within a few milliseconds.
  bool Idle() override;
  void HandleEvent(platform::textui::Event& ev) override;

  // The shell's command handler and the status line's hints; none while
  // there is no shell (the hint is then the version line).
  void SetCommandHandler(CommandHandler handler) { commands_ = std::move(handler); }
  void SetHintSource(ExchangerStatusLine::HintSource hints) { hints_ = std::move(hints); }

  // The most idle events of one burst, and its longest time.
  uint32_t idleBurstEvents = 1u << 20;
  std::chrono::microseconds idleBurstTime{2000};
  // Idle events that a view took, for tests and benchmarks.
  uint64_t idleEventsTaken = 0;

 private:
  platform::textui::Display& display_;
  CommandHandler commands_;
  ExchangerStatusLine::HintSource hints_;
  mutable PaletteOverride paletteFile_;
  mutable std::optional<platform::textui::Palette> filePalette_;
};

}  // namespace qel
