// The table of the fixed DATA fields.
#include "patientdb/field_ids.h"

#include <array>

namespace patientdb {

namespace {

using enum FieldKind;
constexpr FieldHome kNowhere = FieldHome::kNone;
constexpr FieldHome kInChart = FieldHome::kChart;
constexpr FieldHome kInVisit = FieldHome::kVisit;
constexpr FieldHome kInTherapy1 = FieldHome::kTherapy1;
constexpr FieldHome kInTherapy2 = FieldHome::kTherapy2;
constexpr FieldHome kInPhysician1 = FieldHome::kPhysician1;
constexpr FieldHome kInPhysician2 = FieldHome::kPhysician2;
constexpr FieldHome kInInsurer = FieldHome::kInsurer;

// An offered field.
constexpr FixedField Field(int id, std::string_view name, FieldHome home, FieldKind kind) {
  return {.id = id, .name = name, .home = home, .kind = kind, .offered = true};
}

// An offered person part of the home record; part 7 of every block is a
// postal code.
constexpr FixedField Part(int id, std::string_view name, FieldHome home, int part) {
  return {.id = id,
          .name = name,
          .home = home,
          .kind = part == 7 ? kPostalCode : kText,
          .offered = true,
          .personPart = part};
}

constexpr FixedField Flag(int id, std::string_view name, FieldHome home, std::string_view trueText,
                          std::string_view falseText) {
  return {id, name, home, kFlag, true, 0, trueText, falseText};
}

// A field the exchanger does not offer.
constexpr FixedField Kept(int id, std::string_view name, FieldHome home = kNowhere) {
  return {.id = id, .name = name, .home = home};
}

constexpr std::array<FixedField, kMaxFixedFieldId> kFields = {{
    Field(kChartNumberId, "Chart Number", kInChart, kText),
    Field(kSocialSecurityId, "Social Security #", kInChart, kText),
    Part(kLastNameId, "Last Name", kInChart, 1),
    Part(kFirstNameId, "First Name", kInChart, 2),
    Part(5, "Address", kInChart, 3),
    Part(6, "Address 2", kInChart, 4),
    Part(7, "City", kInChart, 5),
    Part(8, "County", kInChart, 6),
    Part(9, "Zip Code", kInChart, 7),
    Part(10, "District", kInChart, 8),
    Part(11, "Home Phone", kInChart, 9),
    Field(kSexId, "Sex", kInChart, kCharacter),
    Kept(13, "Field 13"),
    Field(kWorkPhoneId, "Work Phone", kInChart, kText),
    Field(kWorkExtensionId, "Work Extension", kInChart, kText),
    Field(kPatientClassId, "Patient Class", kInChart, kText),
    Field(kAccountNumberId, "Account #", kInChart, kText),
    Field(kGroupNumberId, "Group #", kInChart, kText),
    Field(kStatusCodeId, "Status Code", kInChart, kText),
    Field(kBirthDateId, "Birth Date", kInChart, kDate),
    Kept(21, "Field 21"),
    Kept(22, "Field 22"),
    Field(kEmployerId, "Employer", kInChart, kText),
    Field(kReferredById, "Referred By", kInChart, kText),
    Field(kFirstVisitDateId, "First Visit Date", kInChart, kDate),
    Field(kAppointmentDateId, "Appointment Date", kInChart, kDate),
    Field(kAppointmentTimeId, "Appointment Time", kInChart, kTime),
    Field(kAppointmentReasonId, "Appointment Reason", kInChart, kText),
    Kept(29, "Field 29"),
    Kept(30, "Field 30", kInVisit),
    Field(kRemarksId, "Remarks", kInChart, kText),
    Field(kRecallDateId, "Recall Date", kInChart, kDate),
    Field(kStatusNumberId, "Status Number", kInChart, kNumber),
    Field(kVisitDateId, "Visit Date", kInVisit, kDate),
    Field(kReasonForVisitId, "Reason for Visit", kInChart, kText),
    Field(kSeenById, "Seen By", kInVisit, kText),
    Kept(37, "Field 37", kInVisit),
    Kept(38, "Field 38", kInVisit),
    Kept(kVisitEntryId, "Field 39", kInVisit),
    Kept(40, "Field 40", kInVisit),
    Kept(41, "Field 41", kInVisit),
    Kept(42, "Field 42", kInVisit),
    Flag(kFastingId, "Fasting", kInVisit, "Fasting", "Non-Fasting"),
    Kept(44, "Field 44", kInVisit),
    Kept(45, "Field 45"),
    Kept(46, "Field 46"),
    Kept(47, "Field 47"),
    Kept(48, "Field 48"),
    Kept(49, "Field 49", kInVisit),
    Kept(50, "Field 50", kInVisit),
    Kept(51, "Field 51", kInVisit),
    Part(kReferringLastNameId, "Referring Dr Last Name", kInPhysician2, 1),
    Part(kReferringFirstNameId, "Referring Dr First Name", kInPhysician2, 2),
    Part(54, "Referring Dr Address", kInPhysician2, 3),
    Part(55, "Referring Dr Address 2", kInPhysician2, 4),
    Part(56, "Referring Dr City", kInPhysician2, 5),
    Part(57, "Referring Dr County", kInPhysician2, 6),
    Part(58, "Referring Dr Zip Code", kInPhysician2, 7),
    Part(59, "Referring Dr District", kInPhysician2, 8),
    Part(60, "Referring Dr Phone", kInPhysician2, 9),
    Part(61, "Referring Dr Number", kInPhysician2, 10),
    Part(kPhysicianLastNameId, "Physician Last Name", kInPhysician1, 1),
    Part(kPhysicianFirstNameId, "Physician First Name", kInPhysician1, 2),
    Part(64, "Physician Address", kInPhysician1, 3),
    Part(65, "Physician Address 2", kInPhysician1, 4),
    Part(66, "Physician City", kInPhysician1, 5),
    Part(67, "Physician County", kInPhysician1, 6),
    Part(68, "Physician Zip Code", kInPhysician1, 7),
    Part(69, "Physician District", kInPhysician1, 8),
    Part(70, "Physician Phone", kInPhysician1, 9),
    Part(71, "Physician Number", kInPhysician1, 10),
    Field(kInsuranceCompanyId, "Insurance Company", kInChart, kInsurerName),
    Part(73, "Insurance Address", kInInsurer, 3),
    Part(74, "Insurance Address 2", kInInsurer, 4),
    Part(75, "Insurance City", kInInsurer, 5),
    Part(76, "Insurance County", kInInsurer, 6),
    Part(77, "Insurance Zip Code", kInInsurer, 7),
    Part(78, "Insurance District", kInInsurer, 8),
    Part(79, "Insurance Phone", kInInsurer, 9),
    Field(kMedicationId, "Medication", kInTherapy2, kText),
    Field(kMedicationDoseId, "Medication Dose", kInTherapy2, kText),
    Field(kMedicationFrequencyId, "Medication Frequency", kInTherapy2, kText),
    Field(kMedicationStartDateId, "Medication Start Date", kInTherapy2, kDate),
    Field(kMedicationStopDateId, "Medication Stop Date", kInTherapy2, kDate),
    Kept(85, "Field 85"),
    Flag(kAdverseEventId, "Adverse Event", kInTherapy2, "AE", "No AE"),
    Flag(kMedicationContinuingId, "Medication Continuing", kInTherapy2, "Continuing", "Stopped"),
    Kept(88, "Field 88", kInTherapy2),
    Kept(89, "Field 89", kInTherapy2),
    Field(kTreatmentId, "Treatment", kInTherapy1, kText),
    Field(kTreatmentDateId, "Treatment Date", kInTherapy1, kDate),
    Field(92, "Spare Field", kInTherapy1, kNone),
    Kept(93, "Field 93", kInTherapy1),
    Kept(94, "Field 94", kInTherapy1),
    Kept(95, "Field 95"),
    Kept(96, "Field 96"),
    Kept(97, "Field 97"),
    Kept(98, "Field 98"),
    Kept(99, "Field 99"),
    Kept(100, "Field 100"),
    Kept(101, "Field 101"),
    Kept(102, "Field 102"),
    Kept(103, "Field 103"),
    Kept(104, "Field 104"),
    Kept(105, "Field 105"),
    Kept(106, "Field 106"),
    Kept(107, "Field 107"),
    Kept(108, "Field 108"),
    Kept(109, "Field 109"),
    Kept(110, "Field 110"),
    Kept(111, "Field 111"),
    Kept(112, "Field 112"),
    Kept(113, "Field 113"),
    Kept(114, "Field 114", kInVisit),
    Kept(115, "Field 115"),
}};

constexpr bool InIdOrder() {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].id != static_cast<int>(i + 1)) return false;
  return true;
}
static_assert(InIdOrder(), "the row of field id n is row n");

}  // namespace

std::span<const FixedField> FixedFields() {
  return kFields;
}

const FixedField& FixedFieldOf(int id) {
  static constexpr FixedField kNoField{};
  if (id < 1 || id > static_cast<int>(kFields.size())) return kNoField;
  return kFields[static_cast<size_t>(id - 1)];
}

const FieldIdSet& FieldIdsIn(FieldHome home) {
  static const auto byHome = [] {
    std::array<FieldIdSet, static_cast<size_t>(FieldHome::kInsurer) + 1> sets{};
    for (const FixedField& field : kFields)
      if (field.home != kNowhere) sets[static_cast<size_t>(field.home)].set(field.id);
    return sets;
  }();
  return byHome[static_cast<size_t>(home)];
}

const FieldIdSet& OfferedIds() {
  static const FieldIdSet offered = [] {
    FieldIdSet ids;
    for (const FixedField& field : kFields)
      if (field.offered) ids.set(field.id);
    return ids;
  }();
  return offered;
}

bool IsOfferedId(int id) {
  return id >= 0 && static_cast<size_t>(id) < OfferedIds().size() &&
         OfferedIds()[static_cast<size_t>(id)];
}

}  // namespace patientdb
