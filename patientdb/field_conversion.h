// The text form of every DATA field: export turns a record field into the
// text written to a text file, import stores a text read from one into the
// record field.
//
// The conversions work on the patient's records in memory and never touch a
// table; the database endpoint decides which records those are. An import
// says what became of its text (ImportResult): stored as given, cut to the
// field's width, or unreadable (a date, time, money amount or flag that is
// none, stored as no value), so that the run can count and name it. A field
// without a place gives an empty text or takes nothing.
//
// What an export writes comes back as it went out: a time is read in the
// export's own form ("04:00pt") as well as the forms spreadsheets write
// ("4:00 PM", "16:00"); flags are read from their words or from Y and N; a
// record the patient lacks (no visit, no therapy of a kind) exports as empty
// fields, and a lab the visit has no slot for as an empty text. Id 33 and the
// procedure cost are only ever written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "patientdb/field_catalogue.h"
#include "patientdb/records.h"
#include "util/datetime.h"
#include "util/money.h"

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
  // The records that stand for none the patient has (bits 1 << FieldHome):
  // their fields export empty, so that a patient without a visit or therapy
  // does not come back with one.
  uint8_t absent = 0;
};

inline constexpr uint8_t HomeBit(FieldHome home) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(home));
}

// Which day/month orders read a date text: both (or neither), only one, or
// either one but to different dates.
enum class DateOrder : uint8_t { kEither, kDayFirstOnly, kMonthFirstOnly, kAmbiguous };
DateOrder DateOrderOf(std::string_view text);

// What an import did with its text.
enum class ValueFate : uint8_t {
  kStored,      // as given (blanks cut off the end of a text aside)
  kCut,         // a text longer than its field, cut to the field's width
  kUnreadable,  // not a value of the field's kind: stored as none (a flag as 0);
                // also a value for a field that is written out only (id 33, the
                // procedure cost) other than what it writes
};
struct ImportResult {
  ValueFate fate = ValueFate::kStored;
  size_t width = 0;                      // kCut: the field's width
  DateOrder order = DateOrder::kEither;  // a date: the orders that read it
  bool dated = false;                    // a date field was given a text
};

// The fixed fields whose value finds a record (a patient, a physician, an
// insurer): a text cut to their width would find (or make) another record
// than the one it names.
bool FindsRecord(int fixedId);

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

// Time: written by the picture "hh:mmtt" ("04:00pt"; no time "  :  tt").
// Read: hours and minutes with ":" (seconds too), then perhaps blanks and
// a, p, am, pm, at or pt in either case ("04:00pt", "4:00 PM", "16:00",
// "04:00 p"); a blank text and the no-time form are no time. Anything else
// is unreadable: -1, with `readable` false.
inline constexpr std::string_view kTimeExportPicture = "hh:mmtt";
std::string TimeFieldText(util::SecondsOfDay t);
util::SecondsOfDay TimeFromText(std::string_view text, bool& readable);
util::SecondsOfDay TimeFromText(std::string_view text);

// Money (lab values): digits with at most one point and two decimals, a
// leading "$" and thousands commas allowed, up to 9999.99. A blank text is
// none; "-" (the export's no-value form) is a value marked absent. Anything
// else (letters, a minus, too large, more decimals) is unreadable: false.
bool MoneyFromText(std::string_view text, util::MoneyValue& value);

// Flag: the true or the false word; import stores 1 when the text starts
// with Y or is the true word (either case, blanks around it aside), else 0.
// Readable: blank, Y..., N..., or one of the two words.
std::string FlagFieldText(uint8_t flag, std::string_view trueText, std::string_view falseText);
uint8_t FlagFromText(std::string_view text, std::string_view trueText);
bool FlagReadable(std::string_view text, std::string_view trueText, std::string_view falseText);

// ---- Visit entries ---------------------------------------------------------------

// Procedure n (1..14) and diagnosis n (1..11): code Text 8, description
// Text 28. The procedure cost exports empty and imports nothing.
std::string_view ProcedureFieldText(const VisitRecord& visit, int n, EntryPart part);
bool StoreProcedureField(VisitRecord& visit, int n, EntryPart part, std::string_view text);
std::string_view DiagnosisFieldText(const VisitRecord& visit, int n, EntryPart part);
bool StoreDiagnosisField(VisitRecord& visit, int n, EntryPart part, std::string_view text);

// Lab values live in the first lab slot holding the lab id. Export gives
// the slot's money text (a dash for a slot without a value), or an empty
// text when no slot holds the id. Import stores into that slot, or gives the
// first free slot the id; a blank text takes no slot, so that a lab the
// visit lacked comes back lacking. With no free slot the text is dropped
// (kUnreadable, width 0). Lab id 0 marks a free slot and is never stored.
std::string LabValueText(const VisitRecord& visit, uint16_t labId);
ImportResult StoreLabValue(VisitRecord& visit, uint16_t labId, std::string_view text);

// ---- By field ----------------------------------------------------------------

// The fixed fields by id; ids without a place give "" and take nothing.
std::string ExportFixedField(int fixedId, const FieldRecords& records);
ImportResult ImportFixedField(int fixedId, std::string_view text, const FieldRecords& records);

// Any catalogue location: fixed fields in their records, procedure,
// diagnosis and lab entries in the visit.
std::string ExportField(const FieldLocation& location, const FieldRecords& records);
// The same into a string the caller keeps, so that an export's values reuse
// one buffer.
void ExportField(const FieldLocation& location, const FieldRecords& records, std::string& value);
ImportResult ImportField(const FieldLocation& location, std::string_view text,
                         const FieldRecords& records);
// The record of the patient's set that a location lives in.
FieldHome HomeOf(const FieldLocation& location);

// A catalogue location bound to one set of records: a fixed field's place
// is found once, and every line of a run converts through it. Export and
// Import must be given records that point where the bound ones did (their
// dates and absent records may differ); they then do what ExportField and
// ImportField do.
class BoundField {
 public:
  BoundField(const FieldLocation& location, const FieldRecords& records);
  void Export(const FieldRecords& records, std::string& value) const;
  ImportResult Import(std::string_view text, const FieldRecords& records) const;
  // What Export gives, where that is the record's own text: a view of it.
  // Not for a record that stands for none (its fields export empty).
  std::optional<std::string_view> StoredText() const;
  FieldHome Home() const { return home_; }
  const FieldLocation& Location() const { return location_; }

 private:
  FieldLocation location_;
  FieldPlace place_;
  FieldHome home_ = FieldHome::kNone;
};

}  // namespace patientdb
