#include "patientdb/walk_ahead.h"

#include "patientdb/keys.h"
#include "patientdb/records.h"

namespace patientdb {
namespace {
// Where a chart's image holds its patient id (the chart table's key 4).
constexpr size_t kChartPatientIdAt = 4;
}  // namespace

WalkAhead::Patient& WalkAhead::Next() {
  // The end of the walk stays its end.
  if (handedOut_ && ring_[head_].stepped.Ok()) {
    head_ = (head_ + 1) % kPatients;
    --count_;
    if (withVisits_ > 0) --withVisits_;
  }
  Fill();
  handedOut_ = true;
  return ring_[head_];
}

bool WalkAhead::Arrived(Read& read) {
  if (read.mapping != nullptr) {
    platform::dos::ReadMapping& mapping = *read.mapping;
    read.mapping = nullptr;
    read.image.resize(read.length);
    // A copy that failed leaves the record to the ordinary read, which says why.
    read.arrived = mapping.Copy(read.offset, read.image.data(), read.length);
  }
  if (read.asked) {
    read.asked = false;
    const int32_t got = reader_.Collect(read.ticket, read.image);
    read.arrived =
        got >= 0 && static_cast<size_t>(got) == read.length && read.image.size() == read.length;
  }
  return read.arrived;
}

void WalkAhead::Ask(FileBlock& table, int& source, platform::dos::ReadMapping& mapping, Read& read,
                    int32_t recNo, size_t length) {
  read.recNo = recNo;
  read.asked = read.arrived = false;
  read.mapping = nullptr;
  platform::dos::Handle file = platform::dos::kNoHandle;
  int64_t offset = 0;
  // A test's call routine must see every read, even one put in place now.
  if (source == -1 || !platform::dos::HostRoutineInPlace() ||
      !recordmgr::RecordOnDisk(table.Handle(), recNo, file, offset))
    return;
  if (mapping.Mapped()) {
    // Beyond the size mapped (a record added since), or once the mapping
    // was given up, the record is read in the ordinary way.
    if (offset <= mapping.Size() - static_cast<int64_t>(length)) {
      read.mapping = &mapping;
      read.offset = offset;
      read.length = length;
      mapping.Prefetch(offset, length);
    }
    return;
  }
  if (source == -2) source = reader_.AddSource(file);
  if (source < 0) return;
  read.image.resize(length);
  read.length = length;
  read.ticket = reader_.Ask(source, offset, std::move(read.image));
  read.image = RecordImage();
  read.asked = true;
}

WalkAhead::~WalkAhead() {
  // The tables must not copy pages out of mappings about to go.
  if (chartKeys_.Mapped()) recordmgr::ReadKeysThrough(chart_.Handle(), nullptr);
  if (visits_ != nullptr && visitKeys_.Mapped())
    recordmgr::ReadKeysThrough(visits_->Handle(), nullptr);
}

void WalkAhead::AdviseKeys(FileBlock& table, platform::dos::ReadMapping& mapping) {
  platform::dos::Handle file = platform::dos::kNoHandle;
  if (!platform::dos::HostRoutineInPlace() || !recordmgr::KeysOnDisk(table.Handle(), file)) return;
  platform::dos::AheadReader::AdviseWhole(file);
  // Not brought in whole: of the several keys of the file the walk reads
  // one, the advice above brings the file in, and a page is mapped when it
  // is first fetched.
  if (mapping.Map(file, false)) recordmgr::ReadKeysThrough(table.Handle(), &mapping);
}

void WalkAhead::MapData(FileBlock& table, platform::dos::ReadMapping& mapping) {
  platform::dos::Handle file = platform::dos::kNoHandle;
  int64_t offset = 0;
  if (platform::dos::HostRoutineInPlace() &&
      recordmgr::RecordOnDisk(table.Handle(), 1, file, offset))
    mapping.Map(file, true);
}

void WalkAhead::Fill() {
  // The name key's pages and the visit key's are read on this thread in an
  // order that jumps about the key files: on a cold disk each would be a
  // seek of its own.
  if (!started_) {
    started_ = true;
    AdviseKeys(chart_, chartKeys_);
    MapData(chart_, chartMapping_);
    if (visits_ != nullptr) {
      AdviseKeys(*visits_, visitKeys_);
      MapData(*visits_, visitMapping_);
    }
    if (chartMapping_.Mapped() && (visits_ == nullptr || visitMapping_.Mapped()))
      depth_ = kMappedAhead;
  }
  while (!ended_ && count_ < depth_) {
    Patient& p = ring_[(head_ + count_) % kPatients];
    ++count_;
    p.visitsFound = false;
    p.visits.clear();
    p.nextVisit = 0;
    p.visitsEnd = {};
    int32_t recNo = 0;
    key_.clear();
    p.stepped = chart_.StepKeyForward(chartNameKey_, recNo, key_);
    if (!p.stepped.Ok()) {
      p.chart.asked = p.chart.arrived = false;
      p.chart.mapping = nullptr;
      p.chart.recNo = 0;
      ended_ = true;
      break;
    }
    Ask(chart_, chartSource_, chartMapping_, p.chart, recNo, ChartRecord::kLength);
  }
  if (visits_ == nullptr) return;
  // A patient's visits are looked up once its chart has had time to arrive:
  // half the queue after it was asked for (all of them at the walk's end),
  // and always the patient handed out next.
  size_t due = count_;
  if (!ended_) due = count_ > depth_ / 2 ? count_ - depth_ / 2 : std::min<size_t>(count_, 1);
  for (; withVisits_ < due; ++withVisits_) FindVisits(ring_[(head_ + withVisits_) % kPatients]);
}

void WalkAhead::FindVisits(Patient& p) {
  if (!p.stepped.Ok() || !Arrived(p.chart)) return;
  const int32_t patientId = LoadInt32(p.chart.image.data() + kChartPatientIdAt);
  const std::string patient = LongKey(patientId);
  key_ = VisitKey(patientId, INT32_MAX);
  int32_t recNo = 0;
  TableStatus found = visits_->LocateKeyAtOrAfter(visitKey_, recNo, key_);
  while (found.Ok() && key_.compare(0, 4, patient) == 0) {
    if (p.visits.size() < kVisitsAsked)
      Ask(*visits_, visitSource_, visitMapping_, p.visitReads[p.visits.size()], recNo,
          VisitRecord::kLength);
    p.visits.push_back(recNo);
    found = visits_->StepKeyForward(visitKey_, recNo, key_);
  }
  p.visitsEnd = found;
  p.visitsFound = true;
}

}  // namespace patientdb
