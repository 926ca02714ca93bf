// The install step's progress window.
#include "installer/progress_window.h"

namespace installer {

namespace tui = platform::textui;

ProgressWindow::ProgressWindow(InstallerUi& ui, std::string title, std::string_view prompt)
    : ui_(ui),
      savedStatus_(ui),
      window_(ui.display(), tui::Rect(13, 7, 66, 17), ui.setB(), std::move(title),
              tui::FrameStyle::kDouble) {
  ui_.status().SetText(std::string(prompt));
  window_.Open();
  ui_.display().SetCursor({0, 0}, false);
  ui_.display().Flush();
}

ProgressWindow::~ProgressWindow() {
  Close();
}

void ProgressWindow::Close() {
  if (!window_.IsOpen()) return;
  window_.Close();
  ui_.display().Flush();
}

// Nothing else shows the screen while files are written, so each piece of
// text is sent to it at once.
void ProgressWindow::Write(std::string_view text) {
  window_.Output().Write(text);
  ui_.display().Flush();
}

void ProgressWindow::EndLine() {
  window_.Output().NewLine();
  ui_.display().Flush();
}

}  // namespace installer
