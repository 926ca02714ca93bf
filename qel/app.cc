// The exchanger's application object on the windowing kit.
#include "qel/app.h"

#include <span>

#include "qel/commands.h"

namespace qel {

namespace tu = platform::textui;
namespace keys = platform::textui::keys;

std::string VersionHint() {
  return "QEL (Quellbridge) - Version " + VersionText();
}

std::string ExchangerStatusLine::Hint(uint16_t helpContext) const {
  return hints_ ? hints_(helpContext) : VersionHint();
}

ExchangerApp::ExchangerApp(tu::Display& display, PaletteOverride palette)
    : Application(display), display_(display), paletteFile_(std::move(palette)) {}

std::unique_ptr<tu::MenuBar> ExchangerApp::CreateMenuBar(const tu::Rect& r) {
  using tu::MenuItem;
  auto item = [](const char* text, const char* shortcut, tu::KeyCode key, uint16_t command) {
    return MenuItem{text, shortcut, key, command, command};
  };
  return std::make_unique<tu::MenuBar>(
      r, std::vector<tu::Menu>{
             {std::string(kGoMenu),
              {item("~I~mport", "Alt+I", keys::Alt('I'), kCmImport),
               item("~E~xport", "Alt+E", keys::Alt('E'), kCmExport), MenuItem::Separator(),
               item("E~x~it", "Alt+X", keys::Alt('X'), kCmExit)}},
             {std::string(kSelectMenu),
              {item("~T~ext", "Alt+T", keys::Alt('T'), kCmText),
               item("~D~ata", "Alt+D", keys::Alt('D'), kCmData),
               item("~K~ind", "Alt+K", keys::Alt('K'), kCmKind)}},
             {std::string(kFormatMenu),
              {item("~N~ew", "F7", keys::F(7), kCmNew), item("~L~oad", "F3", keys::F(3), kCmLoad),
               MenuItem::Separator(), item("~E~dit", "F9", keys::F(9), kCmEdit),
               MenuItem::Separator(), item("~S~ave", "F2", keys::F(2), kCmSave),
               item("Save ~A~s...", "Alt+F2", keys::AltF(2), kCmSaveAs)}},
         });
}

std::unique_ptr<tu::StatusLine> ExchangerApp::CreateStatusLine(const tu::Rect& r) {
  std::vector<tu::StatusItem> items = {{"~F1~ About", keys::F(1), kCmAbout},
                                       {"~Alt+X~ Exit", keys::Alt('X'), tu::cmQuit}};
  for (const tu::StatusItem& key : tu::StandardStatusKeys()) items.push_back(key);
  return std::make_unique<ExchangerStatusLine>(r, std::vector<tu::StatusDef>{{0, 0xFFFF, items}},
                                               hints_);
}

const tu::Palette& ExchangerApp::GetPalette() const {
  const tu::ScreenMode mode = display_.Mode();
  const bool colour = mode == tu::ScreenMode::kColor;
  if (colour && !filePalette_) {
    if (const std::optional<std::string>& bytes = paletteFile_.ForColourScreen(true)) {
      filePalette_.emplace(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    }
  }
  if (colour && filePalette_) return *filePalette_;
  return tu::StandardPalette(mode);
}

bool ExchangerApp::Idle() {
  Application::Idle();
  if (!SendToDesktop(kIdleEventClass)) return false;
  ++idleEventsTaken;
  const auto deadline = std::chrono::steady_clock::now() + idleBurstTime;
  for (uint32_t sent = 1; sent < idleBurstEvents; ++sent) {
    // Whatever the last step set off (a command, a modal run that ended)
    // goes before further steps.
    if (QueuedEvents() > 0) break;
    if (const tu::View* modal = ModalView(); modal && modal->endState != 0) break;
    if ((sent & 255) == 0 && std::chrono::steady_clock::now() >= deadline) break;
    if (!SendToDesktop(kIdleEventClass)) break;
    ++idleEventsTaken;
  }
  return true;
}

void ExchangerApp::HandleEvent(tu::Event& ev) {
  Application::HandleEvent(ev);
  if (ev.what == tu::evCommand && commands_ && commands_(ev.command)) ev.Clear();
}

}  // namespace qel
