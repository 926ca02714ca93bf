// The exchanger's menu items and keys in one table: the menu bar, its
// shortcuts and the status line's keys are built from it, and the menu
// chapter of docs/qel.md mirrors it (a test compares the two).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qel/commands.h"

namespace qel {

struct MenuEntry {
  std::string_view menu;      // the menu's title, with ~ around its hot letter
  std::string_view item;      // with ~ around its hot letter; empty = a separator
  std::string_view shortcut;  // shown right of the item, and the key's name ("Alt+I", "F7")
  uint16_t command;           // also the item's help context
};

// In the order the menu bar shows them.
inline constexpr MenuEntry kMenuTable[] = {
    {kGoMenu, "~I~mport", "Alt+I", kCmImport},
    {kGoMenu, "~E~xport", "Alt+E", kCmExport},
    {kGoMenu, "~P~review", "Alt+P", kCmPreview},
    {kGoMenu, "~U~ndo Last Import", "Alt+U", kCmUndo},
    {kGoMenu, "", "", 0},
    {kGoMenu, "E~x~it", "Alt+X", kCmExit},
    {kSelectMenu, "~T~ext", "Alt+T", kCmText},
    {kSelectMenu, "~D~ata", "Alt+D", kCmData},
    {kSelectMenu, "~K~ind", "Alt+K", kCmKind},
    {kFormatMenu, "~N~ew", "F7", kCmNew},
    {kFormatMenu, "~L~oad", "F3", kCmLoad},
    {kFormatMenu, "From ~H~eader", "Alt+H", kCmFromHeader},
    {kFormatMenu, "", "", 0},
    {kFormatMenu, "~E~dit", "F9", kCmEdit},
    {kFormatMenu, "", "", 0},
    {kFormatMenu, "~S~ave", "F2", kCmSave},
    {kFormatMenu, "Save ~A~s...", "Alt+F2", kCmSaveAs},
};

struct StatusKey {
  std::string_view text;  // with ~ around the key's name
  std::string_view key;   // the key's name
  uint16_t command;
};

// The status line's own keys, shown left of the hint. The kit's standard
// hidden keys (F10 menu, F6 next, ...) follow them.
inline constexpr StatusKey kStatusKeys[] = {
    {"~F1~ About", "F1", kCmAbout},
    {"~Alt+X~ Exit", "Alt+X", kCmQuit},
};

inline std::span<const MenuEntry> MenuTable() {
  return kMenuTable;
}

}  // namespace qel
