// What an import does to each record, told as it happens: the undo data of
// an import and the changes a preview lists are both made from it.
#pragma once

#include <cstdint>

#include "patientdb/bytes.h"
#include "patientdb/fileblock.h"

namespace patientdb {

class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  // Before the record of `slot` (a PatientDatabaseEndpoint::SlotIndex) is
  // added (`recNo` 0, `before` empty) or rewritten with a different image.
  // A failure here is the store's own: the record is not stored and the
  // run ends, so that no change reaches a table without what takes it back.
  virtual TableStatus BeforeStore(int slot, FileBlock& table, int32_t recNo, Bytes before,
                                  Bytes after) = 0;
  // After that store: whether it was done, and the record's number.
  virtual void AfterStore(int slot, FileBlock& table, int32_t recNo, bool stored) {}
};

}  // namespace patientdb
