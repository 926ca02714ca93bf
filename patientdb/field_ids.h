// The fixed DATA fields of the patient database, in one table: for every
// field id 1..115 the record of a patient that holds it, how its text is
// made and stored, whether the field list offers it, and the name a new
// practice gives it in Fields_2. The field conversions, the database
// endpoint, the field catalogue and the new practice all take their fields
// from here; where a field lives inside its record is the conversions'
// business (field_conversion.cc), the byte layout that of records.h.
//
// Fields the exchanger does not offer still name the record the tracking
// program keeps them in: the endpoint counts them among that record's fields.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>

namespace patientdb {

// A set of fixed field ids 0..119.
using FieldIdSet = std::bitset<120>;

// Fixed field ids run from 1 to this.
inline constexpr int kMaxFixedFieldId = 115;

// The fields a reader names. The person parts of a block (last name to
// phone, parts 1..9) follow one another: ids 3..11 in the chart, 52..61
// (with part 10) of physician 2, 62..71 of physician 1, 73..79 (parts 3..9)
// of the insurer.
inline constexpr int kChartNumberId = 1;
inline constexpr int kSocialSecurityId = 2;
inline constexpr int kLastNameId = 3;
inline constexpr int kFirstNameId = 4;
inline constexpr int kSexId = 12;
inline constexpr int kWorkPhoneId = 14;
inline constexpr int kWorkExtensionId = 15;
inline constexpr int kPatientClassId = 16;
inline constexpr int kAccountNumberId = 17;
inline constexpr int kGroupNumberId = 18;
inline constexpr int kStatusCodeId = 19;
inline constexpr int kBirthDateId = 20;
inline constexpr int kEmployerId = 23;
inline constexpr int kReferredById = 24;
inline constexpr int kFirstVisitDateId = 25;
inline constexpr int kAppointmentDateId = 26;
inline constexpr int kAppointmentTimeId = 27;
inline constexpr int kAppointmentReasonId = 28;
inline constexpr int kRemarksId = 31;
inline constexpr int kRecallDateId = 32;
inline constexpr int kStatusNumberId = 33;
inline constexpr int kVisitDateId = 34;
inline constexpr int kReasonForVisitId = 35;  // the chart's appointment reason again
inline constexpr int kSeenById = 36;
// Procedure, diagnosis and lab entries all count as this id when the endpoint
// notes which records a line touched: they live in the visit.
inline constexpr int kVisitEntryId = 39;
inline constexpr int kFastingId = 43;
inline constexpr int kReferringLastNameId = 52;
inline constexpr int kReferringFirstNameId = 53;
inline constexpr int kPhysicianLastNameId = 62;
inline constexpr int kPhysicianFirstNameId = 63;
inline constexpr int kInsuranceCompanyId = 72;
inline constexpr int kMedicationId = 80;
inline constexpr int kMedicationDoseId = 81;
inline constexpr int kMedicationFrequencyId = 82;
inline constexpr int kMedicationStartDateId = 83;
inline constexpr int kMedicationStopDateId = 84;
inline constexpr int kAdverseEventId = 86;
inline constexpr int kMedicationContinuingId = 87;
inline constexpr int kTreatmentId = 90;
inline constexpr int kTreatmentDateId = 91;

// The record of the patient's set that holds a field.
enum class FieldHome : uint8_t {
  kNone,
  kChart,
  kVisit,
  kTherapy1,    // the kind 1 therapy
  kTherapy2,    // the kind 2 therapy
  kPhysician1,  // named by the chart's physician link 1
  kPhysician2,  // named by the chart's physician link 2
  kInsurer,     // named by the chart's insurer link
};

// How a field's text is made on export and stored on import.
enum class FieldKind : uint8_t {
  kNone,  // no place: exports empty, imports nothing
  kText,
  kPostalCode,
  kCharacter,
  kNumber,  // written out only
  kDate,
  kTime,
  kFlag,
  kInsurerName,  // the chart's insurer link; on import also the insurer's own name
};

struct FixedField {
  int id = 0;
  std::string_view name{};            // its display name in a new practice's Fields_2
  FieldHome home = FieldHome::kNone;  // where it lives
  FieldKind kind = FieldKind::kNone;
  bool offered = false;         // listed when Fields_2 names it
  int personPart = 0;           // 1..10: that person part of its home record
  std::string_view trueText{};  // kFlag: the words written for 1 and 0
  std::string_view falseText{};
};

// Every fixed field, in id order: FixedFields()[id - 1] is field `id`.
std::span<const FixedField> FixedFields();
// Field `id`; for an id outside 1..115 a field without home or kind.
const FixedField& FixedFieldOf(int id);
// The ids of the fields that live in `home` (none for kNone).
const FieldIdSet& FieldIdsIn(FieldHome home);

// The fixed field ids the catalogue offers when Fields_2 names them;
// IsOfferedId is false for any id outside the set's range.
const FieldIdSet& OfferedIds();
bool IsOfferedId(int fieldId);

}  // namespace patientdb
