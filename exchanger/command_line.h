// The exchanger's own command-line switches and the flags they set.
//
// /T- text file, /A- action (Import or Export), /B- conversion type and
// /F- format file are read from the command tail as DOS passed it; the
// database start-up reads its own switches from the same tail by its own
// rules and ignores these.
#pragma once

#include <string>
#include <string_view>

namespace exchanger {

// The value of the first switch /<letter>- in the tail, empty when there is
// none. The letter matches in either case; blanks and tabs are allowed
// between "/", the letter, "-" and the value. A value in double quotes or
// apostrophes runs to the same quote (or the end of the tail); otherwise it
// ends at a blank, a tab or "/".
std::string GetParam(std::string_view tail, char letter);
// The same on the program's own command tail.
std::string GetParam(char letter);

// Longest text file and format file name taken from the command line.
inline constexpr size_t kMaxFileName = 79;
// A text file or format file name as the program keeps it: a DOS name is
// cut to kMaxFileName characters, as DOS would cut it; a host path (slashes,
// no backslash, no drive) is kept whole, since a cut one names another file.
std::string FileNameSetting(std::string_view name);

// The program's flags, all false at start.
struct ProgramFlags {
  bool importRequest = false;  // /A- begins with I: run Import unattended
  bool exportRequest = false;  // /A- begins with E: run Export unattended
  bool batchMode = false;      // a request was dispatched at start: menus are not reopened
  bool startRefused = false;   // the precondition check refused the requested run
};

// Sets the import or export request from an /A- value.
void ReadActionSwitch(std::string_view value, ProgramFlags& flags);

}  // namespace exchanger
