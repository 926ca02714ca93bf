// The exchanger's own command-line switches and the flags they set.
//
// /T- text file, /A- action (Import or Export), /B- conversion type, /F-
// format file and /K- text kind are read from the command tail as DOS passed
// it; the database start-up reads its own switches from the same tail by its
// own rules and ignores these.
#pragma once

#include <string>
#include <string_view>

#include "qel/text_file_endpoint.h"

namespace qel {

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
  bool previewRequest = false;  // /A- begins with P: run Preview unattended
  bool undoRequest = false;     // /A- begins with U: undo the last import unattended
  bool batchMode = false;      // a request was dispatched at start: menus are not reopened
  bool startRefused = false;   // the precondition check refused the requested run
};

// The settings of the text file beside its name.
inline constexpr std::string_view kTextKindVariable = "VESTRA_TEXT_KIND";        // DOS or CSV
inline constexpr std::string_view kCsvEncodingVariable = "VESTRA_CSV_ENCODING";  // see CsvEncoding
inline constexpr std::string_view kDateOrderVariable = "VESTRA_DATE_ORDER";      // MDY or DMY

struct TextSettings {
  TextKind kind = TextKind::kDos;
  CsvEncoding encoding = CsvEncoding::kDetect;
  bool dayFirst = false;  // import dates are day, month, year
  // The kind was named (/K- or the setting): a file is read as that kind
  // without being looked at first.
  bool kindGiven = false;
  // The first switch or setting whose value is not understood, in words;
  // empty when all are. No run starts while it is set.
  std::string error;
};

// The settings from the environment; a /K- value (not empty) overrides the
// kind setting.
TextSettings ReadTextSettings(std::string_view kindSwitch);

// Sets the import, export, preview or undo request from an /A- value.
void ReadActionSwitch(std::string_view value, ProgramFlags& flags);
inline bool UnattendedRequest(const ProgramFlags& flags) {
  return flags.importRequest || flags.exportRequest || flags.previewRequest || flags.undoRequest;
}
inline void ClearRequests(ProgramFlags& flags) {
  flags.importRequest = flags.exportRequest = flags.previewRequest = flags.undoRequest = false;
}

}  // namespace qel
