// Field conversions: which member of its record each fixed field is (its
// record and kind come from the field table), and the text form of every
// conversion kind.
#include "patientdb/field_conversion.h"

#include <algorithm>
#include <climits>
#include <span>

#include "patientdb/field_ids.h"
#include "util/money.h"
#include "util/text.h"

namespace patientdb {

namespace {

// Longest word of a date text that is read as a number.
constexpr size_t kMaxDateWord = 20;

FieldPlace Text(std::span<char> field) {
  FieldPlace p;
  p.text = field;
  return p;
}

template <size_t N>
FieldPlace Text(FixedText<N>& field) {
  return Text(std::span<char>(field.bytes));
}

FieldPlace Value(int32_t& field) {
  FieldPlace p;
  p.value = &field;
  return p;
}

FieldPlace Number(int8_t& field) {
  FieldPlace p;
  p.number = &field;
  return p;
}

FieldPlace Flag(uint8_t& field) {
  FieldPlace p;
  p.flag = &field;
  return p;
}

// The chart's own fields; its person parts are the block's.
FieldPlace ChartField(ChartRecord& c, int id) {
  switch (id) {
    case kChartNumberId:
      return Text(c.chartNumber);
    case kSocialSecurityId:
      return Text(c.socialSecurity);
    case kSexId:
      return Text(c.sex);
    case kWorkPhoneId:
      return Text(c.workPhone);
    case kWorkExtensionId:
      return Text(c.workExtension);
    case kPatientClassId:
      return Text(c.patientClass);
    case kAccountNumberId:
      return Text(c.accountNumber);
    case kGroupNumberId:
      return Text(c.groupNumber);
    case kStatusCodeId:
      return Text(c.statusCode);
    case kBirthDateId:
      return Value(c.birthDate);
    case kEmployerId:
      return Text(c.employer);
    case kReferredById:
      return Text(c.referredBy);
    case kFirstVisitDateId:
      return Value(c.firstVisitDate);
    case kAppointmentDateId:
      return Value(c.appointmentDate);
    case kAppointmentTimeId:
      return Value(c.appointmentTime);
    case kAppointmentReasonId:
    case kReasonForVisitId:
      return Text(c.appointmentReason);
    case kRemarksId:
      return Text(c.remarks);
    case kRecallDateId:
      return Value(c.recallDate);
    case kStatusNumberId:
      return Number(c.statusNumber);
    case kInsuranceCompanyId:
      return Text(c.insurer);
    default:
      return {};
  }
}

FieldPlace VisitField(VisitRecord& v, int id) {
  switch (id) {
    case kVisitDateId:
      return Value(v.visitDate);
    case kSeenById:
      return Text(v.seenBy);
    case kFastingId:
      return Flag(v.fasting);
    default:
      return {};
  }
}

// The fields of both therapy kinds.
FieldPlace TherapyField(TherapyRecord& t, int id) {
  switch (id) {
    case kMedicationId:
    case kTreatmentId:
      return Text(t.name);
    case kMedicationDoseId:
      return Text(t.dose);
    case kMedicationFrequencyId:
      return Text(t.frequency);
    case kMedicationStartDateId:
    case kTreatmentDateId:
      return Value(t.date);
    case kMedicationStopDateId:
      return Value(t.stopDate);
    case kAdverseEventId:
      return Flag(t.adverseEvent);
    case kMedicationContinuingId:
      return Flag(t.continuing);
    default:
      return {};
  }
}

// The storage of a field in the records; nothing when its record is missing.
FieldPlace StorageOf(const FixedField& field, const FieldRecords& r) {
  const int id = field.id;
  const int part = field.personPart;
  switch (field.home) {
    case FieldHome::kChart:
      if (r.chart == nullptr) return {};
      return part != 0 ? Text(r.chart->person.PartText(part)) : ChartField(*r.chart, id);
    case FieldHome::kVisit:
      return r.visit != nullptr ? VisitField(*r.visit, id) : FieldPlace{};
    case FieldHome::kTherapy1:
      return r.therapy1 != nullptr ? TherapyField(*r.therapy1, id) : FieldPlace{};
    case FieldHome::kTherapy2:
      return r.therapy2 != nullptr ? TherapyField(*r.therapy2, id) : FieldPlace{};
    case FieldHome::kPhysician1:
      return r.physician1 != nullptr ? Text(r.physician1->PartText(part)) : FieldPlace{};
    case FieldHome::kPhysician2:
      return r.physician2 != nullptr ? Text(r.physician2->PartText(part)) : FieldPlace{};
    case FieldHome::kInsurer:
      return r.insurer != nullptr ? Text(r.insurer->PartText(part)) : FieldPlace{};
    case FieldHome::kNone:
      break;
  }
  return {};
}

// True when the place has the storage its kind converts.
bool Holds(const FieldPlace& p) {
  switch (p.kind) {
    case FieldKind::kText:
    case FieldKind::kPostalCode:
    case FieldKind::kCharacter:
    case FieldKind::kInsurerName:
      return !p.text.empty();
    case FieldKind::kDate:
    case FieldKind::kTime:
      return p.value != nullptr;
    case FieldKind::kNumber:
      return p.number != nullptr;
    case FieldKind::kFlag:
      return p.flag != nullptr;
    case FieldKind::kNone:
      break;
  }
  return false;
}

FieldPlace PlaceOf(int id, const FieldRecords& r) {
  const FixedField& field = FixedFieldOf(id);
  FieldPlace p = StorageOf(field, r);
  p.kind = field.kind;
  p.trueText = field.trueText;
  p.falseText = field.falseText;
  if (field.kind == FieldKind::kInsurerName) p.insurer = r.insurer;
  return Holds(p) ? p : FieldPlace{};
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

// Two digits, a slash, two digits, a slash, four digits: the package's own
// dates, read without splitting the text into words.
bool PlainDate(std::string_view text, int& first, int& second, int& year) {
  if (text.size() != 10 || text[2] != '/' || text[5] != '/') return false;
  int digits[8];
  constexpr int kAt[8] = {0, 1, 3, 4, 6, 7, 8, 9};
  for (int i = 0; i < 8; ++i) {
    const char c = text[static_cast<size_t>(kAt[i])];
    if (c < '0' || c > '9') return false;
    digits[i] = c - '0';
  }
  first = digits[0] * 10 + digits[1];
  second = digits[2] * 10 + digits[3];
  year = ((digits[4] * 10 + digits[5]) * 10 + digits[6]) * 10 + digits[7];
  return true;
}

util::DayNumber DateFromText(std::string_view text, bool dayFirst) {
  if (int first, second, year; PlainDate(text, first, second, year)) {
    return dayFirst ? util::MakeDayNumber(first, second, year)
                    : util::MakeDayNumber(second, first, year);
  }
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

namespace {

// Digits at `pos` (at most `most`), as a number; -1 when there are none.
int DigitsAt(std::string_view text, size_t& pos, size_t most) {
  int n = -1;
  for (size_t taken = 0; pos < text.size() && taken < most; ++pos, ++taken) {
    const char c = text[pos];
    if (c < '0' || c > '9') break;
    n = (n < 0 ? 0 : n * 10) + (c - '0');
  }
  return n;
}

// The am/pm word after a time: "" for none, else 'A' or 'P'; 0 when the
// rest is no such word.
char AmPmOf(std::string_view rest) {
  const std::string word = util::UpperText(util::TrimmedView(rest));
  if (word.empty()) return ' ';
  static constexpr std::string_view kAm[] = {"A", "AM", "AT", "A.M."};
  static constexpr std::string_view kPm[] = {"P", "PM", "PT", "P.M."};
  for (std::string_view w : kAm)
    if (word == w) return 'A';
  for (std::string_view w : kPm)
    if (word == w) return 'P';
  return 0;
}

}  // namespace

namespace {

// "h:mm", "hh:mm" or "hh:mm:ss" at the start of the text; false for none.
// `pos` ends up past it.
bool ReadClock(std::string_view t, size_t& pos, int& hours, int& minutes, int& seconds) {
  pos = 0;
  hours = DigitsAt(t, pos, 2);
  if (hours < 0 || pos >= t.size() || t[pos] != ':') return false;
  size_t at = ++pos;
  minutes = DigitsAt(t, pos, 2);
  if (pos - at != 2) return false;
  seconds = 0;
  if (pos < t.size() && t[pos] == ':') {
    at = ++pos;
    seconds = DigitsAt(t, pos, 2);
    if (pos - at != 2) return false;
  }
  return minutes <= 59 && seconds <= 59;
}

// The hour of the day from a clock's hours and its am/pm letter (' ' for
// none); -1 when they do not go together.
int HourOfDay(int hours, char amPm) {
  if (amPm == ' ') return hours <= 23 ? hours : -1;
  if (hours < 1 || hours > 12) return -1;
  if (hours == 12) return amPm == 'A' ? 0 : 12;
  return amPm == 'P' ? hours + 12 : hours;
}

}  // namespace

util::SecondsOfDay TimeFromText(std::string_view text, bool& readable) {
  readable = true;
  const std::string_view t = util::TrimmedView(text);
  // Blank, or the export's no-time form ("  :  tt").
  if (t.find_first_of("0123456789") == std::string_view::npos &&
      t.find_first_not_of(" :tT") == std::string_view::npos)
    return util::kNoTime;
  size_t pos = 0;
  int hours = 0, minutes = 0, seconds = 0;
  const char amPm = ReadClock(t, pos, hours, minutes, seconds) ? AmPmOf(t.substr(pos)) : 0;
  const int hour = amPm != 0 ? HourOfDay(hours, amPm) : -1;
  if (hour < 0) {
    readable = false;
    return util::kNoTime;
  }
  return util::MakeSeconds(hour, minutes, seconds);
}

util::SecondsOfDay TimeFromText(std::string_view text) {
  bool readable = true;
  return TimeFromText(text, readable);
}

namespace {

// An amount read character by character.
struct AmountReader {
  bool point = false, grouped = false, digits = false;
  size_t groupDigits = 0, decimals = 0;
  int64_t whole = 0, fraction = 0;

  // A digit of the whole part (up to 9999), of the cents, or a zero past
  // them; false for any other digit.
  bool TakeDigit(char c) {
    digits = true;
    ++groupDigits;
    if (!point) {
      whole = whole * 10 + (c - '0');
      return whole <= 9999;
    }
    if (++decimals <= 2) {
      fraction = fraction * 10 + (c - '0');
      return true;
    }
    return c == '0';
  }
  // The point, or a comma after a group; false for anything else.
  bool TakeSeparator(char c) {
    const bool groupDone = grouped ? groupDigits == 3 : groupDigits <= 3;
    if (c == '.' && !point && (!grouped || groupDone)) {
      point = true;
    } else if (c == ',' && !point && groupDigits > 0 && groupDone) {
      grouped = true;
      groupDigits = 0;
    } else {
      return false;
    }
    return true;
  }
  // Digits were read, and the last group before no point is whole.
  bool Complete() const { return digits && !(grouped && !point && groupDigits != 3); }
  int64_t Cents() const { return whole * 100 + (decimals == 1 ? fraction * 10 : fraction); }
};

// The cents of an amount: digits, at most one point, and commas only
// between groups of three before it; at most 9999.99, and more decimals
// than two only when they are zeros. False for anything else.
bool AmountCents(std::string_view t, int64_t& cents) {
  AmountReader amount;
  for (const char c : t) {
    const bool taken = c >= '0' && c <= '9' ? amount.TakeDigit(c) : amount.TakeSeparator(c);
    if (!taken) return false;
  }
  if (!amount.Complete()) return false;
  cents = amount.Cents();
  return true;
}

}  // namespace

bool MoneyFromText(std::string_view text, util::MoneyValue& value) {
  value = util::MoneyValue();
  std::string_view t = util::TrimmedView(text);
  if (t.empty() || t == "-") return true;
  if (t.front() == '$') t = util::TrimmedView(t.substr(1));
  int64_t cents = 0;
  if (!AmountCents(t, cents)) return false;
  value.SetAmount(cents);
  return true;
}

DateOrder DateOrderOf(std::string_view text) {
  int first = 0, second = 0, year = 0;
  if (!PlainDate(text, first, second, year)) {
    std::string_view words[3];
    util::FirstWords(text, " -./", words);
    // A year first is ISO 8601, read one way only.
    if (words[0].size() == 4) return DateOrder::kEither;
    first = WholeNumber(words[0]);
    second = WholeNumber(words[1]);
  }
  if (first < 1 || second < 1 || first > 31 || second > 31) return DateOrder::kEither;
  if (first > 12 && second <= 12) return DateOrder::kDayFirstOnly;
  if (second > 12 && first <= 12) return DateOrder::kMonthFirstOnly;
  if (first <= 12 && second <= 12 && first != second) return DateOrder::kAmbiguous;
  return DateOrder::kEither;
}

bool FindsRecord(int fixedId) {
  switch (fixedId) {
    case kChartNumberId:
    case kSocialSecurityId:
    case kPhysicianLastNameId:
    case kPhysicianFirstNameId:
    case kReferringLastNameId:
    case kReferringFirstNameId:
    case kInsuranceCompanyId:
      return true;
    default:
      return false;
  }
}

std::string FlagFieldText(uint8_t flag, std::string_view trueText, std::string_view falseText) {
  return std::string(flag != 0 ? trueText : falseText);
}

uint8_t FlagFromText(std::string_view text, std::string_view trueText) {
  const std::string value = util::UpperText(util::TrimText(text));
  if (!value.empty() && value.front() == 'Y') return 1;
  return !trueText.empty() && value == util::UpperText(trueText) ? 1 : 0;
}

bool FlagReadable(std::string_view text, std::string_view trueText, std::string_view falseText) {
  const std::string value = util::UpperText(util::TrimText(text));
  return value.empty() || value.front() == 'Y' || value.front() == 'N' ||
         value == util::UpperText(trueText) || value == util::UpperText(falseText);
}

// ---- Visit entries ---------------------------------------------------------------

namespace {

// Procedures and diagnoses are both a code and a description in a numbered
// list of the visit; only the list and its length differ.
template <class Entries>
std::string_view EntryText(const Entries& entries, int n, EntryPart part) {
  if (n < 1 || n > static_cast<int>(entries.size())) return {};
  const auto& entry = entries[static_cast<size_t>(n - 1)];
  if (part == EntryPart::kCode) return entry.code.View();
  if (part == EntryPart::kDescription) return entry.description.View();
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

std::string_view ProcedureFieldText(const VisitRecord& visit, int n, EntryPart part) {
  return EntryText(visit.procedures, n, part);
}

bool StoreProcedureField(VisitRecord& visit, int n, EntryPart part, std::string_view text) {
  return StoreEntry(visit.procedures, n, part, text);
}

std::string_view DiagnosisFieldText(const VisitRecord& visit, int n, EntryPart part) {
  return EntryText(visit.diagnoses, n, part);
}

bool StoreDiagnosisField(VisitRecord& visit, int n, EntryPart part, std::string_view text) {
  return StoreEntry(visit.diagnoses, n, part, text);
}

std::string LabValueText(const VisitRecord& visit, uint16_t labId) {
  const int slot = labId == 0 ? -1 : SlotOf(visit, labId);
  if (slot < 0) return {};
  return util::MoneyText(visit.labSlots[static_cast<size_t>(slot)].value);
}

ImportResult StoreLabValue(VisitRecord& visit, uint16_t labId, std::string_view text) {
  ImportResult result;
  // Lab id 0 is what a free slot holds: a value stored under it would be
  // taken for a lab of its own when the visit's slots are tidied, and sort
  // ahead of the six fixed slots.
  if (labId == 0) return result;
  util::MoneyValue value;
  if (!MoneyFromText(text, value)) result.fate = ValueFate::kUnreadable;
  int slot = SlotOf(visit, labId);
  if (slot < 0) {
    // Nothing to keep: a lab the visit lacked stays lacking.
    if (util::TrimmedView(text).empty() || result.fate == ValueFate::kUnreadable) return result;
    slot = SlotOf(visit, 0);
    if (slot < 0) {
      result.fate = ValueFate::kUnreadable;  // width 0: no slot was free
      return result;
    }
    visit.labSlots[static_cast<size_t>(slot)].labId = labId;
  }
  visit.labSlots[static_cast<size_t>(slot)].value = value;
  return result;
}

// ---- By field ----------------------------------------------------------------

namespace {

void ExportPlace(const FieldPlace& p, const FieldRecords& records, std::string& value) {
  switch (p.kind) {
    case FieldKind::kText:
    case FieldKind::kCharacter:
    case FieldKind::kInsurerName:
      value.assign(p.text.data(), p.text.size());
      return;
    case FieldKind::kPostalCode:
      value = PostalCodeText(StoredText(p.text));
      return;
    case FieldKind::kNumber:
      value = NumberFieldText(*p.number);
      return;
    case FieldKind::kDate:
      value = DateFieldText(*p.value, records.dates.writeIso);
      return;
    case FieldKind::kTime:
      value = TimeFieldText(*p.value);
      return;
    case FieldKind::kFlag:
      value = FlagFieldText(*p.flag, p.trueText, p.falseText);
      return;
    case FieldKind::kNone:
      break;
  }
  value.clear();
}

ImportResult CutResult(bool cut, size_t width) {
  ImportResult r;
  if (cut) {
    r.fate = ValueFate::kCut;
    r.width = width;
  }
  return r;
}

ImportResult ImportPlace(const FieldPlace& p, std::string_view text, const FieldRecords& records) {
  ImportResult r;
  const bool blank = util::TrimmedView(text).empty();
  switch (p.kind) {
    case FieldKind::kText:
    case FieldKind::kPostalCode:
      return CutResult(StoreText(p.text, text), p.text.size());
    case FieldKind::kCharacter:
      p.text[0] = CharacterFromText(text);
      return CutResult(Cuts(text, 1), 1);
    case FieldKind::kInsurerName: {
      const bool cut = StoreText(p.text, text);
      if (p.insurer != nullptr) p.insurer->SetInsurerName(text);
      return CutResult(cut, p.text.size());
    }
    case FieldKind::kDate:
      *p.value = DateFromText(text, records.dates.readDayFirst);
      r.dated = !blank;
      r.order = blank ? DateOrder::kEither : DateOrderOf(text);
      if (*p.value == util::kNoDate && !blank) r.fate = ValueFate::kUnreadable;
      break;
    case FieldKind::kTime: {
      bool readable = true;
      *p.value = TimeFromText(text, readable);
      if (!readable) r.fate = ValueFate::kUnreadable;
      break;
    }
    case FieldKind::kFlag:
      *p.flag = FlagFromText(text, p.trueText);
      if (!FlagReadable(text, p.trueText, p.falseText)) r.fate = ValueFate::kUnreadable;
      break;
    case FieldKind::kNumber:
      // Written out only: a text other than the stored number's is not
      // stored, and said so.
      if (!blank && util::TrimmedView(text) != util::TrimmedView(NumberFieldText(*p.number)))
        r.fate = ValueFate::kUnreadable;
      break;
    case FieldKind::kNone:
      break;
  }
  return r;
}

}  // namespace

std::string ExportFixedField(int fixedId, const FieldRecords& records) {
  std::string value;
  ExportPlace(PlaceOf(fixedId, records), records, value);
  return value;
}

ImportResult ImportFixedField(int fixedId, std::string_view text, const FieldRecords& records) {
  return ImportPlace(PlaceOf(fixedId, records), text, records);
}

std::string ExportField(const FieldLocation& location, const FieldRecords& records) {
  std::string value;
  ExportField(location, records, value);
  return value;
}

FieldHome HomeOf(const FieldLocation& location) {
  using Kind = FieldLocation::Kind;
  if (location.kind == Kind::kFixed) return FixedFieldOf(location.fixedId).home;
  return location.kind == Kind::kNone ? FieldHome::kNone : FieldHome::kVisit;
}

void ExportField(const FieldLocation& location, const FieldRecords& records, std::string& value) {
  using Kind = FieldLocation::Kind;
  if ((records.absent & HomeBit(HomeOf(location))) != 0) {
    value.clear();
    return;
  }
  if (location.kind == Kind::kFixed)
    return ExportPlace(PlaceOf(location.fixedId, records), records, value);
  value.clear();
  if (location.kind == Kind::kNone || records.visit == nullptr) return;
  const VisitRecord& visit = *records.visit;
  switch (location.kind) {
    case Kind::kProcedure:
      value.assign(ProcedureFieldText(visit, location.entry, location.part));
      return;
    case Kind::kDiagnosis:
      value.assign(DiagnosisFieldText(visit, location.entry, location.part));
      return;
    case Kind::kLab:
      value = LabValueText(visit, location.labId);
      return;
    default:
      return;
  }
}

ImportResult ImportField(const FieldLocation& location, std::string_view text,
                         const FieldRecords& records) {
  using Kind = FieldLocation::Kind;
  if (location.kind == Kind::kFixed) return ImportFixedField(location.fixedId, text, records);
  if (location.kind == Kind::kNone || records.visit == nullptr) return {};
  VisitRecord& visit = *records.visit;
  const size_t width = location.part == EntryPart::kCode ? 8 : 28;
  switch (location.kind) {
    case Kind::kProcedure: {
      // The cost has no place in the visit: a cost given is not stored.
      if (location.part == EntryPart::kCost) {
        ImportResult r;
        if (!util::TrimmedView(text).empty()) r.fate = ValueFate::kUnreadable;
        return r;
      }
      return CutResult(StoreProcedureField(visit, location.entry, location.part, text), width);
    }
    case Kind::kDiagnosis:
      return CutResult(StoreDiagnosisField(visit, location.entry, location.part, text), width);
    case Kind::kLab:
      return StoreLabValue(visit, location.labId, text);
    default:
      break;
  }
  return {};
}

BoundField::BoundField(const FieldLocation& location, const FieldRecords& records)
    : location_(location), home_(HomeOf(location)) {
  if (location.kind == FieldLocation::Kind::kFixed) place_ = PlaceOf(location.fixedId, records);
}

void BoundField::Export(const FieldRecords& records, std::string& value) const {
  if ((records.absent & HomeBit(home_)) != 0) {
    value.clear();
    return;
  }
  if (location_.kind == FieldLocation::Kind::kFixed) return ExportPlace(place_, records, value);
  ExportField(location_, records, value);
}

std::optional<std::string_view> BoundField::StoredText() const {
  if (location_.kind != FieldLocation::Kind::kFixed) return std::nullopt;
  switch (place_.kind) {
    case FieldKind::kText:
    case FieldKind::kCharacter:
    case FieldKind::kInsurerName:
      return std::string_view(place_.text.data(), place_.text.size());
    default:
      return std::nullopt;
  }
}

ImportResult BoundField::Import(std::string_view text, const FieldRecords& records) const {
  if (location_.kind == FieldLocation::Kind::kFixed) return ImportPlace(place_, text, records);
  return ImportField(location_, text, records);
}

}  // namespace patientdb
