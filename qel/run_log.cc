// Start-up warnings about the data directory and the run log's lines.
#include "qel/run_log.h"

#include "patientdb/audit_log.h"
#include "patientdb/file_access.h"
#include "patientdb/startup.h"

namespace qel {
namespace {

// One flag for the whole process, off at first; the functions here can turn it on but not off
// again.
bool& Enabled() {
  static bool enabled = false;
  return enabled;
}

}  // namespace

void EnableRunLog() {
  Enabled() = true;
}

std::vector<std::string> DataDirectoryWarnings(bool& refuse) {
  const std::string& dataDir = patientdb::DatabaseSettings().dataDir;
  std::vector<std::string> warnings;
  // Cleared before the early return, so a value left over in the caller's variable cannot refuse a
  // run while the log is off.
  refuse = false;
  if (!Enabled()) return warnings;
  if (std::string open = patientdb::DirectoryOpenToOthers(dataDir); !open.empty())
    warnings.push_back("Warning: " + open);
  if (std::string why = patientdb::AuditLogProblem(dataDir); !why.empty()) {
    // Only a log problem can refuse; a directory open to others just adds its warning.
    refuse = patientdb::AuditRequired();
    warnings.push_back((refuse ? "Refused: " : "Warning: ") + why +
                       (refuse ? " (VESTRA_AUDIT=required: no import or export starts)"
                               : "; runs are not logged"));
  }
  return warnings;
}

std::string RunRefusedForLog() {
  // The log is checked afresh on each call, not remembered from start-up, so a log that has since
  // become unwritable still stops the run.
  if (!Enabled() || !patientdb::AuditRequired()) return "";
  const std::string why = patientdb::AuditLogProblem(patientdb::DatabaseSettings().dataDir);
  return why.empty() ? "" : why + " (VESTRA_AUDIT=required)";
}

std::string LogExchangeRun(const std::string& action, const std::string& textFile,
                           const std::string& formatFile, const exchange::RunAccount* account,
                           const std::string& outcome) {
  if (!Enabled()) return "";
  patientdb::AuditEntry entry;
  entry.program = "qel";
  entry.action = action;
  entry.textFile = textFile;
  entry.formatFile = formatFile;
  // A null account leaves the entry's counts as constructed; the line is appended all the same.
  if (account != nullptr) entry.counts = patientdb::AuditCounts(*account);
  entry.outcome = outcome;
  std::string why;
  // An empty result means either logged or switched off, so callers cannot tell the two apart.
  if (patientdb::AppendAudit(patientdb::DatabaseSettings().dataDir, entry, why)) return "";
  return "Not logged: " + why;
}

}  // namespace qel
