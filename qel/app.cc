// The exchanger's application object on the windowing kit.
#include "qel/app.h"

#include <span>

#include "qel/commands.h"
#include "qel/menu_table.h"

namespace qel {

namespace tu = platform::textui;

std::string VersionHint() {
  return "QEL (Quellbridge) - Version " + VersionText();
}

std::string ExchangerStatusLine::Hint(uint16_t helpContext) const {
  return hints_ ? hints_(helpContext) : VersionHint();
}

ExchangerApp::ExchangerApp(tu::Display& display, PaletteOverride palette)
    : Application(display), display_(display), paletteFile_(std::move(palette)) {}

std::unique_ptr<tu::MenuBar> ExchangerApp::CreateMenuBar(const tu::Rect& r) {
  std::vector<tu::Menu> menus;
  for (const MenuEntry& entry : MenuTable()) {
    if (menus.empty() || menus.back().title != entry.menu)
      menus.push_back({std::string(entry.menu), {}});
    if (entry.item.empty()) {
      menus.back().items.push_back(tu::MenuItem::Separator());
    } else {
      menus.back().items.push_back({std::string(entry.item), std::string(entry.shortcut),
                                    tu::KeyByName(entry.shortcut), entry.command, entry.command});
    }
  }
  return std::make_unique<tu::MenuBar>(r, std::move(menus));
}

std::unique_ptr<tu::StatusLine> ExchangerApp::CreateStatusLine(const tu::Rect& r) {
  std::vector<tu::StatusItem> items;
  for (const StatusKey& key : kStatusKeys) {
    items.push_back({std::string(key.text), tu::KeyByName(key.key),
                     key.command == kCmQuit ? tu::cmQuit : key.command});
  }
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
