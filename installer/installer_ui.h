// What every screen of the installer draws on: the display, the two colour
// sets, the one-row status line at the bottom of the screen (field help and
// prompts go there), and where the installer looks for its own files.
#pragma once

#include "installer/batchfiles.h"
#include "installer/screen_settings.h"
#include "platform/textui/windows.h"

namespace installer {

// The installer's screens are laid out for 80 x 25.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

class InstallerUi {
 public:
  // The status line spans the screen's last row in colour set A.
  explicit InstallerUi(platform::textui::Display& display,
                       SearchPlaces places = SearchPlaces::OfProcess());
  InstallerUi(const InstallerUi&) = delete;
  InstallerUi& operator=(const InstallerUi&) = delete;

  platform::textui::Display& display() { return display_; }
  const platform::textui::ColorSet& setA() const { return settings_.setA; }
  const platform::textui::ColorSet& setB() const { return settings_.setB; }
  uint8_t AttrB(int pair) const { return settings_.setB.Attr(pair, display_.Mode()); }
  platform::textui::StatusLineWindow& status() { return status_; }
  // The installer's own directory and the PATH, for its help file and the
  // DOS utilities the batch files call.
  const SearchPlaces& places() const { return places_; }

 private:
  platform::textui::Display& display_;
  const ScreenSettings& settings_;
  platform::textui::StatusLineWindow status_;
  SearchPlaces places_;
};

// Puts the status line text back when it goes out of scope.
class SavedStatusLine {
 public:
  explicit SavedStatusLine(InstallerUi& ui) : ui_(ui), saved_(ui.status().Text()) {}
  ~SavedStatusLine() { ui_.status().SetText(saved_); }
  SavedStatusLine(const SavedStatusLine&) = delete;
  SavedStatusLine& operator=(const SavedStatusLine&) = delete;

 private:
  InstallerUi& ui_;
  std::string saved_;
};

}  // namespace installer
