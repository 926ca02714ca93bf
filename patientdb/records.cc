// Record layouts of the patient tables, field by field, and their keys.
#include "patientdb/records.h"

#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "patientdb/keys.h"
#include "util/text.h"

namespace patientdb {

namespace {

constexpr size_t kLabSlotLength = 6;  // a lab id, then its value's word

// Walks an image from offset 0, one field after the other: the Reader
// reads each member from its bytes, the Writer writes it there. Every layout
// below is one list of its members in offset order that both walk, so the
// two directions cannot drift apart.
class Reader {
 public:
  explicit Reader(Bytes image) : p_(image.data()), size_(image.size()) {}
  template <typename Field>
  void operator()(Field& field) {
    if constexpr (std::is_same_v<Field, int32_t>) {
      field = LoadInt32(Take(4));
    } else if constexpr (std::is_same_v<Field, uint16_t>) {
      field = LoadUint16(Take(2));
    } else if constexpr (std::is_same_v<Field, uint8_t>) {
      field = *Take(1);
    } else if constexpr (std::is_same_v<Field, int8_t>) {
      field = static_cast<int8_t>(*Take(1));
    } else if constexpr (std::is_same_v<Field, util::MoneyValue>) {
      field = util::MoneyValue::FromWord(static_cast<uint32_t>(LoadInt32(Take(4))));
    } else {
      field.DecodeFrom(Take(sizeof(field.bytes)));  // FixedText, RawBytes
    }
  }
  template <size_t N>
  void operator()(std::array<char, N>& text) {
    const uint8_t* src = Take(N);
    for (size_t i = 0; i < N; ++i) text[i] = static_cast<char>(src[i]);
  }
  // A visit's lab slots, six bytes each, in one pass.
  template <size_t N>
  void operator()(std::array<LabSlot, N>& slots) {
    const uint8_t* src = Take(N * kLabSlotLength);
    for (LabSlot& slot : slots) {
      slot.labId = LoadUint16(src);
      slot.value = util::MoneyValue::FromWord(static_cast<uint32_t>(LoadInt32(src + 2)));
      src += kLabSlotLength;
    }
  }
  // The first `length` bytes of the record, whose members `walk` reads one
  // by one: where they lie in memory as on disk, they are read as one block.
  template <typename Record, typename Walk>
  void Block(Record& record, size_t length, Walk walk) {
    if constexpr (std::endian::native == std::endian::little) {
      static_assert(std::is_trivially_copyable_v<Record>);
      assert(offset_ == 0);
      std::memcpy(static_cast<void*>(&record), Take(length), length);
    } else {
      walk();
    }
  }
  size_t Offset() const { return offset_; }

 private:
  const uint8_t* Take(size_t n) {
    assert(offset_ + n <= size_);
    const uint8_t* at = p_ + offset_;
    offset_ += n;
    return at;
  }
  const uint8_t* p_;
  size_t size_;
  size_t offset_ = 0;
};

class Writer {
 public:
  explicit Writer(MutableBytes image) : p_(image.data()), size_(image.size()) {}
  template <typename Field>
  void operator()(const Field& field) {
    if constexpr (std::is_same_v<Field, int32_t>) {
      StoreInt32(Take(4), field);
    } else if constexpr (std::is_same_v<Field, uint16_t>) {
      StoreUint16(Take(2), field);
    } else if constexpr (std::is_same_v<Field, uint8_t>) {
      *Take(1) = field;
    } else if constexpr (std::is_same_v<Field, int8_t>) {
      *Take(1) = static_cast<uint8_t>(field);
    } else if constexpr (std::is_same_v<Field, util::MoneyValue>) {
      StoreInt32(Take(4), static_cast<int32_t>(field.Word()));
    } else {
      field.EncodeTo(Take(sizeof(field.bytes)));  // FixedText, RawBytes
    }
  }
  template <size_t N>
  void operator()(const std::array<char, N>& text) {
    uint8_t* dst = Take(N);
    for (size_t i = 0; i < N; ++i) dst[i] = static_cast<uint8_t>(text[i]);
  }
  template <size_t N>
  void operator()(const std::array<LabSlot, N>& slots) {
    for (const LabSlot& slot : slots) {
      (*this)(slot.labId);
      (*this)(slot.value);
    }
  }
  template <typename Record, typename Walk>
  void Block(const Record& record, size_t length, Walk walk) {
    if constexpr (std::endian::native == std::endian::little) {
      static_assert(std::is_trivially_copyable_v<Record>);
      assert(offset_ == 0);
      std::memcpy(Take(length), static_cast<const void*>(&record), length);
    } else {
      walk();
    }
  }
  size_t Offset() const { return offset_; }

 private:
  uint8_t* Take(size_t n) {
    assert(offset_ + n <= size_);
    uint8_t* at = p_ + offset_;
    offset_ += n;
    return at;
  }
  uint8_t* p_;
  size_t size_;
  size_t offset_ = 0;
};

// The layouts, for a record to read into (Record) and to write out
// (const Record).
template <typename T, typename Record>
concept Of = std::same_as<std::remove_const_t<T>, Record>;

template <typename Io, Of<PersonBlock> Block>
void Fields(Io& io, Block& b) {
  io(b.phone);
  io(b.address);
  io(b.address2);
  io(b.city);
  io(b.county);
  io(b.district);
  io(b.postalCode);
  io(b.lastName);
  io(b.firstName);
}

template <typename Io, Of<ChartRecord> Record>
void Fields(Io& io, Record& c) {
  io(c.reserved);
  io(c.patientId);
  io(c.changeDate);
  io(c.changeTime);
  Fields(io, c.person);
  io(c.sex);
  io(c.statusNumber);
  io(c.chartNumber);
  io(c.socialSecurity);
  io(c.accountNumber);
  io(c.groupNumber);
  io(c.patientClass);
  io(c.statusCode);
  io(c.workPhone);
  io(c.workExtension);
  io(c.birthDate);
  io(c.firstVisitDate);
  io(c.referredBy);
  io(c.appointmentDate);
  io(c.appointmentTime);
  io(c.appointmentReason);
  io(c.commentLink);
  io(c.physician2);
  io(c.physician1);
  io(c.insurer);
  io(c.employer);
  io(c.remarks);
  io(c.recallDate);
  io(c.keptWord);
  io(c.keptBytes);
  io(c.checksum);
}

// A visit's members up to its lab slots are little-endian words at offsets
// their size divides and texts of bytes, so the compiler lays them out as
// the disk does; a lab slot (a word after a half word) it does not.
constexpr size_t kVisitBlockLength = 1032;
static_assert(offsetof(VisitRecord, patientId) == 4 && offsetof(VisitRecord, visitDate) == 8 &&
              offsetof(VisitRecord, seenBy) == 12 && offsetof(VisitRecord, commentLink) == 44 &&
              offsetof(VisitRecord, keptText) == 48 && offsetof(VisitRecord, diagnoses) == 76 &&
              offsetof(VisitRecord, procedures) == 472 &&
              offsetof(VisitRecord, labSlots) == kVisitBlockLength &&
              sizeof(DiagnosisEntry) == 36 && sizeof(ProcedureEntry) == 40);

template <typename Io, Of<VisitRecord> Record>
void Fields(Io& io, Record& v) {
  io.Block(v, kVisitBlockLength, [&] {
    io(v.reserved);
    io(v.patientId);
    io(v.visitDate);
    io(v.seenBy);
    io(v.commentLink);
    io(v.keptText);
    for (auto& d : v.diagnoses) {
      io(d.description);
      io(d.code);
    }
    for (auto& p : v.procedures) {
      io(p.description);
      io(p.code);
      io(p.extra);
    }
  });
  io(v.labSlots);
  io(v.keptBytes);
  io(v.fasting);
  io(v.slotCount);
  io(v.checksum);
}

template <typename Io, Of<TherapyRecord> Record>
void Fields(Io& io, Record& t) {
  io(t.reserved);
  io(t.patientId);
  io(t.date);
  io(t.kind);
  io(t.keptByte);
  io(t.name);
  io(t.dose);
  io(t.frequency);
  io(t.stopDate);
  io(t.continuing);
  io(t.adverseEvent);
  io(t.commentLink);
  io(t.checksum);
}

template <typename Io, Of<DoctorRecord> Record>
void Fields(Io& io, Record& d) {
  io(d.reserved);
  io(d.kind);
  io(d.keptByte);
  Fields(io, d.person);
  io(d.doctorNumber);
  io(d.checksum);
}

template <typename Io, Of<ProcDiaRecord> Record>
void Fields(Io& io, Record& p) {
  io(p.reserved);
  io(p.keptByte);
  io(p.kind);
  io(p.description);
  io(p.code);
  io(p.keptBytes);
  io(p.checksum);
}

template <typename Io, Of<ListRecord> Record>
void Fields(Io& io, Record& l) {
  io(l.reserved);
  io(l.text);
  io(l.checksum);
}

template <typename Io, Of<CommentPart> Record>
void Fields(Io& io, Record& c) {
  io(c.reserved);
  io(c.partNumber);
  io(c.kind);
  io(c.length);
  io(c.link);
  io(c.text);
  io(c.checksum);
}

template <typename Io, Of<LabDefRecord> Record>
void Fields(Io& io, Record& l) {
  io(l.reserved);
  io(l.name);
  io(l.labId);
  io(l.keptBytes);
  io(l.checksum);
}

template <typename Io, Of<FieldDefRecord> Record>
void Fields(Io& io, Record& f) {
  io(f.reserved);
  io(f.keySource);
  io(f.displayName);
  io(f.fieldId);
  io(f.checksum);
}

template <typename Record>
Record Decoded(Bytes image) {
  Record record;
  Reader r(image);
  Fields(r, record);
  assert(r.Offset() == Record::kLength);
  return record;
}

template <typename Record>
void EncodeInto(const Record& record, MutableBytes image) {
  Writer w(image);
  Fields(w, record);
  assert(w.Offset() == Record::kLength);
}

template <typename Record>
RecordImage EncodeRecord(const Record& record) {
  RecordImage image(Record::kLength);
  record.EncodeTo(image);
  return image;
}

std::string ByteText(uint8_t b) {
  return std::string(1, static_cast<char>(b));
}

}  // namespace

// ---- PersonBlock ------------------------------------------------------------

std::span<char> PersonBlock::PartText(int n) {
  switch (n) {
    case 1:
      return lastName.bytes;
    case 2:
      return firstName.bytes;
    case 3:
      return address.bytes;
    case 4:
      return address2.bytes;
    case 5:
      return city.bytes;
    case 6:
      return county.bytes;
    case 7:
      return postalCode.bytes;
    case 8:
      return district.bytes;
    case 9:
      return phone.bytes;
    default:
      return {};
  }
}

void PersonBlock::EncodeTo(uint8_t* dst) const {
  Writer w(MutableBytes(dst, kEncodedLength));
  Fields(w, *this);
  assert(w.Offset() == kEncodedLength);
}

std::string PersonBlock::ListedName() const {
  std::string name(util::TrimmedView(lastName.View()));
  if (const std::string_view first = util::TrimmedView(firstName.View()); !first.empty())
    name.append(", ").append(first);
  return name;
}

void PersonBlock::DecodeFrom(const uint8_t* src) {
  Reader r(Bytes(src, kEncodedLength));
  Fields(r, *this);
  assert(r.Offset() == kEncodedLength);
}

// ---- ChartRecord ------------------------------------------------------------

ChartRecord ChartRecord::DecodeFrom(Bytes image) {
  return Decoded<ChartRecord>(image);
}

void ChartRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage ChartRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string ChartRecord::Key(int keyNr) const {
  std::string key;
  KeyInto(keyNr, key);
  return key;
}

void ChartRecord::KeyInto(int keyNr, std::string& key) const {
  key.clear();
  switch (keyNr) {
    case 1:
      // The two names joined, upper-cased, fitted to 15.
      AppendJoinedNames(key, person.lastName.View(), person.firstName.View());
      util::UpperInPlace(key);
      key.resize(15, ' ');
      return;
    case 2:
      key.assign(socialSecurity.View());
      return;
    case 3:
      key.assign(chartNumber.View());
      return;
    case 4:
      AppendLongKey(key, patientId);
      return;
    case 5: {
      AppendLongKey(key, appointmentDate);
      AppendLongKey(key, appointmentTime);
      const size_t at = key.size();
      key.append(physician1.View().substr(0, 6));
      util::UpperInPlace(std::span<char>(key).subspan(at));
      return;
    }
    case 6:
      key.assign(person.postalCode.View());
      return;
    default:
      return;
  }
}

// ---- VisitRecord ------------------------------------------------------------

VisitRecord VisitRecord::New() {
  VisitRecord v;
  for (int i = 0; i < kFixedLabSlots; ++i) v.labSlots[i].labId = static_cast<uint16_t>(i + 1);
  return v;
}

VisitRecord VisitRecord::DecodeFrom(Bytes image) {
  return Decoded<VisitRecord>(image);
}

void VisitRecord::DecodeInto(Bytes image, VisitRecord& record) {
  Reader r(image);
  Fields(r, record);
  assert(r.Offset() == kLength);
}

void VisitRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage VisitRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string VisitKey(int32_t patientId, int32_t visitDate) {
  // LongKey(patientId) + DescKey(LongKey(visitDate), 4), built in place:
  // it is built for every visit stored.
  std::string key(8, '\0');
  const uint32_t id = static_cast<uint32_t>(patientId) ^ 0x80000000u;
  const uint32_t date = ~(static_cast<uint32_t>(visitDate) ^ 0x80000000u);
  for (int i = 0; i < 4; ++i) {
    key[static_cast<size_t>(i)] = static_cast<char>(id >> (24 - 8 * i));
    key[static_cast<size_t>(4 + i)] = static_cast<char>(date >> (24 - 8 * i));
  }
  return key;
}

std::string VisitRecord::Key(int keyNr) const {
  if (keyNr != 1) return {};
  return VisitKey(patientId, visitDate);
}

std::string VisitRecord::KeyOfImage(Bytes image, int keyNr) {
  if (keyNr != 1) return {};
  return VisitKey(LoadInt32(image.data() + offsetof(VisitRecord, patientId)),
                  LoadInt32(image.data() + offsetof(VisitRecord, visitDate)));
}

// ---- TherapyRecord ----------------------------------------------------------

TherapyRecord TherapyRecord::New(uint8_t kind, int32_t today) {
  TherapyRecord t;
  t.kind = kind;
  if (kind == 2) {
    t.date = today;
    t.stopDate = -1;
    t.continuing = 1;
    t.adverseEvent = 0;
  }
  return t;
}

TherapyRecord TherapyRecord::DecodeFrom(Bytes image) {
  return Decoded<TherapyRecord>(image);
}

void TherapyRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage TherapyRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string TherapyRecord::Key(int keyNr) const {
  if (keyNr != 1) return {};
  return ByteText(kind) + LongKey(patientId) + ByteText(StopMark()) + DescKey(LongKey(date), 4) +
         name.Text();
}

// ---- DoctorRecord -----------------------------------------------------------

DoctorRecord DoctorRecord::New(uint8_t kind) {
  DoctorRecord d;
  d.kind = kind;
  return d;
}

DoctorRecord DoctorRecord::DecodeFrom(Bytes image) {
  return Decoded<DoctorRecord>(image);
}

void DoctorRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage DoctorRecord::Encode() const {
  return EncodeRecord(*this);
}

std::span<char> DoctorRecord::PartText(int n) {
  return n == 10 ? std::span<char>(doctorNumber.bytes) : person.PartText(n);
}

std::string DoctorRecord::DisplayName() const {
  std::string name;
  DisplayNameInto(name);
  return name;
}

void DoctorRecord::DisplayNameInto(std::string& name) const {
  name.clear();
  if (kind == kInsurer) {
    name.append(person.lastName.View()).append(person.firstName.View());
    return;
  }
  // The two parts joined, then fitted: cut or padded with blanks.
  AppendJoinedNames(name, person.lastName.View(), person.firstName.View());
  name.resize(kDisplayNameLength, ' ');
}

void DoctorRecord::KeyInto(std::string& key) const {
  DisplayNameInto(key);
  key.insert(key.begin(), static_cast<char>(kind));
  util::UpperInPlace(std::span<char>(key).subspan(1));
}

void DoctorRecord::SetInsurerName(std::string_view name) {
  const std::string fitted = FitText(name, kDisplayNameLength);
  person.lastName.Set(std::string_view(fitted).substr(0, 16));
  person.firstName.Set(std::string_view(fitted).substr(16, 16));
}

std::string DoctorRecord::Key(int keyNr) const {
  if (keyNr != 1) return {};
  std::string key;
  KeyInto(key);
  return key;
}

std::string DoctorReferenceKey(uint8_t kind, std::string_view displayName) {
  std::string key;
  DoctorReferenceKey(kind, displayName, key);
  return key;
}

void DoctorReferenceKey(uint8_t kind, std::string_view displayName, std::string& key) {
  key.resize(1 + displayName.size());
  key[0] = static_cast<char>(kind);
  displayName.copy(key.data() + 1, displayName.size());
  util::UpperInPlace(std::span<char>(key).subspan(1));
}

// ---- ProcDiaRecord ----------------------------------------------------------

ProcDiaRecord ProcDiaRecord::DecodeFrom(Bytes image) {
  return Decoded<ProcDiaRecord>(image);
}

void ProcDiaRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage ProcDiaRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string ProcDiaRecord::Key(int keyNr) const {
  switch (keyNr) {
    case 1:
      return UpCase(ByteText(kind) + description.Text());
    case 2:
      return UpCase(ByteText(kind) + code.Text());
    default:
      return {};
  }
}

// ---- ListRecord -------------------------------------------------------------

ListRecord ListRecord::DecodeFrom(Bytes image) {
  return Decoded<ListRecord>(image);
}

void ListRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage ListRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string ListKey(Bytes image, int keyLength) {
  if (keyLength <= 0 || image.size() < static_cast<size_t>(4 + keyLength)) return {};
  return UpCase(std::string_view(reinterpret_cast<const char*>(image.data()) + 4, keyLength));
}

// ---- CommentPart ------------------------------------------------------------

int CommentPart::PartsFor(int length) {
  const int parts = (length + kTextLength - 1) / kTextLength;
  return std::min(parts, kMaxParts);
}

CommentPart CommentPart::DecodeFrom(Bytes image) {
  return Decoded<CommentPart>(image);
}

void CommentPart::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage CommentPart::Encode() const {
  return EncodeRecord(*this);
}

std::string CommentKey(uint8_t kind, uint8_t part, int32_t link) {
  return ByteText(kind) + ByteText(part) + util::PadText(LongKey(link), 40);
}

std::string CommentPart::Key(int keyNr) const {
  if (keyNr != 1) return {};
  if (kind == kComment || partNumber != 1) return CommentKey(kind, partNumber, link);
  // Part 1 of other texts is keyed by its opening words and its link value.
  std::string tail(text.data(), 36);
  uint8_t linkBytes[4];
  StoreInt32(linkBytes, link);
  tail.append(reinterpret_cast<const char*>(linkBytes), 4);
  return ByteText(kind) + ByteText(partNumber) + UpCase(tail);
}

// ---- LabDefRecord -----------------------------------------------------------

LabDefRecord LabDefRecord::DecodeFrom(Bytes image) {
  return Decoded<LabDefRecord>(image);
}

void LabDefRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage LabDefRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string LabDefRecord::Key(int keyNr) const {
  switch (keyNr) {
    case 1:
      return UpCase(name.View());
    case 2:
      return LongKey(labId);
    default:
      return {};
  }
}

// ---- FieldDefRecord ---------------------------------------------------------

FieldDefRecord FieldDefRecord::DecodeFrom(Bytes image) {
  return Decoded<FieldDefRecord>(image);
}

void FieldDefRecord::EncodeTo(MutableBytes image) const {
  EncodeInto(*this, image);
}

RecordImage FieldDefRecord::Encode() const {
  return EncodeRecord(*this);
}

}  // namespace patientdb
