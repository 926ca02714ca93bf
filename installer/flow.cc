// The installer's run: title sequence, open-files check, install dialog,
// install step, end.
#include "installer/flow.h"

#include <cctype>

#include "installer/batchfiles.h"
#include "installer/configsys.h"
#include "installer/extract.h"
#include "installer/help_window.h"
#include "installer/install_dialog.h"
#include "installer/message_boxes.h"
#include "installer/progress_window.h"
#include "platform/dos/dos.h"
#include "util/text.h"

namespace installer {

namespace dos = platform::dos;
namespace tui = platform::textui;

namespace {

// The attribute of a terminal's ordinary text, which the screen is left in.
constexpr uint8_t kNormalAttr = 0x07;

constexpr std::string_view kFailedTitle = "INSTALL FAILED";
constexpr std::string_view kFailedLine = "VESTRA 1.0 Installation Failed";

// The CONFIG.SYS step's boxes, shown as the installer's message boxes.
class BoxScreens : public ConfigFixScreens {
 public:
  explicit BoxScreens(InstallerUi& ui) : ui_(ui) {}
  void MessageBox(std::string_view line1, std::string_view line2, std::string_view line3,
                  std::string_view title) override {
    installer::MessageBox(ui_, line1, line2, line3, title);
  }
  bool AskYesNo(std::string_view line1, std::string_view line2, std::string_view line3) override {
    return installer::AskYesNo(ui_, line1, line2, line3);
  }

 private:
  InstallerUi& ui_;
};

// A heading placed in the middle of the screen's width.
std::string Centred(std::string_view text) {
  return std::string((kScreenColumns - text.size()) / 2, ' ') + std::string(text);
}

// Makes the installer's own directory the current drive and directory, so
// that the archive is read from there and Conv.bat lands there. A directory
// under a mapped drive is reached as that drive; any other is used as it is.
bool ChangeToInstallerDirectory(const std::string& hostDir) {
  if (hostDir.empty()) return true;
  const std::string dosDir = dos::DosPathOf(hostDir);
  if (dosDir.size() >= 2 && dosDir[1] == ':') {
    const int drive = std::toupper(static_cast<unsigned char>(dosDir[0])) - 'A';
    if (!dos::SetDrive(static_cast<uint8_t>(drive)).ok()) return false;
    return dos::ChangeDir(dosDir).ok();
  }
  return dos::ChangeDir(hostDir).ok();
}

}  // namespace

const std::vector<std::string>& DisclaimerLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> l = {
        "",
        "",
        Centred("DISCLAIMER"),
        "",
        "  VESTRA 1.0 is given to the healthcare professions as a service by its",
        "  makers. The makers give no warranties, express or implied, for this",
        "  program and its documentation, and disclaim every implied warranty of",
        "  merchantability and of fitness for a particular purpose. The program is",
        "  used at the user's own risk: the makers are not liable for any damage or",
        "  loss of data that comes from its use.",
        "",
        "",
        Centred("COPYRIGHT"),
        "",
        "  No part of this program or of its documentation may be reproduced or",
        "  transmitted in any form or by any means, electronic or mechanical, for",
        "  any purpose, without the written permission of its makers.",
        "",
        "",
        Centred("VESTRA 1.0 - All rights reserved by its makers."),
        "",
        "",
        "  Press any key to continue . . .",
    };
    return l;
  }();
  return lines;
}

void ShowDisclaimer(InstallerUi& ui) {
  tui::Display& d = ui.display();
  tui::Screen& s = d.GetScreen();
  tui::TextArea out(d, tui::Rect(0, 0, kScreenColumns, kScreenRows), ui.AttrB(kDisclaimerPair));
  s.SetClip(s.Bounds());
  s.Fill(s.Bounds(), ' ', ui.AttrB(kDisclaimerPair));
  for (const std::string& line : DisclaimerLines()) out.WriteLine(line);
  d.SetCursor({0, 0}, false);
  // Any key goes on, a function or cursor key as one press; it is used up here.
  tui::Event ev;
  while (tui::ReadInput(d, ev)) {
    if (ev.what == tui::evKeyDown) break;
  }
}

void DrawTitleScreen(InstallerUi& ui) {
  tui::Screen& s = ui.display().GetScreen();
  s.SetClip(s.Bounds());
  const tui::ScreenMode mode = ui.display().Mode();
  s.Text(0, 0, util::CenterText(kTitleText, kScreenColumns), ui.setA().Attr(kTitlePair, mode));
  // The last cell stays unwritten, as on a screen that would scroll.
  s.RepeatWrapped(0, 1, 176, kScreenColumns * (kScreenRows - 1) - 1,
                  ui.setA().Attr(kBackgroundPair, mode));
  ui.display().dirty = true;
}

void SetUpInstallerKeys(InstallerUi& ui) {
  tui::KeyTable& keys = tui::EntryKeys();
  keys.AddChar(19, kCmdDone);  // Ctrl-S
  for (int n = 2; n <= 8; ++n) keys.AddKey(tui::keys::F(n), kCmdFirstUserKey + n - 2);
  tui::SetHelpRoutine([&ui](int topic) { ShowHelp(ui, topic); });
}

void PrepareTarget(InstallState& state) {
  std::string dir = util::TrimText(state.installDir);
  if (dir.size() > static_cast<size_t>(kMaxInstallDir)) dir.resize(kMaxInstallDir);
  std::string slash = dir;
  if (slash.empty() || (slash.back() != ':' && slash.back() != '\\')) slash.push_back('\\');
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  state.installDir = std::move(dir);
  state.installDirSlash = std::move(slash);
}

void InstallFiles(InstallerUi& ui, InstallState& state) {
  if (!ChangeToInstallerDirectory(ui.places().programDir)) {
    MessageBox(ui, "Cannot change to the directory", "that holds the installer.", kFailedLine,
               kFailedTitle);
    state.exitCode = kExitNotInstalled;
    return;
  }
  PrepareTarget(state);
  dos::MakeDir(state.installDir);  // an existing directory is used as it is
  {
    ProgressWindow window(ui, "Extracting Files", "Please wait while files are installed.");
    if (Extract(kArchiveName, state.installDirSlash, window) == ExtractStatus::kCreateFailed) {
      // The window still shows why; the box keeps it up until the user has read it.
      MessageBox(ui, "Could not create the files in", state.installDir, kFailedLine, kFailedTitle);
      state.exitCode = kExitCreateFailed;
      return;
    }
    window.EndLine();
    window.WriteLine("Creating batch files...");
    WriteBatchFiles(state.installDir, state.installDirSlash, state.networkName, ui.places());
  }
  state.exitCode = kExitInstalled;
}

int RunInstaller(InstallerUi& ui) {
  InstallState state;
  tui::Display& d = ui.display();
  ShowDisclaimer(ui);
  DrawTitleScreen(ui);
  tui::SetMouseInput(true);
  SetUpInstallerKeys(ui);
  ui.status().Draw();

  if (!CheckFileHandles()) {
    BoxScreens boxes(ui);
    state.exitCode = OfferConfigFix(boxes);
  } else {
    state.installDir = kDefaultInstallDir;
    state.networkName = kNetworkNames[0];
    int result;
    {
      InstallDialog dialog(ui, state.installDir, state.networkName);
      result = dialog.Run();
    }
    if (result == kCmdDone) {
      InstallFiles(ui, state);
    } else {
      state.exitCode = kExitNotInstalled;
    }
  }

  ui.status().Close();
  tui::SetHelpRoutine({});
  tui::Screen& s = d.GetScreen();
  s.SetClip(s.Bounds());
  s.Fill(s.Bounds(), ' ', kNormalAttr);
  d.SetCursor({0, 0}, true);
  d.Flush();
  return state.exitCode;
}

}  // namespace installer
