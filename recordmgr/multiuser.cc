// The steps of shared tables and of the change journal, as the table and key
// operations call them. Until the network kinds and the journal are built no
// table carries a NetState and none is in journal mode, so every step
// succeeds without doing anything; the journal flag of OpenTable is accepted
// and the table kept without a journal.
#include "recordmgr/engine.h"

namespace recordmgr {

bool NeedsWriteLock(const TableControl& t) {
  return false;
}

bool TakeTemporaryReadLock(TableControl& t, bool& taken) {
  taken = false;
  return true;
}

void ReleaseTemporaryReadLock(TableControl& t) {}

bool OpenDialogFile(TableControl& t, bool readOnly, bool noLocks, bool journal, bool shared) {
  t.journal = false;
  return true;
}

bool FinishSharedOpen(TableControl& t) {
  return true;
}

bool ReleaseForClose(TableControl& t) {
  return true;
}

bool JournalHeader(TableControl& t, int section, int32_t link) {
  return true;
}

bool EndJournal(TableControl& t, bool succeeded) {
  return true;
}

}  // namespace recordmgr
