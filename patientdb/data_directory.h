// What the database start-up tells the user about the data directory and a
// table it could not open, in words that name the cause: a directory that
// does not exist or holds no patient tables (nothing is created there), a
// Fields_2 without field names, and for a table that would not open whether
// it is damaged (rebuild it), in use by another program or station (wait),
// not writable (permissions) or missing where it cannot be created.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/fileblock.h"

namespace patientdb {

enum class DataDirectoryKind {
  kData,      // holds at least one of the nine patient tables
  kNoTables,  // exists, but holds none of them
  kMissing,   // does not exist
};

// Looks at the data files of the nine tables under dataDir (empty, or ending
// in "\", "/" or ":"); opens nothing and creates nothing.
DataDirectoryKind InspectDataDirectory(std::string_view dataDir);

// The directory as the user named it, without the separator the setting
// appends; the current directory's host path for an empty setting.
std::string ShownDirectory(std::string_view dataDir);

// The lines telling that dataDir is no data directory and how to make one or
// name the right one; empty for kData.
std::vector<std::string> DataDirectoryProblem(std::string_view dataDir, DataDirectoryKind kind);

// The lines telling that the Fields_2 of dataDir holds no field names.
std::vector<std::string> NoFieldNamesProblem(std::string_view dataDir);

// The advice line for a table (its path as opened) that could not be opened
// (kOpenFailed, kRestructureFailed) or created (kCreateFailed), from the
// record manager's code and DOS error.
std::string OpenFailureAdvice(std::string_view table, OpenOutcome outcome, int16_t code,
                              int16_t dosError);

}  // namespace patientdb
