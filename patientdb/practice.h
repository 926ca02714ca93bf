// A new practice data directory: the nine tables created empty, the field
// names of Fields_2 (records 1..115, record number = field id), the lab
// definitions of labvalu2, and on request synthetic demonstration patients
// with visits, therapies, physicians and insurers. Every person and address
// in the demonstration data is made up: social security numbers are in the
// 9xx range no one is given, telephone numbers in the 555-01xx range kept
// for fiction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace patientdb {

struct LabDefinition {
  int32_t labId;
  std::string_view name;
};
std::span<const LabDefinition> PracticeLabDefinitions();

struct PracticeSummary {
  int fields = 0;
  int labs = 0;
  int patients = 0;
  int visits = 0;
  int therapies = 0;
  int doctors = 0;
};

// Builds the data directory `dataDir` (empty, or ending in a separator). The
// record manager must be started. Fails, changing nothing, when any of the
// nine tables is there already; `error` then says why.
bool CreatePracticeDirectory(std::string_view dataDir, int demoPatients, PracticeSummary& summary,
                             std::string& error);

}  // namespace patientdb
