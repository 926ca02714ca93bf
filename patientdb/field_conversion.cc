// Field conversions: where each fixed field lives, and the text form of
// every conversion kind.
#include "patientdb/field_conversion.h"

#include <algorithm>
#include <climits>
#include <span>

#include "util/money.h"
#include "util/text.h"

namespace patientdb {

namespace {

// Person part 7 of every block is a postal code.
constexpr int kPostalPart = 7;
// Longest word of a date text that is read as a number.
constexpr size_t kMaxDateWord = 20;

// The place of one fixed field in the records, with its conversion kind.
struct FieldPlace {
  enum class Kind { kNone, kText, kPostalCode, kCharacter, kNumber, kDate, kTime, kFlag, kInsurer };
  Kind kind = Kind::kNone;
  std::span<char> text;             // kText, kPostalCode, kCharacter, kInsurer (the chart's link)
  int32_t* value = nullptr;         // kDate, kTime
  int8_t* number = nullptr;         // kNumber
  uint8_t* flag = nullptr;          // kFlag
  std::string_view trueText;        // kFlag
  std::string_view falseText;       // kFlag
  DoctorRecord* insurer = nullptr;  // kInsurer: also takes the name on import
};

template <size_t N>
FieldPlace Text(FixedText<N>& field) {
  FieldPlace p;
  p.kind = N == 1 ? FieldPlace::Kind::kCharacter : FieldPlace::Kind::kText;
  p.text = std::span<char>(field.bytes);
  return p;
}

FieldPlace Date(int32_t& field) {
  FieldPlace p;
  p.kind = FieldPlace::Kind::kDate;
  p.value = &field;
  return p;
}

FieldPlace Time(int32_t& field) {
  FieldPlace p;
  p.kind = FieldPlace::Kind::kTime;
  p.value = &field;
  return p;
}

FieldPlace Flag(uint8_t& field, std::string_view trueText, std::string_view falseText) {
  FieldPlace p;
  p.kind = FieldPlace::Kind::kFlag;
  p.flag = &field;
  p.trueText = trueText;
  p.falseText = falseText;
  return p;
}

// Person parts 1..9 of a block; part 7 converts as a postal code.
FieldPlace PersonPart(PersonBlock& block, int n) {
  FieldPlace p;
  switch (n) {
    case 1:
      p = Text(block.lastName);
      break;
    case 2:
      p = Text(block.firstName);
      break;
    case 3:
      p = Text(block.address);
      break;
    case 4:
      p = Text(block.address2);
      break;
    case 5:
      p = Text(block.city);
      break;
    case 6:
      p = Text(block.county);
      break;
    case 7:
      p = Text(block.postalCode);
      break;
    case 8:
      p = Text(block.district);
      break;
    case 9:
      p = Text(block.phone);
      break;
    default:
      return {};
  }
  if (n == kPostalPart) p.kind = FieldPlace::Kind::kPostalCode;
  return p;
}

// Person parts 1..10 of a physician or insurer.
FieldPlace DoctorPart(DoctorRecord* doctor, int n) {
  if (doctor == nullptr) return {};
  if (n == 10) return Text(doctor->doctorNumber);
  return PersonPart(doctor->person, n);
}

FieldPlace ChartPlace(ChartRecord& c, int id) {
  if (id >= 3 && id <= 11) return PersonPart(c.person, id - 2);
  switch (id) {
    case 1:
      return Text(c.chartNumber);
    case 2:
      return Text(c.socialSecurity);
    case 12:
      return Text(c.sex);
    case 14:
      return Text(c.workPhone);
    case 15:
      return Text(c.workExtension);
    case 16:
      return Text(c.patientClass);
    case 17:
      return Text(c.accountNumber);
    case 18:
      return Text(c.groupNumber);
    case 19:
      return Text(c.statusCode);
    case 20:
      return Date(c.birthDate);
    case 23:
      return Text(c.employer);
    case 24:
      return Text(c.referredBy);
    case 25:
      return Date(c.firstVisitDate);
    case 26:
      return Date(c.appointmentDate);
    case 27:
      return Time(c.appointmentTime);
    case 28:
    case 35:
      return Text(c.appointmentReason);
    case 31:
      return Text(c.remarks);
    case 32:
      return Date(c.recallDate);
    case 33: {
      FieldPlace p;
      p.kind = FieldPlace::Kind::kNumber;
      p.number = &c.statusNumber;
      return p;
    }
    default:
      return {};
  }
}

bool IsChartId(int id) {
  return (id >= 1 && id <= 12) || (id >= 14 && id <= 20) || (id >= 23 && id <= 28) ||
         (id >= 31 && id <= 33) || id == 35;
}

FieldPlace PlaceOf(int id, const FieldRecords& r) {
  if (IsChartId(id)) return r.chart != nullptr ? ChartPlace(*r.chart, id) : FieldPlace{};
  if (id >= 52 && id <= 61) return DoctorPart(r.physician2, id - 51);
  if (id >= 62 && id <= 71) return DoctorPart(r.physician1, id - 61);
  if (id >= 73 && id <= 79) return DoctorPart(r.insurer, id - 70);
  switch (id) {
    case 34:
    case 36:
    case 43: {
      if (r.visit == nullptr) return {};
      VisitRecord& v = *r.visit;
      if (id == 34) return Date(v.visitDate);
      if (id == 36) return Text(v.seenBy);
      return Flag(v.fasting, "Fasting", "Non-Fasting");
    }
    case 72: {
      if (r.chart == nullptr) return {};
      FieldPlace p = Text(r.chart->insurer);
      p.kind = FieldPlace::Kind::kInsurer;
      p.insurer = r.insurer;
      return p;
    }
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 86:
    case 87: {
      if (r.therapy2 == nullptr) return {};
      TherapyRecord& t = *r.therapy2;
      switch (id) {
        case 80:
          return Text(t.name);
        case 81:
          return Text(t.dose);
        case 82:
          return Text(t.frequency);
        case 83:
          return Date(t.date);
        case 84:
          return Date(t.stopDate);
        case 86:
          return Flag(t.adverseEvent, "AE", "No AE");
        default:
          return Flag(t.continuing, "Continuing", "Stopped");
      }
    }
    case 90:
      return r.therapy1 != nullptr ? Text(r.therapy1->name) : FieldPlace{};
    case 91:
      return r.therapy1 != nullptr ? Date(r.therapy1->date) : FieldPlace{};
    default:
      return {};  // 92 and every id the catalogue does not offer
  }
}

std::string StoredText(std::span<const char> field) {
  return std::string(field.begin(), field.end());
}

// True when a text cut to `width` loses more than blanks.
bool Cuts(std::string_view text, size_t width) {
  return text.size() > width && text.find_first_not_of(' ', width) != std::string_view::npos;
}

// Blank-fills the field, then copies as much of the text as fits.
bool StoreText(std::span<char> field, std::string_view text) {
  std::fill(field.begin(), field.end(), ' ');
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  return Cuts(text, field.size());
}

// A word of digits only, as a number; 0 for anything else.
int WholeNumber(std::string_view word) {
  word = word.substr(0, std::min(word.size(), kMaxDateWord));
  if (word.empty()) return 0;
  int64_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return 0;
  }
  return static_cast<int>(n);
}

// The slot holding the lab id (0-based), or -1.
int SlotOf(const VisitRecord& visit, uint16_t labId) {
  for (int i = 0; i < VisitRecord::kLabSlots; ++i)
    if (visit.labSlots[static_cast<size_t>(i)].labId == labId) return i;
  return -1;
}

}  // namespace

// ---- The conversion kinds ----------------------------------------------------

std::string PostalCodeText(std::string_view stored) {
  std::string text(stored);
  if (text.find("-    ") != std::string::npos && text.size() >= 6) text[5] = ' ';
  return text;
}

char CharacterFromText(std::string_view text) {
  return text.empty() ? ' ' : text.front();
}

std::string NumberFieldText(int8_t value) {
  const std::string digits = util::NumberText(value);
  return digits.size() < 2 ? " " + digits : digits;
}

std::string DateFieldText(util::DayNumber d, bool iso) {
  if (!iso) return util::DateText(d);
  return d < 0 ? std::string() : util::FormatDayNumber("yyyy-mm-dd", d);
}

util::DayNumber DateFromText(std::string_view text, bool dayFirst) {
  constexpr std::string_view kSeparators = " -./";
  std::string_view words[3];
  util::FirstWords(text, kSeparators, words);
  const bool yearFirst = words[0].size() == 4 && WholeNumber(words[0]) > 0;
  if (yearFirst) {
    return util::MakeDayNumber(WholeNumber(words[2]), WholeNumber(words[1]), WholeNumber(words[0]));
  }
  if (dayFirst) {
    return util::MakeDayNumber(WholeNumber(words[0]), WholeNumber(words[1]), WholeNumber(words[2]));
  }
  return util::MakeDayNumber(WholeNumber(words[1]), WholeNumber(words[0]), WholeNumber(words[2]));
}

std::string TimeFieldText(util::SecondsOfDay t) {
  return util::FormatSeconds(kTimeExportPicture, t);
}

util::SecondsOfDay TimeFromText(std::string_view text) {
  return util::ParseTimeText(kTimeImportPicture, text);
}

std::string FlagFieldText(uint8_t flag, std::string_view trueText, std::string_view falseText) {
  return std::string(flag != 0 ? trueText : falseText);
}

uint8_t FlagFromText(std::string_view text, std::string_view trueText) {
  const std::string value = util::UpperText(util::TrimText(text));
  if (!value.empty() && value.front() == 'Y') return 1;
  return !trueText.empty() && value == util::UpperText(trueText) ? 1 : 0;
}

// ---- Visit entries ---------------------------------------------------------------

namespace {

// Procedures and diagnoses are both a code and a description in a numbered
// list of the visit; only the list and its length differ.
template <class Entries>
std::string EntryText(const Entries& entries, int n, EntryPart part) {
  if (n < 1 || n > static_cast<int>(entries.size())) return {};
  const auto& entry = entries[static_cast<size_t>(n - 1)];
  if (part == EntryPart::kCode) return entry.code.Text();
  if (part == EntryPart::kDescription) return entry.description.Text();
  return {};
}

template <class Entries>
bool StoreEntry(Entries& entries, int n, EntryPart part, std::string_view text) {
  if (n < 1 || n > static_cast<int>(entries.size())) return false;
  auto& entry = entries[static_cast<size_t>(n - 1)];
  if (part == EntryPart::kCode) {
    entry.code.Set(text);
    return Cuts(text, entry.code.bytes.size());
  }
  if (part == EntryPart::kDescription) {
    entry.description.Set(text);
    return Cuts(text, entry.description.bytes.size());
  }
  return false;
}

}  // namespace

std::string ProcedureFieldText(const VisitRecord& visit, int n, EntryPart part) {
  return EntryText(visit.procedures, n, part);
}

bool StoreProcedureField(VisitRecord& visit, int n, EntryPart part, std::string_view text) {
  return StoreEntry(visit.procedures, n, part, text);
}

std::string DiagnosisFieldText(const VisitRecord& visit, int n, EntryPart part) {
  return EntryText(visit.diagnoses, n, part);
}

bool StoreDiagnosisField(VisitRecord& visit, int n, EntryPart part, std::string_view text) {
  return StoreEntry(visit.diagnoses, n, part, text);
}

std::string LabValueText(const VisitRecord& visit, uint16_t labId) {
  const int slot = labId == 0 ? -1 : SlotOf(visit, labId);
  if (slot < 0) return "0";
  return util::MoneyText(visit.labSlots[static_cast<size_t>(slot)].value);
}

void StoreLabValue(VisitRecord& visit, uint16_t labId, std::string_view text) {
  // Lab id 0 is what a free slot holds: a value stored under it would be
  // taken for a lab of its own when the visit's slots are tidied, and sort
  // ahead of the six fixed slots.
  if (labId == 0) return;
  int slot = SlotOf(visit, labId);
  if (slot < 0) {
    slot = SlotOf(visit, 0);
    if (slot < 0) return;
    visit.labSlots[static_cast<size_t>(slot)].labId = labId;
  }
  visit.labSlots[static_cast<size_t>(slot)].value = util::ParseMoney(text);
}

// ---- By field ----------------------------------------------------------------

std::string ExportFixedField(int fixedId, const FieldRecords& records) {
  const FieldPlace p = PlaceOf(fixedId, records);
  switch (p.kind) {
    case FieldPlace::Kind::kText:
    case FieldPlace::Kind::kCharacter:
    case FieldPlace::Kind::kInsurer:
      return StoredText(p.text);
    case FieldPlace::Kind::kPostalCode:
      return PostalCodeText(StoredText(p.text));
    case FieldPlace::Kind::kNumber:
      return NumberFieldText(*p.number);
    case FieldPlace::Kind::kDate:
      return DateFieldText(*p.value, records.dates.writeIso);
    case FieldPlace::Kind::kTime:
      return TimeFieldText(*p.value);
    case FieldPlace::Kind::kFlag:
      return FlagFieldText(*p.flag, p.trueText, p.falseText);
    case FieldPlace::Kind::kNone:
      break;
  }
  return {};
}

bool ImportFixedField(int fixedId, std::string_view text, const FieldRecords& records) {
  const FieldPlace p = PlaceOf(fixedId, records);
  switch (p.kind) {
    case FieldPlace::Kind::kText:
    case FieldPlace::Kind::kPostalCode:
      return StoreText(p.text, text);
    case FieldPlace::Kind::kCharacter:
      p.text[0] = CharacterFromText(text);
      return Cuts(text, 1);
    case FieldPlace::Kind::kInsurer: {
      const bool cut = StoreText(p.text, text);
      if (p.insurer != nullptr) p.insurer->SetInsurerName(text);
      return cut;
    }
    case FieldPlace::Kind::kDate:
      *p.value = DateFromText(text, records.dates.readDayFirst);
      break;
    case FieldPlace::Kind::kTime:
      *p.value = TimeFromText(text);
      break;
    case FieldPlace::Kind::kFlag:
      *p.flag = FlagFromText(text, p.trueText);
      break;
    case FieldPlace::Kind::kNumber:  // written out only
    case FieldPlace::Kind::kNone:
      break;
  }
  return false;
}

std::string ExportField(const FieldLocation& location, const FieldRecords& records) {
  using Kind = FieldLocation::Kind;
  if (location.kind == Kind::kFixed) return ExportFixedField(location.fixedId, records);
  if (location.kind == Kind::kNone || records.visit == nullptr) return {};
  const VisitRecord& visit = *records.visit;
  switch (location.kind) {
    case Kind::kProcedure:
      return ProcedureFieldText(visit, location.entry, location.part);
    case Kind::kDiagnosis:
      return DiagnosisFieldText(visit, location.entry, location.part);
    case Kind::kLab:
      return LabValueText(visit, location.labId);
    default:
      return {};
  }
}

bool ImportField(const FieldLocation& location, std::string_view text,
                 const FieldRecords& records) {
  using Kind = FieldLocation::Kind;
  if (location.kind == Kind::kFixed) return ImportFixedField(location.fixedId, text, records);
  if (location.kind == Kind::kNone || records.visit == nullptr) return false;
  VisitRecord& visit = *records.visit;
  switch (location.kind) {
    case Kind::kProcedure:
      return StoreProcedureField(visit, location.entry, location.part, text);
    case Kind::kDiagnosis:
      return StoreDiagnosisField(visit, location.entry, location.part, text);
    case Kind::kLab:
      StoreLabValue(visit, location.labId, text);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace patientdb
