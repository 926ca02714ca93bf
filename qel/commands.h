// Command numbers, menu titles and the fixed texts of the exchanger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The exchanger's commands; each is also the help context of its menu item.
inline constexpr uint16_t kCmImport = 1100;
inline constexpr uint16_t kCmExport = 1101;
inline constexpr uint16_t kCmExit = 1102;
inline constexpr uint16_t kCmPreview = 1103;
inline constexpr uint16_t kCmUndo = 1104;
inline constexpr uint16_t kCmText = 1110;
inline constexpr uint16_t kCmData = 1111;
inline constexpr uint16_t kCmKind = 1112;
inline constexpr uint16_t kCmNew = 1120;
inline constexpr uint16_t kCmLoad = 1121;
inline constexpr uint16_t kCmEdit = 1122;
inline constexpr uint16_t kCmSave = 1123;
inline constexpr uint16_t kCmSaveAs = 1124;
// A format made from the first line of the CSV text file.
inline constexpr uint16_t kCmFromHeader = 1125;
inline constexpr uint16_t kCmAbout = 1130;
// The Edit Format dialog's own commands.
inline constexpr uint16_t kCmAppend = 1140;
inline constexpr uint16_t kCmInsert = 1141;
inline constexpr uint16_t kCmRemove = 1142;
inline constexpr uint16_t kCmUp = 1143;
inline constexpr uint16_t kCmDown = 1144;

// The windowing kit's standard commands as the exchanger sees them; the
// screens translate kCmQuit to the kit's own quit command.
inline constexpr uint16_t kCmQuit = 1;
inline constexpr uint16_t kCmOk = 10;
inline constexpr uint16_t kCmCancel = 11;
inline constexpr uint16_t kCmYes = 12;
inline constexpr uint16_t kCmNo = 13;

// The event class of the idle event the application sends to the desktop on
// every idle cycle; the conversion dialog advances one step per event.
inline constexpr uint16_t kIdleEventClass = 0x400;

inline constexpr std::string_view kGoMenu = "~G~o!";
inline constexpr std::string_view kSelectMenu = "~S~elect";
inline constexpr std::string_view kFormatMenu = "~F~ormat";

// Message box text: lines are separated by CR, and a line starting with 03h
// is shown centred.
inline constexpr char kLineBreak = '\r';
inline constexpr char kCentre = '\x03';

// The version number, 1.0, as the program shows it ("1.00").
std::string VersionText();

}  // namespace qel
