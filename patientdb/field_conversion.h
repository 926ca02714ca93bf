// The text form of every DATA field: export turns a record field into the
// text written to a text file, import stores a text read from one into the
// record field.
//
// The conversions work on the patient's records in memory and never touch a
// table; the database endpoint decides which records those are. They never
// fail: an impossible date or time stores -1, unreadable money stores no
// value, an over-long text is cut to the field, and a field without a place
// gives an empty text or takes nothing.
//
// Some fields are one-way by design and are kept so: a time is written as
// "hh:mmtt" but read as "hh:mm t"; id 33 and the procedure cost are only
// ever written. Flags are written as words and read from those words or from
// Y and N, so that an export comes back as it went out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "patientdb/field_catalogue.h"
#include "patientdb/records.h"
#include "util/datetime.h"

namespace patientdb {

// The records of the current patient. A missing record (null) makes its
// fields export empty and import nothing.
struct FieldRecords {
  ChartRecord* chart = nullptr;
  VisitRecord* visit = nullptr;
  TherapyRecord* therapy1 = nullptr;   // kind 1
  TherapyRecord* therapy2 = nullptr;   // kind 2
  DoctorRecord* physician1 = nullptr;  // named by the chart's physician link 1
  DoctorRecord* physician2 = nullptr;  // named by the chart's physician link 2
  DoctorRecord* insurer = nullptr;     // named by the chart's insurer link
  util::TextDates dates;               // how the text file writes and reads dates
  // Set by an import whose text named a date that is none (an impossible
  // day or month, words of another order); such a value is stored as no date.
  bool* unreadableDate = nullptr;
};

// Where one fixed field is stored in the records, with its conversion kind.
struct FieldPlace {
  FieldKind kind = FieldKind::kNone;
  std::span<char> text;        // kText, kPostalCode, kCharacter, kInsurerName (the chart's link)
  int32_t* value = nullptr;    // kDate, kTime
  int8_t* number = nullptr;    // kNumber
  uint8_t* flag = nullptr;     // kFlag
  std::string_view trueText;   // kFlag
  std::string_view falseText;  // kFlag
  DoctorRecord* insurer = nullptr;  // kInsurerName: also takes the name on import
};

// ---- The conversion kinds ----------------------------------------------------
// Text N exports the stored characters as they stand and imports through
// FixedText::Set, which blank-fills the field and copies at most N
// characters, cutting nothing else and changing no case.

// A postal code "99999-    " loses its hyphen: when the text holds a hyphen
// followed by four blanks, its 6th character becomes a blank.
std::string PostalCodeText(std::string_view stored);

// Character: the first character of the text; a blank for an empty text.
char CharacterFromText(std::string_view text);

// Number: decimal, right-aligned in at least two columns.
std::string NumberFieldText(int8_t value);

// Date: "mm/dd/yyyy", 10 blanks for none ("yyyy-mm-dd", empty for none, with
// writeIso). Import reads month, day and year as the first three words
// between blanks, "-", "." and "/" (day, month, year with readDayFirst); a
// first word of four digits is a year, and the words are then year, month
// and day, as ISO 8601 writes them. A missing or non-numeric word counts as
// 0, a year below 100 is of the 1900s, and an impossible date gives -1.
std::string DateFieldText(util::DayNumber d, bool iso = false);
util::DayNumber DateFromText(std::string_view text, bool dayFirst = false);

// Time: written by the picture "hh:mmtt", read by the picture "hh:mm t"
// (-1 when the text does not fit).
inline constexpr std::string_view kTimeExportPicture = "hh:mmtt";
inline constexpr std::string_view kTimeImportPicture = "hh:mm t";
std::string TimeFieldText(util::SecondsOfDay t);
util::SecondsOfDay TimeFromText(std::string_view text);

// Flag: the true or the false word; import stores 1 when the text starts
// with Y or is the true word (either case, blanks around it aside), else 0.
std::string FlagFieldText(uint8_t flag, std::string_view trueText, std::string_view falseText);
uint8_t FlagFromText(std::string_view text, std::string_view trueText);

// ---- Visit entries ---------------------------------------------------------------

// Procedure n (1..14) and diagnosis n (1..11): code Text 8, description
// Text 28. The procedure cost exports empty and imports nothing.
std::string_view ProcedureFieldText(const VisitRecord& visit, int n, EntryPart part);
bool StoreProcedureField(VisitRecord& visit, int n, EntryPart part, std::string_view text);
std::string_view DiagnosisFieldText(const VisitRecord& visit, int n, EntryPart part);
bool StoreDiagnosisField(VisitRecord& visit, int n, EntryPart part, std::string_view text);

// Lab values live in the first lab slot holding the lab id. Export gives
// the slot's money text, or "0" when no slot holds the id. Import stores
// into that slot, or gives the first free slot the id; with no free slot
// the text is dropped. Lab id 0 marks a free slot and is never stored.
std::string LabValueText(const VisitRecord& visit, uint16_t labId);
void StoreLabValue(VisitRecord& visit, uint16_t labId, std::string_view text);

// ---- By field ----------------------------------------------------------------

// The fixed fields by id; ids without a place give "" and take nothing.
std::string ExportFixedField(int fixedId, const FieldRecords& records);
// Import is true when the text did not fit its field: characters other than
// blanks were cut off.
bool ImportFixedField(int fixedId, std::string_view text, const FieldRecords& records);

// Any catalogue location: fixed fields in their records, procedure,
// diagnosis and lab entries in the visit. Import: true when the text was cut.
std::string ExportField(const FieldLocation& location, const FieldRecords& records);
// The same into a string the caller keeps, so that an export's values reuse
// one buffer.
void ExportField(const FieldLocation& location, const FieldRecords& records, std::string& value);
bool ImportField(const FieldLocation& location, std::string_view text, const FieldRecords& records);

// A catalogue location bound to one set of records: a fixed field's place
// is found once, and every line of a run converts through it. Export and
// Import must be given records that point where the bound ones did (their
// dates and unreadable-date flag may differ); they then do what ExportField
// and ImportField do.
class BoundField {
 public:
  BoundField(const FieldLocation& location, const FieldRecords& records);
  void Export(const FieldRecords& records, std::string& value) const;
  bool Import(std::string_view text, const FieldRecords& records) const;
  // What Export gives, where that is the record's own text: a view of it.
  std::optional<std::string_view> StoredText() const;

 private:
  FieldLocation location_;
  FieldPlace place_;
};

}  // namespace patientdb
