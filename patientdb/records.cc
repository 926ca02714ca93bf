// Record layouts of the patient tables, field by field, and their keys.
#include "patientdb/records.h"

#include <cassert>

#include "patientdb/keys.h"
#include "util/text.h"

namespace patientdb {

namespace {

// Walks an image from offset 0, one field after the other, so that every
// layout below reads as its table of offsets.
class Reader {
 public:
  explicit Reader(Bytes image) : p_(image.data()), size_(image.size()) {}
  int32_t Int32() { return LoadInt32(Take(4)); }
  uint16_t Word() { return LoadUint16(Take(2)); }
  uint8_t Byte() { return *Take(1); }
  template <typename Field>
  void Into(Field& field) {
    field.DecodeFrom(Take(sizeof(field.bytes)));
  }
  void Into(PersonBlock& block) { block.DecodeFrom(Take(PersonBlock::kEncodedLength)); }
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
  void Int32(int32_t v) { StoreInt32(Take(4), v); }
  void Word(uint16_t v) { StoreUint16(Take(2), v); }
  void Byte(uint8_t v) { *Take(1) = v; }
  template <typename Field>
  void From(const Field& field) {
    field.EncodeTo(Take(sizeof(field.bytes)));
  }
  void From(const PersonBlock& block) { block.EncodeTo(Take(PersonBlock::kEncodedLength)); }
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
  w.From(phone);
  w.From(address);
  w.From(address2);
  w.From(city);
  w.From(county);
  w.From(district);
  w.From(postalCode);
  w.From(lastName);
  w.From(firstName);
  assert(w.Offset() == kEncodedLength);
}

void PersonBlock::DecodeFrom(const uint8_t* src) {
  Reader r(Bytes(src, kEncodedLength));
  r.Into(phone);
  r.Into(address);
  r.Into(address2);
  r.Into(city);
  r.Into(county);
  r.Into(district);
  r.Into(postalCode);
  r.Into(lastName);
  r.Into(firstName);
  assert(r.Offset() == kEncodedLength);
}

// ---- ChartRecord ------------------------------------------------------------

ChartRecord ChartRecord::DecodeFrom(Bytes image) {
  ChartRecord c;
  Reader r(image);
  c.reserved = r.Int32();
  c.patientId = r.Int32();
  c.changeDate = r.Int32();
  c.changeTime = r.Int32();
  r.Into(c.person);
  r.Into(c.sex);
  c.statusNumber = static_cast<int8_t>(r.Byte());
  r.Into(c.chartNumber);
  r.Into(c.socialSecurity);
  r.Into(c.accountNumber);
  r.Into(c.groupNumber);
  r.Into(c.patientClass);
  r.Into(c.statusCode);
  r.Into(c.workPhone);
  r.Into(c.workExtension);
  c.birthDate = r.Int32();
  c.firstVisitDate = r.Int32();
  r.Into(c.referredBy);
  c.appointmentDate = r.Int32();
  c.appointmentTime = r.Int32();
  r.Into(c.appointmentReason);
  c.commentLink = r.Int32();
  r.Into(c.physician2);
  r.Into(c.physician1);
  r.Into(c.insurer);
  r.Into(c.employer);
  r.Into(c.remarks);
  c.recallDate = r.Int32();
  c.keptWord = r.Word();
  r.Into(c.keptBytes);
  c.checksum = r.Word();
  assert(r.Offset() == kLength);
  return c;
}

void ChartRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Int32(patientId);
  w.Int32(changeDate);
  w.Int32(changeTime);
  w.From(person);
  w.From(sex);
  w.Byte(static_cast<uint8_t>(statusNumber));
  w.From(chartNumber);
  w.From(socialSecurity);
  w.From(accountNumber);
  w.From(groupNumber);
  w.From(patientClass);
  w.From(statusCode);
  w.From(workPhone);
  w.From(workExtension);
  w.Int32(birthDate);
  w.Int32(firstVisitDate);
  w.From(referredBy);
  w.Int32(appointmentDate);
  w.Int32(appointmentTime);
  w.From(appointmentReason);
  w.Int32(commentLink);
  w.From(physician2);
  w.From(physician1);
  w.From(insurer);
  w.From(employer);
  w.From(remarks);
  w.Int32(recallDate);
  w.Word(keptWord);
  w.From(keptBytes);
  w.Word(checksum);
  assert(w.Offset() == kLength);
}

RecordImage ChartRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string ChartRecord::Key(int keyNr) const {
  switch (keyNr) {
    case 1:
      return FitText(UpCase(JoinNames(person.lastName.View(), person.firstName.View())), 15);
    case 2:
      return socialSecurity.Text();
    case 3:
      return chartNumber.Text();
    case 4:
      return LongKey(patientId);
    case 5:
      return LongKey(appointmentDate) + LongKey(appointmentTime) +
             UpCase(physician1.View().substr(0, 6));
    case 6:
      return person.postalCode.Text();
    default:
      return {};
  }
}

// ---- VisitRecord ------------------------------------------------------------

VisitRecord VisitRecord::New() {
  VisitRecord v;
  for (int i = 0; i < kFixedLabSlots; ++i) v.labSlots[i].labId = static_cast<uint16_t>(i + 1);
  return v;
}

VisitRecord VisitRecord::DecodeFrom(Bytes image) {
  VisitRecord v;
  Reader r(image);
  v.reserved = r.Int32();
  v.patientId = r.Int32();
  v.visitDate = r.Int32();
  r.Into(v.seenBy);
  v.commentLink = r.Int32();
  r.Into(v.keptText);
  for (DiagnosisEntry& d : v.diagnoses) {
    r.Into(d.description);
    r.Into(d.code);
  }
  for (ProcedureEntry& p : v.procedures) {
    r.Into(p.description);
    r.Into(p.code);
    r.Into(p.extra);
  }
  for (LabSlot& s : v.labSlots) {
    s.labId = r.Word();
    s.value = util::MoneyValue::FromWord(static_cast<uint32_t>(r.Int32()));
  }
  r.Into(v.keptBytes);
  v.fasting = r.Byte();
  v.slotCount = r.Byte();
  v.checksum = r.Word();
  assert(r.Offset() == kLength);
  return v;
}

void VisitRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Int32(patientId);
  w.Int32(visitDate);
  w.From(seenBy);
  w.Int32(commentLink);
  w.From(keptText);
  for (const DiagnosisEntry& d : diagnoses) {
    w.From(d.description);
    w.From(d.code);
  }
  for (const ProcedureEntry& p : procedures) {
    w.From(p.description);
    w.From(p.code);
    w.From(p.extra);
  }
  for (const LabSlot& s : labSlots) {
    w.Word(s.labId);
    w.Int32(static_cast<int32_t>(s.value.Word()));
  }
  w.From(keptBytes);
  w.Byte(fasting);
  w.Byte(slotCount);
  w.Word(checksum);
  assert(w.Offset() == kLength);
}

RecordImage VisitRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string VisitRecord::Key(int keyNr) const {
  if (keyNr != 1) return {};
  return LongKey(patientId) + DescKey(LongKey(visitDate), 4);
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
  TherapyRecord t;
  Reader r(image);
  t.reserved = r.Int32();
  t.patientId = r.Int32();
  t.date = r.Int32();
  t.kind = r.Byte();
  t.keptByte = r.Byte();
  r.Into(t.name);
  r.Into(t.dose);
  r.Into(t.frequency);
  t.stopDate = r.Int32();
  t.continuing = r.Byte();
  t.adverseEvent = r.Byte();
  t.commentLink = r.Int32();
  t.checksum = r.Word();
  assert(r.Offset() == kLength);
  return t;
}

void TherapyRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Int32(patientId);
  w.Int32(date);
  w.Byte(kind);
  w.Byte(keptByte);
  w.From(name);
  w.From(dose);
  w.From(frequency);
  w.Int32(stopDate);
  w.Byte(continuing);
  w.Byte(adverseEvent);
  w.Int32(commentLink);
  w.Word(checksum);
  assert(w.Offset() == kLength);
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
  DoctorRecord d;
  Reader r(image);
  d.reserved = r.Int32();
  d.kind = r.Byte();
  d.keptByte = r.Byte();
  r.Into(d.person);
  r.Into(d.doctorNumber);
  d.checksum = r.Word();
  assert(r.Offset() == kLength);
  return d;
}

void DoctorRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Byte(kind);
  w.Byte(keptByte);
  w.From(person);
  w.From(doctorNumber);
  w.Word(checksum);
  assert(w.Offset() == kLength);
}

RecordImage DoctorRecord::Encode() const {
  return EncodeRecord(*this);
}

std::span<char> DoctorRecord::PartText(int n) {
  return n == 10 ? std::span<char>(doctorNumber.bytes) : person.PartText(n);
}

std::string DoctorRecord::DisplayName() const {
  if (kind == kInsurer) return person.lastName.Text() + person.firstName.Text();
  return FitText(JoinNames(person.lastName.View(), person.firstName.View()), kDisplayNameLength);
}

void DoctorRecord::SetInsurerName(std::string_view name) {
  const std::string fitted = FitText(name, kDisplayNameLength);
  person.lastName.Set(std::string_view(fitted).substr(0, 16));
  person.firstName.Set(std::string_view(fitted).substr(16, 16));
}

std::string DoctorRecord::Key(int keyNr) const {
  if (keyNr != 1) return {};
  return DoctorReferenceKey(kind, DisplayName());
}

std::string DoctorReferenceKey(uint8_t kind, std::string_view displayName) {
  return ByteText(kind) + UpCase(displayName);
}

// ---- ProcDiaRecord ----------------------------------------------------------

ProcDiaRecord ProcDiaRecord::DecodeFrom(Bytes image) {
  ProcDiaRecord p;
  Reader r(image);
  p.reserved = r.Int32();
  p.keptByte = r.Byte();
  p.kind = r.Byte();
  r.Into(p.description);
  r.Into(p.code);
  r.Into(p.keptBytes);
  p.checksum = r.Word();
  assert(r.Offset() == kLength);
  return p;
}

void ProcDiaRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Byte(keptByte);
  w.Byte(kind);
  w.From(description);
  w.From(code);
  w.From(keptBytes);
  w.Word(checksum);
  assert(w.Offset() == kLength);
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
  ListRecord l;
  Reader r(image);
  l.reserved = r.Int32();
  r.Into(l.text);
  l.checksum = r.Word();
  assert(r.Offset() == kLength);
  return l;
}

void ListRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.From(text);
  w.Word(checksum);
  assert(w.Offset() == kLength);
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
  CommentPart c;
  Reader r(image);
  c.reserved = r.Int32();
  c.partNumber = r.Byte();
  c.kind = r.Byte();
  c.length = r.Word();
  c.link = r.Int32();
  for (char& ch : c.text) ch = static_cast<char>(r.Byte());
  c.checksum = r.Word();
  assert(r.Offset() == kLength);
  return c;
}

void CommentPart::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Byte(partNumber);
  w.Byte(kind);
  w.Word(length);
  w.Int32(link);
  for (char ch : text) w.Byte(static_cast<uint8_t>(ch));
  w.Word(checksum);
  assert(w.Offset() == kLength);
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
  LabDefRecord l;
  Reader r(image);
  l.reserved = r.Int32();
  r.Into(l.name);
  l.labId = r.Int32();
  r.Into(l.keptBytes);
  l.checksum = r.Word();
  assert(r.Offset() == kLength);
  return l;
}

void LabDefRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.From(name);
  w.Int32(labId);
  w.From(keptBytes);
  w.Word(checksum);
  assert(w.Offset() == kLength);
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
  FieldDefRecord f;
  Reader r(image);
  f.reserved = r.Int32();
  r.Into(f.keySource);
  r.Into(f.displayName);
  f.fieldId = r.Word();
  f.checksum = r.Word();
  assert(r.Offset() == kLength);
  return f;
}

void FieldDefRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.From(keySource);
  w.From(displayName);
  w.Word(fieldId);
  w.Word(checksum);
  assert(w.Offset() == kLength);
}

RecordImage FieldDefRecord::Encode() const {
  return EncodeRecord(*this);
}

}  // namespace patientdb
