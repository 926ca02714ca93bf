// The exchanger's side of the data directory's run log and of who may read
// the data directory: what the start-up warns about, and the line every
// import and export leaves in the log.
#pragma once

#include <string>
#include <vector>

#include "exchange/run_account.h"

namespace qel {

// The program turns these on at start-up, over the real patient database;
// until then (tests of the shell over their own endpoints) they do nothing.
void EnableRunLog();

// The warnings of the start-up, said once: a data directory other users can
// read, a run log that cannot be written. `refuse` is set when
// VESTRA_AUDIT=required and the log cannot be written: no run may start.
std::vector<std::string> DataDirectoryWarnings(bool& refuse);

// The refusal of a run whose line could not be logged under
// VESTRA_AUDIT=required; empty when the run may start.
std::string RunRefusedForLog();

// Appends the run's line: the action ("import", "export"), the text and
// format file as the user gave them, the account's counts when the run
// started, its outcome ("completed", "cancelled", "failed: ..."). Returns
// the line to add to the run's report when the log could not take it.
std::string LogExchangeRun(const std::string& action, const std::string& textFile,
                           const std::string& formatFile, const exchange::RunAccount* account,
                           const std::string& outcome);

}  // namespace qel
