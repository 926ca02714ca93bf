// Field conversions: every field id and visit entry stores its text at its
// own offset and nowhere else, and exports the text its kind gives,
// including the one-way fields and the texts that do not fit.
#include "patientdb/field_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "patientdb/keys.h"
#include "util/datetime.h"
#include "util/money.h"

namespace patientdb {
namespace {

constexpr int32_t kToday = 143000;

// One patient's records at their initial values.
struct Patient {
  ChartRecord chart = ChartRecord::New();
  VisitRecord visit = VisitRecord::New();
  TherapyRecord therapy1 = TherapyRecord::New(1, kToday);
  TherapyRecord therapy2 = TherapyRecord::New(2, kToday);
  DoctorRecord physician1 = DoctorRecord::New(DoctorRecord::kPhysician);
  DoctorRecord physician2 = DoctorRecord::New(DoctorRecord::kPhysician);
  DoctorRecord insurer = DoctorRecord::New(DoctorRecord::kInsurer);

  FieldRecords Records() {
    return {&chart, &visit, &therapy1, &therapy2, &physician1, &physician2, &insurer, {}};
  }
  std::array<RecordImage, 7> Images() const {
    return {chart.Encode(),      visit.Encode(),      therapy1.Encode(), therapy2.Encode(),
            physician1.Encode(), physician2.Encode(), insurer.Encode()};
  }
};

enum Rec { kChart, kVisit, kTherapy1, kTherapy2, kPhysician1, kPhysician2, kInsurer };
const char* const kRecNames[] = {"chart",       "visit",       "therapy 1", "therapy 2",
                                 "physician 1", "physician 2", "insurer"};

std::string Pad(std::string_view s, size_t n) {
  return FitText(s, n);
}
std::string Int32Bytes(int32_t v) {
  std::string b(4, '\0');
  StoreInt32(reinterpret_cast<uint8_t*>(b.data()), v);
  return b;
}
std::string Byte(uint8_t b) {
  return std::string(1, static_cast<char>(b));
}
std::string LabSlotBytes(uint16_t labId, util::MoneyValue value) {
  std::string b(2, '\0');
  StoreUint16(reinterpret_cast<uint8_t*>(b.data()), labId);
  return b + Int32Bytes(static_cast<int32_t>(value.Word()));
}
util::MoneyValue Cents(int64_t cents) {
  util::MoneyValue v;
  v.SetAmount(cents);
  return v;
}

// After the import, image `rec` holds `stored` at `offset`, every other byte
// of every record is as it was, and the export gives `exported`.
struct Case {
  FieldLocation location;
  std::string text;
  std::string exported;
  Rec rec;
  int offset;
  std::string stored;
};

FieldLocation F(int id) {
  return FieldLocation::Fixed(id);
}
FieldLocation P(int n, EntryPart part) {
  return FieldLocation::Procedure(n, part);
}
FieldLocation D(int n, EntryPart part) {
  return FieldLocation::Diagnosis(n, part);
}
constexpr EntryPart kCode = EntryPart::kCode;
constexpr EntryPart kDesc = EntryPart::kDescription;
constexpr EntryPart kCost = EntryPart::kCost;

const std::string kNoDateText(10, ' ');
const std::string k40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Chart, Text N: stored as given, padded, cut; exported with the blanks.
      {F(1), "A-100", Pad("A-100", 11), kChart, 180, Pad("A-100", 11)},
      {F(2), "123-45-6789xyz", "123-45-6789", kChart, 191, "123-45-6789"},
      {F(3), "smith", Pad("smith", 16), kChart, 146, Pad("smith", 16)},
      {F(4), "john", Pad("john", 16), kChart, 162, Pad("john", 16)},
      {F(5), "1 Main St", Pad("1 Main St", 26), kChart, 30, Pad("1 Main St", 26)},
      {F(6), "Apt 2", Pad("Apt 2", 26), kChart, 56, Pad("Apt 2", 26)},
      {F(7), "Springfield", Pad("Springfield", 18), kChart, 82, Pad("Springfield", 18)},
      {F(8), "IL", Pad("IL", 18), kChart, 100, Pad("IL", 18)},
      {F(10), "USA", Pad("USA", 18), kChart, 118, Pad("USA", 18)},
      {F(11), "555-0100", Pad("555-0100", 14), kChart, 16, Pad("555-0100", 14)},
      // Postal codes: a bare hyphen goes on export only.
      {F(9), "12345-", "12345     ", kChart, 136, "12345-    "},
      {F(9), "12345-6789", "12345-6789", kChart, 136, "12345-6789"},
      {F(9), "12345-67891", "12345-6789", kChart, 136, "12345-6789"},
      // Character.
      {F(12), "xyz", "x", kChart, 178, "x"},
      {F(12), "", " ", kChart, 178, " "},
      {F(14), "abc", Pad("abc", 14), kChart, 234, Pad("abc", 14)},
      {F(15), "abcdef", "abcd", kChart, 248, "abcd"},
      {F(16), "sixteen", Pad("sixteen", 8), kChart, 218, Pad("sixteen", 8)},
      {F(17), "seventeen", "seventee", kChart, 202, "seventee"},
      {F(18), "e", Pad("e", 8), kChart, 210, Pad("e", 8)},
      {F(19), "n", Pad("n", 8), kChart, 226, Pad("n", 8)},
      // Dates.
      {F(20), "12-25-93", "12/25/1993", kChart, 252, Int32Bytes(util::MakeDayNumber(25, 12, 1993))},
      {F(20), "2/30/1995", kNoDateText, kChart, 252, Int32Bytes(-1)},
      {F(20), "", kNoDateText, kChart, 252, Int32Bytes(-1)},
      {F(20), "1.5.2001", "01/05/2001", kChart, 252, Int32Bytes(util::MakeDayNumber(5, 1, 2001))},
      {F(20), " 3 / 1 / 1600 ", "03/01/1600", kChart, 252, Int32Bytes(60)},
      {F(20), "12/25", "12/25/1900", kChart, 252, Int32Bytes(util::MakeDayNumber(25, 12, 1900))},
      {F(20), "12/x5/1993", kNoDateText, kChart, 252, Int32Bytes(-1)},
      {F(20), "12/25/40000", kNoDateText, kChart, 252, Int32Bytes(-1)},
      // A year too large for a number counts as 0: 1900.
      {F(20), "12/25/99999999999999999999", "12/25/1900", kChart, 252,
       Int32Bytes(util::MakeDayNumber(25, 12, 1900))},
      {F(23), k40, k40.substr(0, 32), kChart, 424, k40.substr(0, 32)},
      {F(24), k40, k40.substr(0, 28), kChart, 260, k40.substr(0, 28)},
      {F(25), "02/29/2000", "02/29/2000", kChart, 256,
       Int32Bytes(util::MakeDayNumber(29, 2, 2000))},
      {F(26), "7/4/1976", "07/04/1976", kChart, 288, Int32Bytes(util::MakeDayNumber(4, 7, 1976))},
      // Times: written by "hh:mmtt", read in that form and the spreadsheets'.
      {F(27), "01:05 p", "01:05pt", kChart, 292, Int32Bytes(13 * 3600 + 5 * 60)},
      {F(27), "12:00 a", "12:00at", kChart, 292, Int32Bytes(0)},
      {F(27), "13:05", "01:05pt", kChart, 292, Int32Bytes(13 * 3600 + 5 * 60)},
      {F(27), "01:05pm", "01:05pt", kChart, 292, Int32Bytes(13 * 3600 + 5 * 60)},
      {F(27), "04:00pt", "04:00pt", kChart, 292, Int32Bytes(16 * 3600)},
      {F(27), "  :  tt", "  :  tt", kChart, 292, Int32Bytes(-1)},
      {F(28), "twenty-eight", Pad("twenty-eight", 28), kChart, 296, Pad("twenty-eight", 28)},
      {F(35), "thirty-five", Pad("thirty-five", 28), kChart, 296, Pad("thirty-five", 28)},
      {F(31), k40 + "xyz", k40, kChart, 456, k40},
      {F(32), "10/31/2024", "10/31/2024", kChart, 496,
       Int32Bytes(util::MakeDayNumber(31, 10, 2024))},
      // Id 33 is written out only.
      {F(33), "12", " 0", kChart, 179, Byte(0)},
      // Visit.
      {F(34), "3-1-94", "03/01/1994", kVisit, 8, Int32Bytes(util::MakeDayNumber(1, 3, 1994))},
      {F(36), "note", Pad("note", 32), kVisit, 12, Pad("note", 32)},
      // Flags: read from Y or N or from the words they are written as.
      {F(43), "yes", "Fasting", kVisit, 1532, Byte(1)},
      {F(43), " fasting ", "Fasting", kVisit, 1532, Byte(1)},
      {F(43), "Non-Fasting", "Non-Fasting", kVisit, 1532, Byte(0)},
      {F(43), "Fastingly", "Non-Fasting", kVisit, 1532, Byte(0)},
      {F(43), "", "Non-Fasting", kVisit, 1532, Byte(0)},
      // Physician 2 (52-61) and physician 1 (62-71): parts 1..10.
      {F(52), "Jane", Pad("Jane", 16), kPhysician2, 136, Pad("Jane", 16)},
      {F(53), "Doe", Pad("Doe", 16), kPhysician2, 152, Pad("Doe", 16)},
      {F(54), "2 Elm St", Pad("2 Elm St", 26), kPhysician2, 20, Pad("2 Elm St", 26)},
      {F(55), "Suite 5", Pad("Suite 5", 26), kPhysician2, 46, Pad("Suite 5", 26)},
      {F(56), "Shelbyville", Pad("Shelbyville", 18), kPhysician2, 72, Pad("Shelbyville", 18)},
      {F(57), "IL", Pad("IL", 18), kPhysician2, 90, Pad("IL", 18)},
      {F(58), "99999-", "99999     ", kPhysician2, 126, "99999-    "},
      {F(59), "USA", Pad("USA", 18), kPhysician2, 108, Pad("USA", 18)},
      {F(60), "555-0199", Pad("555-0199", 14), kPhysician2, 6, Pad("555-0199", 14)},
      {F(61), "ABCDEFGH", "ABCDEF", kPhysician2, 168, "ABCDEF"},
      {F(62), "Ann", Pad("Ann", 16), kPhysician1, 136, Pad("Ann", 16)},
      {F(63), "Lee", Pad("Lee", 16), kPhysician1, 152, Pad("Lee", 16)},
      {F(64), "a3", Pad("a3", 26), kPhysician1, 20, Pad("a3", 26)},
      {F(65), "a4", Pad("a4", 26), kPhysician1, 46, Pad("a4", 26)},
      {F(66), "a5", Pad("a5", 18), kPhysician1, 72, Pad("a5", 18)},
      {F(67), "a6", Pad("a6", 18), kPhysician1, 90, Pad("a6", 18)},
      {F(68), "11111-2222", "11111-2222", kPhysician1, 126, "11111-2222"},
      {F(69), "a8", Pad("a8", 18), kPhysician1, 108, Pad("a8", 18)},
      {F(70), "a9", Pad("a9", 14), kPhysician1, 6, Pad("a9", 14)},
      {F(71), "X", Pad("X", 6), kPhysician1, 168, Pad("X", 6)},
      // Insurer: parts 3..9.
      {F(73), "PO Box 1", Pad("PO Box 1", 26), kInsurer, 20, Pad("PO Box 1", 26)},
      {F(74), "i4", Pad("i4", 26), kInsurer, 46, Pad("i4", 26)},
      {F(75), "i5", Pad("i5", 18), kInsurer, 72, Pad("i5", 18)},
      {F(76), "i6", Pad("i6", 18), kInsurer, 90, Pad("i6", 18)},
      {F(77), "54321-", "54321     ", kInsurer, 126, "54321-    "},
      {F(78), "i8", Pad("i8", 18), kInsurer, 108, Pad("i8", 18)},
      {F(79), "i9", Pad("i9", 14), kInsurer, 6, Pad("i9", 14)},
      // Therapy 2.
      {F(80), k40, k40.substr(0, 28), kTherapy2, 14, k40.substr(0, 28)},
      {F(81), "10 mg", Pad("10 mg", 8), kTherapy2, 42, Pad("10 mg", 8)},
      {F(82), "daily", Pad("daily", 8), kTherapy2, 50, Pad("daily", 8)},
      {F(83), "01/02/2003", "01/02/2003", kTherapy2, 8,
       Int32Bytes(util::MakeDayNumber(2, 1, 2003))},
      {F(84), "", kNoDateText, kTherapy2, 58, Int32Bytes(-1)},
      {F(86), "y", "AE", kTherapy2, 63, Byte(1)},
      {F(86), "AE", "AE", kTherapy2, 63, Byte(1)},
      {F(86), "No AE", "No AE", kTherapy2, 63, Byte(0)},
      {F(87), "continuing", "Continuing", kTherapy2, 62, Byte(1)},
      {F(87), "Stopped", "Stopped", kTherapy2, 62, Byte(0)},
      {F(87), "n", "Stopped", kTherapy2, 62, Byte(0)},
      {F(87), "Yes", "Continuing", kTherapy2, 62, Byte(1)},
      // Therapy 1.
      {F(90), "Antibiotic", Pad("Antibiotic", 28), kTherapy1, 14, Pad("Antibiotic", 28)},
      {F(91), "6/7/08", "06/07/1908", kTherapy1, 8, Int32Bytes(util::MakeDayNumber(7, 6, 1908))},
      // Without a place: nothing stored, nothing exported.
      {F(92), "x", "", kChart, 0, ""},
      {F(13), "x", "", kChart, 0, ""},
      {FieldLocation{}, "x", "", kChart, 0, ""},
      // Procedure 14 and diagnosis 11, the last entries of the visit.
      {P(14, kCode), "ABCDEFGHIJ", "ABCDEFGH", kVisit, 472 + 40 * 13 + 28, "ABCDEFGH"},
      {P(14, kDesc), "Cystoscopy", Pad("Cystoscopy", 28), kVisit, 472 + 40 * 13,
       Pad("Cystoscopy", 28)},
      {P(1, kCost), "12.50", "", kVisit, 0, ""},
      {D(11, kCode), "N40.0", Pad("N40.0", 8), kVisit, 76 + 36 * 10 + 28, Pad("N40.0", 8)},
      {D(1, kDesc), k40, k40.substr(0, 28), kVisit, 76, k40.substr(0, 28)},
      // Lab values: a lab with a fixed slot, and one that takes the first free slot.
      {FieldLocation::Lab(3), "12.5", "  12.50", kVisit, 1032 + 6 * 2,
       LabSlotBytes(3, Cents(1250))},
      {FieldLocation::Lab(9), "$1,234.5", "1234.50", kVisit, 1032 + 6 * 6,
       LabSlotBytes(9, Cents(123450))},
      // Unreadable or blank, a lab without a slot takes none; "-" is a slot
      // without a value, as the export writes one.
      {FieldLocation::Lab(9), "abc", "", kVisit, 1032 + 6 * 6, LabSlotBytes(0, util::MoneyValue())},
      {FieldLocation::Lab(9), "  ", "", kVisit, 1032 + 6 * 6, LabSlotBytes(0, util::MoneyValue())},
      {FieldLocation::Lab(9), "-", "   -   ", kVisit, 1032 + 6 * 6,
       LabSlotBytes(9, util::MoneyValue())},
      {FieldLocation::Lab(9), "0", "   0.00", kVisit, 1032 + 6 * 6, LabSlotBytes(9, Cents(0))},
  };
  return cases;
}

std::string Describe(const Case& c) {
  return "location kind " + std::to_string(static_cast<int>(c.location.kind)) + " id " +
         std::to_string(c.location.fixedId) + " entry " + std::to_string(c.location.entry) +
         " lab " + std::to_string(c.location.labId) + ", text \"" + c.text + "\"";
}

TEST(FieldConversionTest, EveryFieldStoresAtItsPlaceAndExportsItsKind) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Describe(c));
    Patient patient;
    const auto before = patient.Images();
    ImportField(c.location, c.text, patient.Records());
    const auto after = patient.Images();
    for (int r = 0; r < 7; ++r) {
      for (size_t i = 0; i < after[r].size(); ++i) {
        const bool inField = r == c.rec && static_cast<int>(i) >= c.offset &&
                             i < static_cast<size_t>(c.offset) + c.stored.size();
        if (inField) {
          ASSERT_EQ(static_cast<char>(after[r][i]), c.stored[i - static_cast<size_t>(c.offset)])
              << kRecNames[r] << " byte " << i;
        } else {
          ASSERT_EQ(after[r][i], before[r][i]) << kRecNames[r] << " byte " << i << " changed";
        }
      }
    }
    EXPECT_EQ(ExportField(c.location, patient.Records()), c.exported);

    // Bound once to a record set, the field stores and exports the same.
    Patient bound;
    const BoundField field(c.location, bound.Records());
    field.Import(c.text, bound.Records());
    EXPECT_EQ(bound.Images(), after);
    std::string value = "left from the field before";
    field.Export(bound.Records(), value);
    EXPECT_EQ(value, c.exported);
    // Where the export is the record's own text, the view of it says the same.
    if (const auto text = field.StoredText()) {
      EXPECT_EQ(*text, c.exported);
    }
  }
}

// An import says when a text did not fit its field, so that the run can
// count the values it cut; blanks beyond the field are nothing lost.
TEST(FieldConversionTest, ImportSaysWhenItCutAText) {
  const struct {
    FieldLocation location;
    std::string text;
    bool cut;
  } cases[] = {
      {FieldLocation::Fixed(3), std::string(16, 'n'), false},  // last name: 16 wide
      {FieldLocation::Fixed(3), std::string(16, 'n') + "  ", false},
      {FieldLocation::Fixed(3), std::string(17, 'n'), true},
      {FieldLocation::Fixed(12), "FM", true},                              // one character
      {FieldLocation::Fixed(43), "Fasting and more", false},               // a flag is no text
      {FieldLocation::Diagnosis(1, EntryPart::kCode), "U100.0001", true},  // 8 wide
      {FieldLocation::Procedure(1, EntryPart::kDescription), std::string(28, 'd'), false},
  };
  for (const auto& c : cases) {
    Patient patient;
    EXPECT_EQ(ImportField(c.location, c.text, patient.Records()).fate == ValueFate::kCut, c.cut)
        << c.location.fixedId << " \"" << c.text << "\"";
  }
}

TEST(FieldConversionTest, InsurerNameGoesToTheChartLinkAndTheInsurer) {
  Patient patient;
  ImportFixedField(72, k40, patient.Records());
  EXPECT_EQ(patient.chart.insurer.Text(), k40.substr(0, 32));
  EXPECT_EQ(patient.insurer.DisplayName(), k40.substr(0, 32));
  const RecordImage image = patient.insurer.Encode();
  EXPECT_EQ(std::string(image.begin() + 136, image.begin() + 168), k40.substr(0, 32));
  EXPECT_EQ(ExportFixedField(72, patient.Records()), k40.substr(0, 32));

  // The export reads the chart's link only.
  patient.insurer.SetInsurerName("Other");
  EXPECT_EQ(ExportFixedField(72, patient.Records()), k40.substr(0, 32));

  // Without an insurer record the chart still takes the name.
  ChartRecord chart = ChartRecord::New();
  ImportFixedField(72, "Acme", FieldRecords{.chart = &chart, .dates = {}});
  EXPECT_EQ(chart.insurer.Text(), Pad("Acme", 32));
}

TEST(FieldConversionTest, StoredValuesExportAsTheirKindGives) {
  Patient patient;
  const FieldRecords records = patient.Records();
  // Initial records: no dates, no time, the visit fasting, a kind 2 therapy
  // continuing without adverse event and starting today.
  EXPECT_EQ(ExportFixedField(20, records), kNoDateText);
  EXPECT_EQ(ExportFixedField(27, records), "  :  tt");
  EXPECT_EQ(ExportFixedField(34, records), kNoDateText);
  EXPECT_EQ(ExportFixedField(43, records), "Fasting");
  EXPECT_EQ(ExportFixedField(83, records), util::DateText(kToday));
  EXPECT_EQ(ExportFixedField(86, records), "No AE");
  EXPECT_EQ(ExportFixedField(87, records), "Continuing");

  for (auto [value, text] : std::vector<std::pair<int8_t, std::string>>{
           {0, " 0"}, {7, " 7"}, {-5, "-5"}, {42, "42"}, {100, "100"}, {-128, "-128"}}) {
    patient.chart.statusNumber = value;
    EXPECT_EQ(ExportFixedField(33, records), text);
  }
  patient.chart.appointmentTime = 23 * 3600 + 59 * 60 + 59;
  EXPECT_EQ(ExportFixedField(27, records), "11:59pt");
  patient.chart.appointmentTime = 86400;  // out of range: no time
  EXPECT_EQ(ExportFixedField(27, records), "  :  tt");
  patient.visit.fasting = 2;  // any byte but 0 is true
  EXPECT_EQ(ExportFixedField(43, records), "Fasting");

  // The hyphen rule looks only at the sixth character.
  patient.chart.person.postalCode.Set("1234-");
  EXPECT_EQ(ExportFixedField(9, records), "1234-     ");
  patient.chart.person.postalCode.Set("12345-    ");
  EXPECT_EQ(ExportFixedField(9, records), "12345     ");
  patient.chart.person.postalCode.Set("123-    45");
  EXPECT_EQ(ExportFixedField(9, records), "123-    45");
}

TEST(FieldConversionTest, MissingRecordsGiveNothingAndTakeNothing) {
  const FieldRecords none;
  for (int id = 0; id <= 120; ++id) {
    EXPECT_EQ(ExportFixedField(id, none), "") << id;
    ImportFixedField(id, "12/25/1993", none);
  }
  EXPECT_EQ(ExportField(FieldLocation::Lab(1), none), "");
  ImportField(FieldLocation::Procedure(1, EntryPart::kCode), "x", none);
}

TEST(FieldConversionTest, LabValueSlots) {
  // A slot further on that already holds the lab is used, not the first free one.
  VisitRecord visit = VisitRecord::New();
  visit.labSlots[9].labId = 9;
  StoreLabValue(visit, 9, "1.25");
  EXPECT_EQ(visit.labSlots[6], LabSlot{});
  EXPECT_EQ(visit.labSlots[9].value, Cents(125));
  EXPECT_EQ(LabValueText(visit, 9), "   1.25");

  // No slot holds the lab: nothing, which reads back as no slot.
  EXPECT_EQ(LabValueText(visit, 12), "");
  // A slot holding the lab without a value: the no-value text.
  EXPECT_EQ(LabValueText(visit, 1), "   -   ");

  // Every slot taken: the value is dropped.
  VisitRecord full = VisitRecord::New();
  for (int i = VisitRecord::kFixedLabSlots; i < VisitRecord::kLabSlots; ++i)
    full.labSlots[static_cast<size_t>(i)].labId = static_cast<uint16_t>(100 + i);
  const VisitRecord fullBefore = full;
  EXPECT_EQ(StoreLabValue(full, 9, "5").fate, ValueFate::kUnreadable);
  EXPECT_EQ(full, fullBefore);
  EXPECT_EQ(LabValueText(full, 9), "");
  StoreLabValue(full, 177, "5");  // the last slot's lab is still found
  EXPECT_EQ(full.labSlots[77].value, Cents(500));

  // Lab id 0 names free slots, never a lab.
  VisitRecord fresh = VisitRecord::New();
  StoreLabValue(fresh, 0, "5");
  EXPECT_EQ(fresh, VisitRecord::New());
  EXPECT_EQ(LabValueText(fresh, 0), "");
}

}  // namespace
}  // namespace patientdb

namespace patientdb {
namespace {

TEST(FieldConversionTest, DatesInTheirTextForms) {
  struct Case {
    const char* text;
    bool dayFirst;
    util::CalendarDate date;  // 0, 0, 0: no date
  } cases[] = {
      {"07/04/1962", false, {4, 7, 1962}},
      {"1962-07-04", false, {4, 7, 1962}},  // a first word of four digits is the year
      {"1962-07-04", true, {4, 7, 1962}},
      {"1962/7/4", false, {4, 7, 1962}},
      {"14.03.1950", true, {14, 3, 1950}},
      {"14.03.1950", false, {0, 0, 0}},
      {"3/4/50", true, {3, 4, 1950}},
      {"1962-07", false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::SplitDayNumber(DateFromText(c.text, c.dayFirst)), c.date)
        << c.text << (c.dayFirst ? " day first" : "");
  }
  const util::DayNumber d = util::MakeDayNumber(4, 7, 1962);
  EXPECT_EQ(DateFieldText(d, true), "1962-07-04");
  EXPECT_EQ(DateFieldText(util::kNoDate, true), "");
  EXPECT_EQ(DateFieldText(d), "07/04/1962");

  // The setting reaches the fields through the records.
  Patient patient;
  FieldRecords records = patient.Records();
  records.dates = {.writeIso = true, .readDayFirst = true};
  ImportFixedField(34, "02.01.1999", records);
  EXPECT_EQ(ExportFixedField(34, records), "1999-01-02");
}

TEST(FieldConversionTest, ImportTellsWhenAValueWasCutToItsField) {
  Patient patient;
  const auto cut = [](const ImportResult& r) { return r.fate == ValueFate::kCut; };
  const ImportResult insurer = ImportFixedField(72, k40, patient.Records());
  EXPECT_TRUE(cut(insurer));
  EXPECT_EQ(insurer.width, 32u);
  EXPECT_FALSE(cut(ImportFixedField(72, "Acme" + std::string(40, ' '), patient.Records())));
  EXPECT_FALSE(cut(ImportFixedField(72, k40.substr(0, 32), patient.Records())));
  EXPECT_TRUE(cut(
      ImportField(FieldLocation::Procedure(1, EntryPart::kCode), "123456789", patient.Records())));
  EXPECT_FALSE(cut(
      ImportField(FieldLocation::Procedure(1, EntryPart::kCode), "12345678", patient.Records())));
}

// Every kind that reads a value says when the text was none of its kind, so
// that the run names it instead of storing nothing without a word.
TEST(FieldConversionTest, ImportTellsAnUnreadableValueOfEveryKind) {
  const struct {
    FieldLocation location;
    const char* text;
    bool readable;
  } cases[] = {
      {FieldLocation::Fixed(27), "4:00 PM", true},
      {FieldLocation::Fixed(27), "16:00", true},
      {FieldLocation::Fixed(27), "16:00:30", true},
      {FieldLocation::Fixed(27), "12:30at", true},
      {FieldLocation::Fixed(27), "", true},
      {FieldLocation::Fixed(27), "  :  tt", true},
      {FieldLocation::Fixed(27), "noon", false},
      {FieldLocation::Fixed(27), "25:00", false},
      {FieldLocation::Fixed(27), "13:00 pm", false},
      {FieldLocation::Fixed(27), "4:7", false},
      {FieldLocation::Fixed(20), "12/25/1993", true},
      {FieldLocation::Fixed(20), "", true},
      {FieldLocation::Fixed(20), "2/30/1995", false},
      {FieldLocation::Fixed(20), "soon", false},
      {FieldLocation::Fixed(43), "Non-Fasting", true},
      {FieldLocation::Fixed(43), "n", true},
      {FieldLocation::Fixed(43), "maybe", false},
      {FieldLocation::Fixed(87), "Stopped", true},
      {FieldLocation::Lab(3), "$1,234.50", true},
      {FieldLocation::Lab(3), "-", true},
      {FieldLocation::Lab(3), "12345.67", false},
      {FieldLocation::Lab(3), "-5", false},
      {FieldLocation::Lab(3), "1.234", false},
      {FieldLocation::Lab(3), "1.230", true},
      {FieldLocation::Lab(3), "high", false},
      {FieldLocation::Lab(3), "1,23", false},
      // Written out only: what the export wrote comes back, anything else
      // is named.
      {FieldLocation::Fixed(33), "0", true},
      {FieldLocation::Fixed(33), "5", false},
      {FieldLocation::Procedure(1, EntryPart::kCost), "", true},
      {FieldLocation::Procedure(1, EntryPart::kCost), "12.00", false},
  };
  for (const auto& c : cases) {
    Patient patient;
    const ImportResult r = ImportField(c.location, c.text, patient.Records());
    EXPECT_EQ(r.fate != ValueFate::kUnreadable, c.readable)
        << c.location.fixedId << "/" << c.location.labId << " \"" << c.text << "\"";
  }
}

TEST(FieldConversionTest, DateOrderOfATextTellsWhichOrdersReadIt) {
  EXPECT_EQ(DateOrderOf("25/01/1980"), DateOrder::kDayFirstOnly);
  EXPECT_EQ(DateOrderOf("01/25/1980"), DateOrder::kMonthFirstOnly);
  EXPECT_EQ(DateOrderOf("05/01/1980"), DateOrder::kAmbiguous);
  EXPECT_EQ(DateOrderOf("05/05/1980"), DateOrder::kEither);
  EXPECT_EQ(DateOrderOf("1980-05-01"), DateOrder::kEither);
}

// A record the patient lacks exports empty in every field, whatever its
// initial values (a therapy dated today, a visit fasting).
TEST(FieldConversionTest, AnAbsentRecordExportsEmpty) {
  Patient patient;
  FieldRecords records = patient.Records();
  records.absent = HomeBit(FieldHome::kVisit) | HomeBit(FieldHome::kTherapy2);
  patient.visit.labSlots[0].value = Cents(5);
  for (const FieldLocation& location :
       {FieldLocation::Fixed(43), FieldLocation::Fixed(34), FieldLocation::Fixed(83),
        FieldLocation::Fixed(87), FieldLocation::Lab(patient.visit.labSlots[0].labId),
        FieldLocation::Procedure(1, EntryPart::kCode)}) {
    EXPECT_EQ(ExportField(location, records), "") << location.fixedId;
    const BoundField bound(location, records);
    std::string value = "x";
    bound.Export(records, value);
    EXPECT_EQ(value, "");
  }
  patient.therapy1.name.Set("Tx");
  EXPECT_EQ(ExportField(FieldLocation::Fixed(90), records), Pad("Tx", 28));
}

}  // namespace
}  // namespace patientdb
