// One visit to the installer's help, from F1 or a Help button: the help file
// is found and opened, and the help window is run until the user leaves. The
// window itself (drawing, pages, references, its keys) is a screen; it
// reaches this code through `HelpScreens`, which the installer implements
// with the windowing kit and tests implement with a script.
//
// The rules: the first pass shows the asked-for topic, or the topic index
// for topic 0; Esc there leaves at once. Enter on the index shows the chosen
// topic; Esc from a topic goes back to the index, and Esc on the index
// leaves.
#pragma once

#include <string_view>

#include "installer/batchfiles.h"
#include "installer/helpfile.h"

namespace installer {

// Commands the help window ends with.
inline constexpr int kHelpCommandEnter = 3;  // a topic chosen in the topic index
inline constexpr int kHelpCommandEsc = 4;

struct HelpWindowResult {
  int command = kHelpCommandEsc;
  int topic = 0;              // with Enter: the topic chosen
  bool showingIndex = false;  // with Esc: the topic index was on show
};

class HelpScreens {
 public:
  virtual ~HelpScreens() = default;
  // The "Caution!" box.
  virtual void ShowAlert(std::string_view line1, std::string_view line2,
                         std::string_view line3) = 0;
  // Opens the help window (and its status line text) and closes it again.
  virtual void OpenHelpWindow(const HelpFile& file) = 0;
  virtual void CloseHelpWindow() = 0;
  // Shows `topic` (0: the topic index) and lets the window take keys (its
  // own Tab, Enter on references, F1, Alt-F1, PgUp, PgDn) until Esc, or
  // Enter on an entry of the topic index.
  virtual HelpWindowResult RunHelpWindow(HelpFile& file, int topic) = 0;
};

// Opens "Install.HLP" anew, runs the window from `topic` and closes it all
// before returning. A file that is missing or unusable gives the alert.
void RunHelpSession(int topic, HelpScreens& screens,
                    const SearchPlaces& places = SearchPlaces::OfProcess());

}  // namespace installer
