// The installer's drawing context.
#include "installer/installer_ui.h"

namespace installer {

namespace tui = platform::textui;

InstallerUi::InstallerUi(tui::Display& display, SearchPlaces places)
    : display_(display),
      settings_(InstallerScreenSettings()),
      status_(display, kScreenRows - 1, 0, kScreenColumns, settings_.setA),
      places_(std::move(places)) {}

}  // namespace installer
