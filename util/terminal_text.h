// Stored and read values as a terminal or a log may show them: no control
// character ever reaches a terminal raw, where it could clear the screen,
// set the window's title or hide what follows.
//
// Control bytes (below 20h but tab and line feed, and 7Fh) become caret
// escapes ("^[" for ESC, "^G" for BEL, "^M" for CR, "^?" for DEL); the rest
// of a stored value is code page 437 and is shown in UTF-8, as the screens
// show it. Text read as UTF-8 keeps its characters, but C1 controls
// (U+0080 to U+009F) and bytes that are no UTF-8 become "\xNN".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace util {

// Stored bytes (code page 437) for the terminal.
std::string ShownStored(std::string_view cp437);
// Text that is UTF-8 (host names, messages, a CSV file's values) for the
// terminal.
std::string ShownUtf8(std::string_view utf8);

// A line that may be either, as the exchanger's messages are (its own words
// and stored values in code page 437, host file names in UTF-8): shown as
// UTF-8 when it is well-formed UTF-8, else as code page 437. Code page 437
// letters from 80h on are never well-formed UTF-8 on their own.
std::string ShownText(std::string_view text);

// Writes ShownUtf8(text) or ShownStored(text) to a stream.
void WriteShownUtf8(std::FILE* out, std::string_view utf8);
void WriteShownStored(std::FILE* out, std::string_view cp437);

}  // namespace util
