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

int PersonBlock::PartWidth(int n) {
  switch (n) {
    case 1:
    case 2:
      return 16;
    case 3:
    case 4:
      return 26;
    case 5:
    case 6:
    case 8:
      return 18;
    case 7:
      return 10;
    case 9:
      return 14;
    case 10:
      return 6;
    default:
      return 0;
  }
}

std::string_view PersonBlock::Part(int n) const {
  switch (n) {
    case 1:
      return part1.View();
    case 2:
      return part2.View();
    case 3:
      return part3.View();
    case 4:
      return part4.View();
    case 5:
      return part5.View();
    case 6:
      return part6.View();
    case 7:
      return part7.View();
    case 8:
      return part8.View();
    case 9:
      return part9.View();
    default:
      return {};
  }
}

void PersonBlock::SetPart(int n, std::string_view text) {
  switch (n) {
    case 1:
      part1.Set(text);
      break;
    case 2:
      part2.Set(text);
      break;
    case 3:
      part3.Set(text);
      break;
    case 4:
      part4.Set(text);
      break;
    case 5:
      part5.Set(text);
      break;
    case 6:
      part6.Set(text);
      break;
    case 7:
      part7.Set(text);
      break;
    case 8:
      part8.Set(text);
      break;
    case 9:
      part9.Set(text);
      break;
    default:
      break;
  }
}

void PersonBlock::EncodeTo(uint8_t* dst) const {
  Writer w(MutableBytes(dst, kEncodedLength));
  w.From(part9);
  w.From(part3);
  w.From(part4);
  w.From(part5);
  w.From(part6);
  w.From(part8);
  w.From(part7);
  w.From(part1);
  w.From(part2);
  assert(w.Offset() == kEncodedLength);
}

void PersonBlock::DecodeFrom(const uint8_t* src) {
  Reader r(Bytes(src, kEncodedLength));
  r.Into(part9);
  r.Into(part3);
  r.Into(part4);
  r.Into(part5);
  r.Into(part6);
  r.Into(part8);
  r.Into(part7);
  r.Into(part1);
  r.Into(part2);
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
  r.Into(c.id12);
  c.id33 = static_cast<int8_t>(r.Byte());
  r.Into(c.chartNumber);
  r.Into(c.socialSecurity);
  r.Into(c.id17);
  r.Into(c.id18);
  r.Into(c.id16);
  r.Into(c.id19);
  r.Into(c.id14);
  r.Into(c.id15);
  c.id20 = r.Int32();
  c.id25 = r.Int32();
  r.Into(c.id24);
  c.appointmentDate = r.Int32();
  c.appointmentTime = r.Int32();
  r.Into(c.id28);
  c.commentLink = r.Int32();
  r.Into(c.physician2);
  r.Into(c.physician1);
  r.Into(c.insurer);
  r.Into(c.id23);
  r.Into(c.id31);
  c.id32 = r.Int32();
  c.word500 = r.Word();
  r.Into(c.bytes502);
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
  w.From(id12);
  w.Byte(static_cast<uint8_t>(id33));
  w.From(chartNumber);
  w.From(socialSecurity);
  w.From(id17);
  w.From(id18);
  w.From(id16);
  w.From(id19);
  w.From(id14);
  w.From(id15);
  w.Int32(id20);
  w.Int32(id25);
  w.From(id24);
  w.Int32(appointmentDate);
  w.Int32(appointmentTime);
  w.From(id28);
  w.Int32(commentLink);
  w.From(physician2);
  w.From(physician1);
  w.From(insurer);
  w.From(id23);
  w.From(id31);
  w.Int32(id32);
  w.Word(word500);
  w.From(bytes502);
  w.Word(checksum);
  assert(w.Offset() == kLength);
}

RecordImage ChartRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string ChartRecord::Key(int keyNr) const {
  switch (keyNr) {
    case 1:
      return FitText(UpCase(JoinNames(person.part1.View(), person.part2.View())), 15);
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
      return person.part7.Text();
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
  r.Into(v.id36);
  v.commentLink = r.Int32();
  r.Into(v.bytes48);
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
  r.Into(v.bytes1500);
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
  w.From(id36);
  w.Int32(commentLink);
  w.From(bytes48);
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
  w.From(bytes1500);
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
    t.date58 = -1;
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
  t.byte13 = r.Byte();
  r.Into(t.name);
  r.Into(t.text42);
  r.Into(t.text50);
  t.date58 = r.Int32();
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
  w.Byte(byte13);
  w.From(name);
  w.From(text42);
  w.From(text50);
  w.Int32(date58);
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
  d.byte5 = r.Byte();
  r.Into(d.person);
  r.Into(d.part10);
  d.checksum = r.Word();
  assert(r.Offset() == kLength);
  return d;
}

void DoctorRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Byte(kind);
  w.Byte(byte5);
  w.From(person);
  w.From(part10);
  w.Word(checksum);
  assert(w.Offset() == kLength);
}

RecordImage DoctorRecord::Encode() const {
  return EncodeRecord(*this);
}

std::string_view DoctorRecord::Part(int n) const {
  return n == 10 ? part10.View() : person.Part(n);
}

void DoctorRecord::SetPart(int n, std::string_view text) {
  if (n == 10)
    part10.Set(text);
  else
    person.SetPart(n, text);
}

std::string DoctorRecord::DisplayName() const {
  if (kind == kInsurer) return person.part1.Text() + person.part2.Text();
  return FitText(JoinNames(person.part1.View(), person.part2.View()), kDisplayNameLength);
}

void DoctorRecord::SetInsurerName(std::string_view name) {
  const std::string fitted = FitText(name, kDisplayNameLength);
  person.part1.Set(std::string_view(fitted).substr(0, 16));
  person.part2.Set(std::string_view(fitted).substr(16, 16));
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
  p.byte4 = r.Byte();
  p.kind = r.Byte();
  r.Into(p.description);
  r.Into(p.code);
  r.Into(p.bytes42);
  p.checksum = r.Word();
  assert(r.Offset() == kLength);
  return p;
}

void ProcDiaRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.Byte(byte4);
  w.Byte(kind);
  w.From(description);
  w.From(code);
  w.From(bytes42);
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
  r.Into(l.bytes24);
  l.checksum = r.Word();
  assert(r.Offset() == kLength);
  return l;
}

void LabDefRecord::EncodeTo(MutableBytes image) const {
  Writer w(image);
  w.Int32(reserved);
  w.From(name);
  w.Int32(labId);
  w.From(bytes24);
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
