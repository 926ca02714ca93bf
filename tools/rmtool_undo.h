// rmtool's view of the undo data that imports keep in a data directory.
#pragma once

#include <string_view>
#include <vector>

namespace rmtool {

extern const char kUndoListHelp[];
// rmtool undo-list DIR: one line per kept import, newest first.
int UndoListCommand(const std::vector<std::string_view>& args);
// The check of a data directory's undo files: prints one "problem:" line
// for each and returns how many there were. `prefix`: the directory, empty
// or ending in a separator.
size_t CheckUndoData(std::string_view prefix);

}  // namespace rmtool
