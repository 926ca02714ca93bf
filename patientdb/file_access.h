// Who else may read a data directory: the warnings for table files and a
// data directory that other users of the machine can read or write, and the
// group a user needs to reach a data directory that is not theirs.
//
// Tables are never made so (see the DOS layer's modes), but files copied in,
// unpacked by another program or made before keep theirs: the tools say so
// and how to close them, and change nothing themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace patientdb {

// One line per file of the data directory's tables (data, index, dialog and
// save files, the rebuild's logs) and its run log that others can read or
// write: "Chart__2.DAT can be read by other users: chmod o-rwx DIR/Chart__2.DAT".
// `dirPrefix` is the directory with its separator.
std::vector<std::string> OpenToOthersWarnings(std::string_view dirPrefix);

// The same for one table (its name without extension, as the tools take it).
std::vector<std::string> TableOpenToOthersWarnings(std::string_view name);

// The warning for a data directory that other users can enter, read or
// write; empty when it is closed to them (or cannot be asked).
std::string DirectoryOpenToOthers(std::string_view dataDir);

// For a message about a file or directory the user cannot reach: " (it
// belongs to the group practice, which the user anna is not in)", or empty
// when the group is not the cause.
std::string GroupNeeded(std::string_view path);

}  // namespace patientdb
