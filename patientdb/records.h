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
// Each member's comment gives its offset and width in bytes, then the DATA
// field ids that read and write it and the keys built from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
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
  static constexpr int kPostalCodeOffset = 120;
  static constexpr int kNameOffset = 130;  // parts 1 and 2, one 32-byte name for an insurer

  FixedText<14> phone;       //   0, 14: part 9
  FixedText<26> address;     //  14, 26: part 3, address line
  FixedText<26> address2;    //  40, 26: part 4, address line
  FixedText<18> city;        //  66, 18: part 5
  FixedText<18> county;      //  84, 18: part 6
  FixedText<18> district;    // 102, 18: part 8
  FixedText<10> postalCode;  // 120, 10: part 7, 99999-9999
  FixedText<16> lastName;    // 130, 16: part 1, first in the name keys
  FixedText<16> firstName;   // 146, 16: part 2, second in the name keys

  // The characters of person part n (1..9); empty for other numbers.
  std::span<char> PartText(int n);

  void EncodeTo(uint8_t* dst) const;
  void DecodeFrom(const uint8_t* src);
  // "Last, First" as lists show a patient, blanks trimmed ("Last" alone
  // without a first name).
  std::string ListedName() const;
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

  int32_t reserved = 0;                              //   0,   4
  int32_t patientId = 0;                             //   4,   4: key 4
  int32_t changeDate = kBlankInt32;                  //   8,   4: set on every store
  int32_t changeTime = kBlankInt32;                  //  12,   4: set on every store
  PersonBlock person;                                //  16, 162: ids 3-11
  FixedText<1> sex;                                  // 178,   1: id 12
  int8_t statusNumber = 0;                           // 179,   1: id 33, small signed number
  FixedText<11> chartNumber;                         // 180,  11: id 1, key 3
  FixedText<11> socialSecurity;                      // 191,  11: id 2, key 2
  FixedText<8> accountNumber;                        // 202,   8: id 17
  FixedText<8> groupNumber;                          // 210,   8: id 18
  FixedText<8> patientClass;                         // 218,   8: id 16
  FixedText<8> statusCode;                           // 226,   8: id 19
  FixedText<14> workPhone;                           // 234,  14: id 14
  FixedText<4> workExtension;                        // 248,   4: id 15
  int32_t birthDate = -1;                            // 252,   4: id 20
  int32_t firstVisitDate = -1;                       // 256,   4: id 25
  FixedText<28> referredBy;                          // 260,  28: id 24
  int32_t appointmentDate = -1;                      // 288,   4: id 26, key 5
  int32_t appointmentTime = -1;                      // 292,   4: id 27, key 5
  FixedText<28> appointmentReason;                   // 296,  28: ids 28 and 35
  int32_t commentLink = 0;                           // 324,   4
  FixedText<32> physician2;                          // 328,  32: display name of a physician
  FixedText<32> physician1;                          // 360,  32: display name of a physician, key 5
  FixedText<32> insurer;                             // 392,  32: name of an insurer, id 72
  FixedText<32> employer;                            // 424,  32: id 23
  FixedText<40> remarks;                             // 456,  40: id 31
  int32_t recallDate = -1;                           // 496,   4: id 32
  uint16_t keptWord = 0;                             // 500,   2: not used by the exchanger
  RawBytes<8> keptBytes = RawBytes<8>::Filled(' ');  // 502,   8: not used by the exchanger
  uint16_t checksum = 0;                             // 510,   2

  static ChartRecord New() { return {}; }
  static ChartRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  // Keys 1..6; empty for other numbers.
  std::string Key(int keyNr) const;
  // The same into a kept string.
  void KeyInto(int keyNr, std::string& key) const;
  friend bool operator==(const ChartRecord&, const ChartRecord&) = default;
};

struct DiagnosisEntry {
  FixedText<28> description;  //  0, 28
  FixedText<8> code;          // 28,  8
  friend bool operator==(const DiagnosisEntry&, const DiagnosisEntry&) = default;
};
struct ProcedureEntry {
  FixedText<28> description;  //  0, 28
  FixedText<8> code;          // 28,  8
  RawBytes<4> extra;          // 36,  4: not used by the exchanger
  friend bool operator==(const ProcedureEntry&, const ProcedureEntry&) = default;
};
// A lab value of a visit; lab id 0 marks a free slot.
struct LabSlot {
  uint16_t labId = 0;      // 0, 2
  util::MoneyValue value;  // 2, 4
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

  int32_t reserved = 0;                                //    0,   4
  int32_t patientId = 0;                               //    4,   4
  int32_t visitDate = -1;                              //    8,   4: id 34
  FixedText<32> seenBy;                                //   12,  32: id 36
  int32_t commentLink = 0;                             //   44,   4
  RawBytes<28> keptText = RawBytes<28>::Filled(' ');   //   48,  28: not used by the exchanger
  std::array<DiagnosisEntry, kDiagnoses> diagnoses;    //   76, 396: 36 bytes each
  std::array<ProcedureEntry, kProcedures> procedures;  //  472, 560: 40 bytes each
  std::array<LabSlot, kLabSlots> labSlots;             // 1032, 468: 6 bytes each
  RawBytes<32> keptBytes;                              // 1500,  32: not used by the exchanger
  uint8_t fasting = 1;                                 // 1532,   1: id 43
  uint8_t slotCount = kFixedLabSlots;                  // 1533,   1: lab slots in use from slot 1
  uint16_t checksum = 0;                               // 1534,   2

  static VisitRecord New();
  static VisitRecord DecodeFrom(Bytes image);
  // The same over a record already made: every member is written.
  static void DecodeInto(Bytes image, VisitRecord& record);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  std::string Key(int keyNr) const;
  // Key(keyNr) of the record an image holds, read from the image's bytes.
  static std::string KeyOfImage(Bytes image, int keyNr);
  friend bool operator==(const VisitRecord&, const VisitRecord&) = default;
};
// A visit's main key: the patient, then the visit date, the latest first
// (VisitKey(id, INT32_MAX) comes before every visit of the patient).
std::string VisitKey(int32_t patientId, int32_t visitDate);

// Therapy2: kind 1 and kind 2 therapies of a patient.
struct TherapyRecord {
  static constexpr int kLength = 70;
  static constexpr int kKeyCount = 1;

  int32_t reserved = 0;            //  0,  4
  int32_t patientId = 0;           //  4,  4
  int32_t date = -1;               //  8,  4: kind 1: id 91; kind 2: start date, id 83
  uint8_t kind = 1;                // 12,  1: 1 or 2
  uint8_t keptByte = 0;            // 13,  1: not used
  FixedText<28> name;              // 14, 28: kind 1: id 90; kind 2: id 80
  FixedText<8> dose;               // 42,  8: kind 2: id 81
  FixedText<8> frequency;          // 50,  8: kind 2: id 82
  int32_t stopDate = kBlankInt32;  // 58,  4: kind 2: id 84
  uint8_t continuing = ' ';        // 62,  1: kind 2: flag, id 87
  uint8_t adverseEvent = ' ';      // 63,  1: kind 2: flag, id 86
  int32_t commentLink = 0;         // 64,  4
  uint16_t checksum = 0;           // 68,  2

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

  int32_t reserved = 0;       //   0,   4
  uint8_t kind = 1;           //   4,   1
  uint8_t keptByte = ' ';     //   5,   1: not used
  PersonBlock person;         //   6, 162: an insurer keeps one 32-character name at 136
  FixedText<6> doctorNumber;  // 168,   6: person part 10
  uint16_t checksum = 0;      // 174,   2

  static DoctorRecord New(uint8_t kind);
  static DoctorRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;

  // The characters of person part n (1..10); empty for other numbers.
  std::span<char> PartText(int n);
  // The name the chart refers to: for a physician the two name parts joined
  // and fitted to 32 characters, for an insurer its 32-character name. Not
  // upper-cased.
  std::string DisplayName() const;
  // The same into a kept string; then its main key, as Key(1) gives it.
  void DisplayNameInto(std::string& name) const;
  void KeyInto(std::string& key) const;
  // Sets an insurer's 32-character name (parts 1 and 2 of the block).
  void SetInsurerName(std::string_view name);
  std::string Key(int keyNr) const;
  friend bool operator==(const DoctorRecord&, const DoctorRecord&) = default;
};

// The key text under which doctors2 holds the record that a chart names:
// kind + UpCase(display name as stored in the chart).
std::string DoctorReferenceKey(uint8_t kind, std::string_view displayName);
// The same into a kept string.
void DoctorReferenceKey(uint8_t kind, std::string_view displayName, std::string& key);

// ProcDia2: the procedure and diagnosis code lists of the tracking program.
struct ProcDiaRecord {
  static constexpr int kLength = 48;
  static constexpr int kKeyCount = 2;

  int32_t reserved = 0;       //  0,  4
  uint8_t keptByte = 0;       //  4,  1
  uint8_t kind = 0;           //  5,  1
  FixedText<28> description;  //  6, 28
  FixedText<8> code;          // 34,  8
  RawBytes<4> keptBytes;      // 42,  4
  uint16_t checksum = 0;      // 46,  2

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

  int32_t reserved = 0;   //  0,  4
  FixedText<30> text;     //  4, 30: key source
  uint16_t checksum = 0;  // 34,  2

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

  int32_t reserved = 0;                  //   0,   4
  uint8_t partNumber = 1;                //   4,   1: 1-20
  uint8_t kind = kComment;               //   5,   1
  uint16_t length = 0;                   //   6,   2: whole text length (meaningful in part 1)
  int32_t link = 0;                      //   8,   4: the comment link of the owner for kind 4
  std::array<char, kTextLength> text{};  //  12, 498
  uint16_t checksum = 0;                 // 510,   2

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

  int32_t reserved = 0;    //  0,  4
  FixedText<16> name;      //  4, 16: key 1
  int32_t labId = 0;       // 20,  4: key 2 (unique)
  RawBytes<20> keptBytes;  // 24, 20: not used by the exchanger
  uint16_t checksum = 0;   // 44,  2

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

  int32_t reserved = 0;       //  0,  4
  FixedText<16> keySource;    //  4, 16: key 1
  FixedText<40> displayName;  // 20, 40
  uint16_t fieldId = 0;       // 60,  2: 1-115
  uint16_t checksum = 0;      // 62,  2

  static FieldDefRecord DecodeFrom(Bytes image);
  void EncodeTo(MutableBytes image) const;
  RecordImage Encode() const;
  friend bool operator==(const FieldDefRecord&, const FieldDefRecord&) = default;
};

// The key of SimpFlx2 and Fields_2: UpCase of the keyLength bytes at offset 4.
std::string ListKey(Bytes image, int keyLength);

}  // namespace patientdb
