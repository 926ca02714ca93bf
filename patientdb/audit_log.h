// The run log QELAUDIT.LOG of a data directory: who imported, exported,
// previewed, undid, rebuilt or restructured what, and when. A practice must
// be able to answer that about its patient data.
//
// One line per run, appended in one write under a byte-range lock on the
// log, so that two stations never mix their lines; a line is never
// rewritten. A line holds the time (ISO 8601 with its offset), the user, the
// station, the program and action, the text and format file as given, the
// counts of the run's account and its outcome: no patient value ever.
//
//   2027-01-03T18:04:05+01:00 user=anna station=2 program=qel action=import
//   text="C:\IN\PAT.TXT" format="ALL.FMT" lines=120 stored=118 not-stored=2
//   added=100 changed=18 outcome=completed
//
// (one line in the file). The log is made with the modes of every file the
// programs make (nothing for other users). A log that is a symbolic link is
// never written through; neither a link, a directory in its place nor a log
// that cannot be written fails the run, unless VESTRA_AUDIT=required: then
// the run refuses to start while the log cannot be written.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/run_account.h"

namespace patientdb {

inline constexpr std::string_view kAuditLogName = "QELAUDIT.LOG";
inline constexpr std::string_view kAuditVariable = "VESTRA_AUDIT";

struct AuditEntry {
  std::string program;     // "qel", "rmtool"; empty: the running program's name
  std::string action;      // "import", "export", "preview", "undo", "rebuild", "restructure"
  std::string textFile;    // as the user gave it; empty when the run has none
  std::string formatFile;  // as the user gave it; empty when the run has none
  std::string table;       // the table a rebuild or restructure made anew
  std::string counts;      // "lines=120 stored=118 ..." (AuditCounts)
  std::string outcome;     // "completed", "cancelled", "failed: disk full", ...
};

// The counts of a run's account as the log writes them; those that are 0 are
// left out, but for the lines.
std::string AuditCounts(const exchange::RunAccount& account);

// The log's path in a data directory setting (empty, or ending in a
// separator, as the database start-up keeps it).
std::string AuditLogPath(std::string_view dataDir);

// VESTRA_AUDIT=required: a run whose line cannot be written does not start.
bool AuditRequired();

// Why the log of dataDir could not take a line, in words; empty when it can.
// Makes the log when it is missing (so a run that starts can be logged).
std::string AuditLogProblem(std::string_view dataDir);

// Appends the entry's line, stamped with the time, user and station. False
// with `why` in words when the line could not be written.
bool AppendAudit(std::string_view dataDir, const AuditEntry& entry, std::string& why);

// The same for a rebuild or restructure of the table `name` (a path as
// opened), logged in the table's directory; the outcome from the record
// manager's status. Never fails the operation: what went wrong with the log
// is kept for AuditTrouble.
void AuditTableRun(std::string_view name, std::string_view action);
// AuditLogProblem for the log beside the table `name`.
std::string TableAuditProblem(std::string_view name);
// The problem of the log met by the last AuditTableRun; empty when its line
// was written.
std::string AuditTrouble();

// `rmtool log DIR [--since DATE]`: prints the log's lines (control
// characters escaped), all of them or those from DATE on ("2027-01-03", or a
// time stamp as the lines write it). Exit 0, 1 when the log cannot be read,
// 2 for bad use.
int AuditLogCommand(const std::vector<std::string_view>& args, std::FILE* out, std::FILE* err);

}  // namespace patientdb
