// Record layouts of the nine patient tables.
//
// Each record type is read from and written to its table image field by
// field (little-endian, fixed offsets). Fields the exchanger does not use
// are kept as raw bytes, so a record read and written back is unchanged byte
// for byte. Every type also builds its key texts; the last two bytes of every
// image are the record checksum, which the file blocks store on each write.
//
// Bytes 0-3 of every record belong to the record manager (0 in a live
// record). Dates are util::DayNumber, times util::SecondsOfDay, -1 = none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "patientdb/bytes.h"
#include "util/money.h"

namespace patientdb {

// The name, address and contact block of a patient and of a physician or
// insurer. Its sub-fields are addressed by person part numbers 1..9 (part 10
// exists only in a doctor record).
struct PersonBlock {
  static constexpr int kEncodedLength = 162;
  static constexpr int kPart7Offset = 120;  // postal code
  static constexpr int kNameOffset = 130;   // parts 1 and 2, one 32-byte name for an insurer

  FixedText<14> part9;  // 0
  FixedText<26> part3;  // 14, address line
  FixedText<26> part4;  // 40, address line
  FixedText<18> part5;  // 66
  FixedText<18> part6;  // 84
  FixedText<18> part8;  // 102
  FixedText<10> part7;  // 120, postal code 99999-9999
  FixedText<16> part1;  // 130, first in the name keys
  FixedText<16> part2;  // 146, second in the name keys

  // Width of person part n (1..10); 0 for other numbers.
  static int PartWidth(int n);
  // Parts 1..9; empty for other numbers.
  std::string_view Part(int n) const;
  void SetPart(int n, std::string_view text);

  void EncodeTo(uint8_t* dst) const;
  void DecodeFrom(const uint8_t* src);
  friend bool operator==(const PersonBlock&, const PersonBlock&) = default;
};

// Chart__2: one record per patient.
struct ChartRecord {
  static constexpr int kLength = 512;
  static constexpr int kKeyCount = 6;
  static constexpr int kPersonOffset = 16;
  // Equality leaves out the reserved bytes, the patient id, the change stamp
  // and the checksum.
  static constexpr int kCompareFrom = 16;
  static constexpr int kCompareTo = 510;

  int32_t reserved = 0;                             // 0
  int32_t patientId = 0;                            // 4, key 4
  int32_t changeDate = kBlankInt32;                 // 8, set on every store
  int32_t changeTime = kBlankInt32;                 // 12, set on every store
  PersonBlock person;                               // 16, ids 3-11
  FixedText<1> id12;                                // 178
  int8_t id33 = 0;                                  // 179, small signed number
  FixedText<11> chartNumber;                        // 180, id 1, key 3
  FixedText<11> socialSecurity;                     // 191, id 2, key 2
  FixedText<8> id17;                                // 202
  FixedText<8> id18;                                // 210
  FixedText<8> id16;                                // 218
  FixedText<8> id19;                                // 226
  FixedText<14> id14;                               // 234
  FixedText<4> id15;                                // 248
  int32_t id20 = -1;                                // 252, date
  int32_t id25 = -1;                                // 256, date
  FixedText<28> id24;                               // 260
  int32_t appointmentDate = -1;                     // 288, id 26, key 5
  int32_t appointmentTime = -1;                     // 292, id 27, key 5
  FixedText<28> id28;                               // 296, ids 28 and 35
  int32_t commentLink = 0;                          // 324
  FixedText<32> physician2;                         // 328, display name of a physician
  FixedText<32> physician1;                         // 360, display name of a physician, key 5
  FixedText<32> insurer;                            // 392, name of an insurer (id 72)
  FixedText<32> id23;                               // 424
  FixedText<40> id31;                               // 456
  int32_t id32 = -1;                                // 496, date
  uint16_t word500 = 0;                             // 500, not used by the exchanger
  RawBytes<8> bytes502 = RawBytes<8>::Filled(' ');  // 502, not used by the exchanger
  uint16_t checksum = 0;                            // 510

  static ChartRecord New() { return {}; }
  static ChartRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  // Keys 1..6; empty for other numbers.
  std::string Key(int keyNr) const;
  friend bool operator==(const ChartRecord&, const ChartRecord&) = default;
};

struct DiagnosisEntry {
  FixedText<28> description;
  FixedText<8> code;
  friend bool operator==(const DiagnosisEntry&, const DiagnosisEntry&) = default;
};
struct ProcedureEntry {
  FixedText<28> description;
  FixedText<8> code;
  RawBytes<4> extra;  // not used by the exchanger
  friend bool operator==(const ProcedureEntry&, const ProcedureEntry&) = default;
};
// A lab value of a visit; lab id 0 marks a free slot.
struct LabSlot {
  uint16_t labId = 0;
  util::MoneyValue value;
  friend bool operator==(const LabSlot&, const LabSlot&) = default;
};

// Visits_2: one record per visit, linked to its patient by the patient id.
struct VisitRecord {
  static constexpr int kLength = 1536;
  static constexpr int kKeyCount = 1;
  static constexpr int kDiagnoses = 11;
  static constexpr int kProcedures = 14;
  static constexpr int kLabSlots = 78;
  static constexpr int kFixedLabSlots = 6;  // slots 1-6 always hold lab ids 1-6

  int32_t reserved = 0;                                // 0
  int32_t patientId = 0;                               // 4
  int32_t visitDate = -1;                              // 8, id 34
  FixedText<32> id36;                                  // 12
  int32_t commentLink = 0;                             // 44
  RawBytes<28> bytes48 = RawBytes<28>::Filled(' ');    // 48, not used by the exchanger
  std::array<DiagnosisEntry, kDiagnoses> diagnoses;    // 76, 36 bytes each
  std::array<ProcedureEntry, kProcedures> procedures;  // 472, 40 bytes each
  std::array<LabSlot, kLabSlots> labSlots;             // 1032, 6 bytes each
  RawBytes<32> bytes1500;                              // 1500, not used by the exchanger
  uint8_t fasting = 1;                                 // 1532, id 43
  uint8_t slotCount = kFixedLabSlots;                  // 1533, lab slots in use from slot 1
  uint16_t checksum = 0;                               // 1534

  static VisitRecord New();
  static VisitRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  std::string Key(int keyNr) const;
  friend bool operator==(const VisitRecord&, const VisitRecord&) = default;
};

// Therapy2: kind 1 and kind 2 therapies of a patient.
struct TherapyRecord {
  static constexpr int kLength = 70;
  static constexpr int kKeyCount = 1;

  int32_t reserved = 0;          // 0
  int32_t patientId = 0;         // 4
  int32_t date = -1;             // 8, kind 1: id 91; kind 2: start date, id 83
  uint8_t kind = 1;              // 12, 1 or 2
  uint8_t byte13 = 0;            // 13, not used
  FixedText<28> name;            // 14, kind 1: id 90; kind 2: id 80
  FixedText<8> text42;           // 42, kind 2: id 81
  FixedText<8> text50;           // 50, kind 2: id 82
  int32_t date58 = kBlankInt32;  // 58, kind 2: date, id 84
  uint8_t continuing = ' ';      // 62, kind 2: flag, id 87
  uint8_t adverseEvent = ' ';    // 63, kind 2: flag, id 86
  int32_t commentLink = 0;       // 64
  uint16_t checksum = 0;         // 68

  // A kind 2 therapy starts today, continuing, without adverse event.
  static TherapyRecord New(uint8_t kind, int32_t today);
  static TherapyRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  // 1 for a stopped kind 2 therapy, which sorts after the continuing ones.
  uint8_t StopMark() const { return kind == 2 && continuing == 0 ? 1 : 0; }
  std::string Key(int keyNr) const;
  friend bool operator==(const TherapyRecord&, const TherapyRecord&) = default;
};

// doctors2: physicians (kind 1) and insurers (kind 2).
struct DoctorRecord {
  static constexpr int kLength = 176;
  static constexpr int kKeyCount = 1;
  static constexpr int kPersonOffset = 6;
  static constexpr int kDisplayNameLength = 32;
  static constexpr uint8_t kPhysician = 1;
  static constexpr uint8_t kInsurer = 2;

  int32_t reserved = 0;   // 0
  uint8_t kind = 1;       // 4
  uint8_t byte5 = ' ';    // 5, not used
  PersonBlock person;     // 6; an insurer keeps one 32-character name at 136
  FixedText<6> part10;    // 168, person part 10
  uint16_t checksum = 0;  // 174

  static DoctorRecord New(uint8_t kind);
  static DoctorRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;

  // Person parts 1..10.
  std::string_view Part(int n) const;
  void SetPart(int n, std::string_view text);
  // The name the chart refers to: for a physician the two name parts joined
  // and fitted to 32 characters, for an insurer its 32-character name. Not
  // upper-cased.
  std::string DisplayName() const;
  // Sets an insurer's 32-character name (parts 1 and 2 of the block).
  void SetInsurerName(std::string_view name);
  std::string Key(int keyNr) const;
  friend bool operator==(const DoctorRecord&, const DoctorRecord&) = default;
};

// The key text under which doctors2 holds the record that a chart names:
// kind + UpCase(display name as stored in the chart).
std::string DoctorReferenceKey(uint8_t kind, std::string_view displayName);

// ProcDia2: the procedure and diagnosis code lists of the tracking program.
struct ProcDiaRecord {
  static constexpr int kLength = 48;
  static constexpr int kKeyCount = 2;

  int32_t reserved = 0;       // 0
  uint8_t byte4 = 0;          // 4
  uint8_t kind = 0;           // 5
  FixedText<28> description;  // 6
  FixedText<8> code;          // 34
  RawBytes<4> bytes42;        // 42
  uint16_t checksum = 0;      // 46

  static ProcDiaRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  std::string Key(int keyNr) const;
  friend bool operator==(const ProcDiaRecord&, const ProcDiaRecord&) = default;
};

// SimpFlx2: list texts of the tracking program.
struct ListRecord {
  static constexpr int kLength = 36;
  static constexpr int kKeyCount = 1;
  static constexpr int kKeyLength = 30;

  int32_t reserved = 0;   // 0
  FixedText<30> text;     // 4, key source
  uint16_t checksum = 0;  // 34

  static ListRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  friend bool operator==(const ListRecord&, const ListRecord&) = default;
};

// Reports2: multi-part texts; kind 4 is a comment owned by a chart, visit or
// therapy through its comment link.
struct CommentPart {
  static constexpr int kLength = 512;
  static constexpr int kKeyCount = 1;
  static constexpr int kTextLength = 498;
  static constexpr int kMaxParts = 20;
  static constexpr uint8_t kComment = 4;

  int32_t reserved = 0;                  // 0
  uint8_t partNumber = 1;                // 4, 1-20
  uint8_t kind = kComment;               // 5
  uint16_t length = 0;                   // 6, whole text length (meaningful in part 1)
  int32_t link = 0;                      // 8, the comment link of the owner for kind 4
  std::array<char, kTextLength> text{};  // 12
  uint16_t checksum = 0;                 // 510

  // Parts a text of `length` characters takes, at most 20.
  static int PartsFor(int length);
  static CommentPart DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  std::string Key(int keyNr) const;
  friend bool operator==(const CommentPart&, const CommentPart&) = default;
};

// The key 1 text of part `part` of the comment with link value `link`.
std::string CommentKey(uint8_t kind, uint8_t part, int32_t link);

// labvalu2: the lab value definitions; the lab id is what a lab slot holds.
struct LabDefRecord {
  static constexpr int kLength = 46;
  static constexpr int kKeyCount = 2;

  int32_t reserved = 0;   // 0
  FixedText<16> name;     // 4, key 1
  int32_t labId = 0;      // 20, key 2 (unique)
  RawBytes<20> bytes24;   // 24, not used by the exchanger
  uint16_t checksum = 0;  // 44

  static LabDefRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  std::string Key(int keyNr) const;
  friend bool operator==(const LabDefRecord&, const LabDefRecord&) = default;
};

// Fields_2: the display names of the fixed data fields, read by record
// number 1..115.
struct FieldDefRecord {
  static constexpr int kLength = 64;
  static constexpr int kKeyCount = 1;
  static constexpr int kKeyLength = 16;
  static constexpr int kMaxFieldId = 115;

  int32_t reserved = 0;       // 0
  FixedText<16> keySource;    // 4, key 1
  FixedText<40> displayName;  // 20
  uint16_t fieldId = 0;       // 60, 1-115
  uint16_t checksum = 0;      // 62

  static FieldDefRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  friend bool operator==(const FieldDefRecord&, const FieldDefRecord&) = default;
};

// The key of SimpFlx2 and Fields_2: UpCase of the keyLength bytes at offset 4.
std::string ListKey(Bytes image, int keyLength);

}  // namespace patientdb
