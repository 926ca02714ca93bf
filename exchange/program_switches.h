// The exchanger's own command-line switches, one list for both readers of
// the command line: the exchanger reads them, and the database start-up,
// which reads the same parameters by its own rules, leaves them alone.
#pragma once

#include <string_view>

namespace exchange {

// /T- text file, /A- action, /B- conversion type, /F- format file, /K- text
// kind, /P- preview.
inline constexpr std::string_view kExchangerSwitchLetters = "TABFKP";

// True for a letter of the list, in either case.
constexpr bool IsExchangerSwitch(char letter) {
  const char upper =
      letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  return upper != '\0' && kExchangerSwitchLetters.find(upper) != std::string_view::npos;
}

}  // namespace exchange
