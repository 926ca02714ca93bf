// The conversion types: which endpoint the database side of a run is, and
// which data fields a format may use with it.
//
// There is one conversion type, "VESTRA 1.0", over the patient database. The
// list is built from a factory that makes the database endpoint and its field
// catalogue; when the factory cannot make them the entry is missing and the
// list is empty, which counts as no conversion type selected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "exchange/field_names.h"

namespace qel {

inline constexpr std::string_view kPatientTypeName = "VESTRA 1.0";
inline constexpr uint16_t kPatientTypeIdentifier = 1;

// What the database side provides for a conversion type: its endpoint and the
// field catalogue built over it. Either may be missing when it could not be made.
struct DatabaseSide {
  std::unique_ptr<exchange::ExchangeEndpoint> endpoint;
  std::unique_ptr<exchange::FieldNameList> fieldNames;
  // Why there is no side, in lines for the user, when the database knows
  // (a directory that is no data directory, a Fields_2 without names).
  std::vector<std::string> problem;
};
using DatabaseFactory = std::function<DatabaseSide()>;

class ConversionType {
 public:
  // No object when the field names or the endpoint are missing.
  static std::unique_ptr<ConversionType> Create(
      std::string_view name, uint16_t identifier,
      std::unique_ptr<exchange::FieldNameList> fieldNames,
      std::unique_ptr<exchange::ExchangeEndpoint> endpoint);
  ~ConversionType();

  struct Key {
   private:
    Key() = default;
    friend class ConversionType;
  };
  explicit ConversionType(Key) {}

  const std::string& Name() const { return name_; }
  uint16_t Identifier() const { return identifier_; }
  const exchange::FieldNameList& FieldNames() const { return *fieldNames_; }
  // Present while held: after Release, only once Acquire succeeded.
  exchange::ExchangeEndpoint& Endpoint() { return *endpoint_; }

  // An idle program gives up the endpoint, and with it the tables it holds
  // open, so that other programs and stations can use them; the field names
  // stay. Only an entry that can make its endpoint again gives it up.
  void Release();
  // Makes the endpoint again after Release (the field names follow the
  // catalogue as it is now); false, with the database's problem in lines
  // when it says, when it cannot be made.
  bool Acquire(std::vector<std::string>& problem);
  bool Held() const { return endpoint_ != nullptr; }
  // How to make the endpoint again.
  void SetRemake(DatabaseFactory remake) { remake_ = std::move(remake); }

 private:
  std::string name_;
  uint16_t identifier_ = 0;
  std::unique_ptr<exchange::FieldNameList> fieldNames_;
  std::unique_ptr<exchange::ExchangeEndpoint> endpoint_;
  DatabaseFactory remake_;
};

// The patient database: the first call of a run starts the database (the
// database switches of the command line, the data directory being the
// current directory unless /D- names one); every call opens the tables
// afresh and builds the field catalogue over them. The side made before must
// be gone first, since both would use the same open tables.
//
// A directory that does not exist or holds none of the patient tables is
// left as it is (no table is created there), and a Fields_2 without field
// names gives no side: either is the side's problem.
DatabaseFactory PatientDatabaseFactory();

class ConversionTypeList {
 public:
  // Builds the "VESTRA 1.0" entry from the factory and drops it when it could
  // not be built. An empty factory gives an empty list.
  explicit ConversionTypeList(const DatabaseFactory& factory);
  // A list of given entries (tests, further conversion types).
  explicit ConversionTypeList(std::vector<std::unique_ptr<ConversionType>> entries);

  int Count() const { return static_cast<int>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  // Null for an index the list does not hold.
  ConversionType* At(int index) const;
  // Why the factory gave no entry, when it said; empty otherwise.
  const std::vector<std::string>& Problem() const { return problem_; }

  // The index of the last entry whose name, trimmed and upper-cased, equals
  // the /B- value upper-cased; -1 when none does.
  int FindByName(std::string_view switchValue) const;

 private:
  void RemoveMissing();
  std::vector<std::unique_ptr<ConversionType>> entries_;
  std::vector<std::string> problem_;
};

}  // namespace qel
