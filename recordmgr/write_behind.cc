#include "recordmgr/write_behind.h"

#include "recordmgr/internal.h"

namespace recordmgr {

namespace dos = platform::dos;

dos::BehindWriter& Writer() {
  static auto* writer = new dos::BehindWriter;  // outlives the exit chain
  return *writer;
}

WriteBehind::~WriteBehind() {
  // Only a table still open when the program ends goes with bytes unwritten
  // (its close failed, and said so): its batch in flight is waited for.
  Drop();
}

void WriteBehind::TakeBack(Batch&& batch) {
  // The failed batch goes back ahead of what was gathered since (which
  // continues it, for a data file), so that it is still found here.
  Batch since = std::move(gathering);
  gathering = std::move(batch);
  for (const Piece& p : since.pieces) Add(p.offset, since.Of(p), p.length);
  Marks later = std::move(gatheringMarks);
  gatheringMarks = std::move(flightMarks_);
  gatheringMarks.pages.insert(gatheringMarks.pages.end(), later.pages.begin(), later.pages.end());
  if (gatheringMarks.firstRecord == 0) {
    gatheringMarks.firstRecord = later.firstRecord;
    gatheringMarks.startedAt = later.startedAt;
  }
  flightMarks_.clear();
}

bool WriteBehind::Land() {
  if (!inFlight_) return true;
  int error = 0;
  Batch back = Writer().Collect(ticket_, error);
  inFlight_ = false;
  if (error == 0) {
    back.clear();
    spare_ = std::move(back);
    flightMarks_.clear();
    return true;
  }
  TakeBack(std::move(back));
  // A full disk is a short write on DOS, and says "disk full" as one.
  if (CheckDosResult(dos::kFnWrite, dos::BehindWriter::AsDosWrite(error))) Fail(kShortWrite);
  reported_ = true;
  return false;
}

bool WriteBehind::WriteHere(FileRef& file) {
  if (!Land()) return false;
  reported_ = false;
  for (const Piece& p : gathering.pieces)
    if (!WriteAt(file, p.offset, gathering.Of(p), p.length)) return false;
  gathering.clear();
  gatheringMarks.clear();
  return true;
}

bool WriteBehind::Send(FileRef& file, bool behind) {
  if (!Land()) return false;
  if (gathering.empty()) return true;
  if (behind && target_ == -2) target_ = Writer().AddTarget(file.handle);
  if (!behind || target_ < 0) return WriteHere(file);
  reported_ = false;
  flightStart_ = gathering.pieces.front().offset;
  flightEnd_ = gathering.End();
  flightMarks_ = std::move(gatheringMarks);
  gatheringMarks.clear();
  ticket_ = Writer().Write(target_, std::move(gathering));
  gathering = std::move(spare_);
  gathering.clear();
  spare_ = Batch();
  inFlight_ = true;
  return true;
}

void WriteBehind::Drop() {
  if (inFlight_) {
    int error = 0;
    (void)Writer().Collect(ticket_, error);
    inFlight_ = false;
  }
  gathering.clear();
  gatheringMarks.clear();
  flightMarks_.clear();
  reported_ = false;
  if (target_ >= 0) Writer().RemoveTarget(target_);
  target_ = -2;
}

}  // namespace recordmgr
