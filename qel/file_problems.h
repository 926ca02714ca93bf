// Why a text file or format file named for a run cannot serve it, in words
// for the user: it does not exist, it is a directory, it cannot be read or
// written, or it is not a format file. The name is shown as the user gave it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// A host path ("/" and no drive letter or backslash), which messages show as
// given rather than expanded and upper-cased as DOS names are.
bool IsHostPathName(std::string_view name);

// A text or format file's name as the screens and messages show it: one
// form everywhere, the host path. A DOS name ("C:\\OUT.TXT") is shown as the
// host file it stands for; any other name as the user gave it.
std::string ShownFileName(std::string_view name);

// What a DOS error means for a file opened for reading or writing
// ("does not exist", "cannot be read (access denied: check its
// permissions)").
std::string FileErrorWords(uint16_t dosError, bool reading);

// What can be told against the text file before a run starts: for an import
// one that is missing, a directory or unreadable; for an export a directory
// or a directory that does not exist. Empty when nothing is seen.
std::string TextFileProblem(std::string_view name, bool import);

// Why the format file cannot be opened for reading; empty when it can.
std::string FormatFileOpenProblem(std::string_view name);

}  // namespace qel
