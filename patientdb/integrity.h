// The integrity check and the rebuild of a data directory's patient tables,
// for the table tool. The check reads the files directly (it also reads
// tables the engine refuses to open) and holds every table to its layout:
// record length and key descriptors, every live record's checksum, and
// every key entry against what the table's key builder makes of its record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "patientdb/tables.h"

namespace recordmgr {
class TableReader;
}  // namespace recordmgr

namespace patientdb {

// Problems of one table, one line each; empty when it is sound.
std::vector<std::string> CheckPatientTable(std::string_view dataDir, const PatientTableType& type);
// The same on a table the reader has opened (with its entries kept): the
// records and key entries against the layout, added to `problems`.
void CheckOpenedPatientTable(recordmgr::TableReader& reader, const PatientTableType& type,
                             std::vector<std::string>& problems);
// Problems of all nine tables, each line starting with the table's name.
std::vector<std::string> CheckPatientDirectory(std::string_view dataDir);

// The tables of a data directory that need a rebuild: those whose files
// are there and that the check finds wrong, or that have a save file left
// beside them. Tables that are missing or held open by another program or
// station are not named. dataDir ends with its separator (or is empty).
std::vector<std::string> DamagedPatientTables(std::string_view dataDir);

// Rebuilds one closed table from its data file with its own key builder;
// the outcome is in the record manager's status pair.
void RebuildPatientTable(std::string_view dataDir, const PatientTableType& type);

}  // namespace patientdb
