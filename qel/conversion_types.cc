// The conversion types: which endpoint the database side of a run is, and
// which data fields a format may use with it.
#include "qel/conversion_types.h"

#include <algorithm>

#include "patientdb/data_directory.h"
#include "patientdb/database_endpoint.h"
#include "patientdb/startup.h"
#include "platform/dos/dos.h"
#include "util/text.h"

namespace qel {

std::unique_ptr<ConversionType> ConversionType::Create(
    std::string_view name, uint16_t identifier, std::unique_ptr<exchange::FieldNameList> fieldNames,
    std::unique_ptr<exchange::ExchangeEndpoint> endpoint) {
  if (!fieldNames || !endpoint) return nullptr;
  auto type = std::make_unique<ConversionType>(Key{});
  type->name_ = std::string(name);
  type->identifier_ = identifier;
  type->fieldNames_ = std::move(fieldNames);
  type->endpoint_ = std::move(endpoint);
  return type;
}

// The endpoint goes before its field catalogue, which was built over it.
ConversionType::~ConversionType() {
  endpoint_.reset();
  fieldNames_.reset();
}

void ConversionType::Release() {
  if (remake_) endpoint_.reset();
}

bool ConversionType::Acquire(std::vector<std::string>& problem) {
  if (endpoint_) return true;
  if (!remake_) return false;
  DatabaseSide side = remake_();
  if (!side.endpoint || !side.fieldNames) {
    problem = std::move(side.problem);
    return false;
  }
  endpoint_ = std::move(side.endpoint);
  // The list object stays: the screens and the state point at it.
  if (side.fieldNames->Names() != fieldNames_->Names()) *fieldNames_ = *side.fieldNames;
  return true;
}

namespace {

// Once per run: the database switches, the file check, the record manager.
// The database reads every parameter of the command line, so it reports
// the exchanger's own switches as not understood, as it always has; scripts
// that read qel's output may rely on those lines.
void StartPatientDatabase() {
  patientdb::StartDatabase();
}

}  // namespace

DatabaseFactory PatientDatabaseFactory() {
  return [] {
    StartPatientDatabase();
    const std::string& dataDir = patientdb::DatabaseSettings().dataDir;
    DatabaseSide side;
    const patientdb::DataDirectoryKind kind = patientdb::InspectDataDirectory(dataDir);
    if (kind != patientdb::DataDirectoryKind::kData) {
      side.problem = patientdb::DataDirectoryProblem(dataDir, kind);
      return side;
    }
    auto database = std::make_unique<patientdb::PatientDatabaseEndpoint>(dataDir);
    side.fieldNames = database->BuildFieldList();
    // Without field names every format id would land on the procedure,
    // diagnosis and lab entries that follow them.
    if (database->Catalogue().fixedCount == 0) {
      database.reset();
      side.fieldNames.reset();
      side.problem = patientdb::NoFieldNamesProblem(dataDir);
      return side;
    }
    side.endpoint = std::move(database);
    return side;
  };
}

ConversionTypeList::ConversionTypeList(const DatabaseFactory& factory) {
  entries_.reserve(10);
  if (factory) {
    DatabaseSide side = factory();
    problem_ = std::move(side.problem);
    entries_.push_back(ConversionType::Create(kPatientTypeName, kPatientTypeIdentifier,
                                              std::move(side.fieldNames),
                                              std::move(side.endpoint)));
    if (entries_.back()) entries_.back()->SetRemake(factory);
  }
  RemoveMissing();
}

ConversionTypeList::ConversionTypeList(std::vector<std::unique_ptr<ConversionType>> entries)
    : entries_(std::move(entries)) {
  RemoveMissing();
}

void ConversionTypeList::RemoveMissing() {
  entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr), entries_.end());
}

ConversionType* ConversionTypeList::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

int ConversionTypeList::FindByName(std::string_view switchValue) const {
  const std::string wanted = util::UpperText(switchValue);
  int found = -1;
  for (int i = 0; i < Count(); ++i) {
    if (util::UpperText(util::TrimText(entries_[static_cast<size_t>(i)]->Name())) == wanted) {
      found = i;
    }
  }
  return found;
}

}  // namespace qel
