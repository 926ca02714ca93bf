// patients: what a data directory's patient tables hold, as readable text,
// for the people who check an import. `list` shows every patient in name
// order (chart number, name, birth date, visits, therapies); `show` one
// patient in full: the chart with its physicians and insurer, every visit
// with its procedures, diagnoses and labs, every therapy. Field names come
// from the tables themselves (Fields_2 and labvalu2), so no format file is
// needed.
//
// The tables are opened read-only and never written. On a network the
// program works beside the stations: it reads under read locks, a few
// patients at a time, and lets go between them so that a station that
// wants to write gets in; a table another station holds is waited for.
//
// Exit codes: 0 done, 1 no such patient or the tables cannot be read, 2 bad use.
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/data_directory.h"
#include "patientdb/field_catalogue.h"
#include "patientdb/field_conversion.h"
#include "patientdb/field_ids.h"
#include "patientdb/keys.h"
#include "patientdb/lock_wait.h"
#include "patientdb/records.h"
#include "patientdb/startup.h"
#include "patientdb/tables.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "recordmgr/status.h"
#include "recordmgr/tablecheck.h"
#include "util/console.h"
#include "util/encoding.h"
#include "util/program_info.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace {

namespace dos = platform::dos;
namespace rm = recordmgr;
using namespace patientdb;

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

// Patients read under one hold of the read locks.
constexpr int kPatientsPerHold = 20;

constexpr int kChartNameKey = 1;
constexpr int kChartNumberKey = 3;

const char kUsage[] =
    "usage: patients [OPTIONS] list DIR\n"
    "       patients [OPTIONS] show DIR CHART-NUMBER\n"
    "\n"
    "Shows what the patient tables of the data directory DIR hold, without\n"
    "changing them:\n"
    "  list   every patient in name order: chart number, name, birth date,\n"
    "         number of visits and of therapies\n"
    "  show   one patient in full: the chart, physicians and insurer, every\n"
    "         visit with its procedures, diagnoses and labs, every therapy\n"
    "\n"
    "Options (for tables shared with workstations, as /N- and /W- of qel):\n"
    "  --network KIND   the network kind 0 to 8 (0, a single workstation, by default)\n"
    "  --station N      the station number for network kind 2\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "Exit codes: 0 done, 1 no such patient or the tables cannot be read, 2 bad use.\n";

int Usage(std::string_view problem) {
  std::fputs(util::UsageErrorLine("patients", problem).c_str(), stderr);
  return kExitUsage;
}

bool ReadNumber(std::string_view text, int lowest, int highest, int& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n >= lowest && n <= highest;
}

// Tables and names are code page 437; the terminal is UTF-8. A stored
// value's control characters are shown escaped: a name holding a terminal's
// control sequence must not clear the screen of whoever lists the patients.
void Print(std::string_view text) {
  util::WriteShownStored(stdout, text);
}

std::string Trimmed(std::string_view text) {
  return util::TrimText(text);
}

// One table, opened read-only beside the stations.
class Table {
 public:
  Table() = default;
  ~Table() {
    if (handle_) rm::CloseTable(handle_);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  bool Open(const std::string& dataDir, std::string_view name, bool singleStation,
            std::string& error) {
    name_ = std::string(name);
    // Another station opening the table at the same moment is waited for,
    // as long as VESTRA_LOCK_WAIT says.
    LockWait wait(name_);
    while (true) {
      rm::OpenTable(handle_, dataDir + name_, /*readOnly=*/true, /*noLocks=*/false,
                    /*journal=*/false, /*shared=*/true);
      if (rm::rmOk) return true;
      if (rm::ErrorClassOf() != rm::ErrorClass::kBusy || !wait.Again()) break;
    }
    // A table no station has opened since it was made or rebuilt has no
    // dialog file yet, and a reader may not make one. On a single
    // workstation nothing is coordinated through it: the table is read
    // without the station locks.
    if (rm::rmError == rm::kReadOnlyDialog && singleStation &&
        !dos::FileExists(dataDir + name_ + ".DIA")) {
      rm::OpenTable(handle_, dataDir + name_, /*readOnly=*/true, /*noLocks=*/true,
                    /*journal=*/false, /*shared=*/true);
      if (rm::rmOk) return true;
    }
    const int16_t code = rm::rmError;
    const auto dosError = static_cast<uint16_t>(rm::rmDosError);
    handle_ = nullptr;
    error = "cannot open the table " + name_ + " in " + ShownDirectory(dataDir);
    if (rm::IsInUseError(dosError) || code == rm::kTableLocked || code == rm::kOpenBusy) {
      // A qel on network kind 0 holds its tables alone while it has them open.
      error += ": it is in use by another program or station; try again when it is done";
      return false;
    }
    error += ": record manager code " + std::to_string(code);
    if (code == rm::kDosFileNotFound) error += " (no such table)";
    if (code == rm::kTableDamaged) error += " (damaged: run rmtool check, then rmtool rebuild)";
    if (code == rm::kReplayReadOnly || code == rm::kReadOnlyDialog) {
      // A reader may not set up or mend a dialog file; a station does so
      // when it opens the table.
      error +=
          " (the table's dialog file is not ready for this network kind, or holds a "
          "station's unfinished change: open the tables once with qel on this network "
          "kind, then try again)";
    }
    return false;
  }

  rm::TableHandle Handle() const { return handle_; }
  const std::string& Name() const { return name_; }

  // The record, or false when it cannot be read.
  bool Read(int32_t recNo, RecordImage& image) {
    const int32_t length = rm::TableRecordLength(handle_);
    image.assign(static_cast<size_t>(length > 0 ? length : 0), 0);
    rm::ReadRecord(handle_, recNo, image.data());
    return rm::rmOk;
  }

 private:
  rm::TableHandle handle_ = nullptr;
  std::string name_;
};

// The decoders take images of their own length; a table of another record
// length is padded or cut, as the engine's buffers would be.
template <class Record>
Record Decode(RecordImage image) {
  image.resize(static_cast<size_t>(Record::kLength), 0);
  return Record::DecodeFrom(image);
}

class PatientView {
 public:
  bool Open(const std::string& dataDir, bool singleStation, std::string& error) {
    for (auto [table, name] : {std::pair{&chart_, kChartTable},
                               {&visits_, kVisitTable},
                               {&therapy_, kTherapyTable},
                               {&doctors_, kDoctorTable},
                               {&fields_, kFieldTable},
                               {&labs_, kLabTable}}) {
      if (!table->Open(dataDir, name, singleStation, error)) return false;
    }
    return true;
  }

  // Runs `work` with read locks on every table, taken in the order the
  // exchanger takes its locks; false when they cannot be had or `work`
  // fails. Another station's write lock is waited for, a while.
  bool Held(const std::function<bool()>& work, std::string& error) {
    Table* order[] = {&chart_, &visits_, &therapy_, &doctors_, &fields_, &labs_};
    LockWait wait("a table");
    while (true) {
      int held = 0;
      int16_t code = 0;
      for (Table* table : order) {
        rm::ReadLockTable(table->Handle());
        if (!rm::rmOk) {
          code = rm::rmError;
          break;
        }
        ++held;
      }
      if (held == static_cast<int>(std::size(order))) {
        const bool done = work();
        while (held > 0) rm::ReleaseTable(order[--held]->Handle());
        return done;
      }
      while (held > 0) rm::ReleaseTable(order[--held]->Handle());
      if (rm::ErrorClassOf(code) != rm::ErrorClass::kBusy) {
        error = "cannot read-lock the tables: record manager code " + std::to_string(code);
        return false;
      }
      if (!wait.Again()) break;
    }
    error = "another station keeps the tables locked; try again later";
    return false;
  }

  // The field names and where each lives, from Fields_2 and labvalu2.
  void BuildCatalogue() {
    Source source(*this);
    names_ = std::make_unique<DataFieldList>(source, catalogue_);
  }

  bool List(std::string& error) {
    std::printf("%-11s  %-33s  %-10s  %6s  %9s\n", "Chart", "Name", "Born", "Visits", "Therapies");
    std::string key;
    int32_t recNo = 0;
    bool first = true, atEnd = false, failed = false;
    int patients = 0;
    while (!atEnd && !failed) {
      const bool held = Held(
          [&] {
            if (first) rm::RewindKey(chart_.Handle(), kChartNameKey);
            first = false;
            for (int n = 0; n < kPatientsPerHold; ++n) {
              rm::StepKeyForward(chart_.Handle(), kChartNameKey, recNo, key);
              if (!rm::rmOk) {
                atEnd = rm::rmError == rm::kEndOfKey;
                if (!atEnd) error = ReadError(chart_, "step through", rm::rmError);
                return atEnd;
              }
              ChartRecord chart;
              if (!ReadChart(recNo, chart, error)) return false;
              FieldRecords records{.chart = &chart, .dates = {}};
              std::string name = Trimmed(ExportFixedField(kLastNameId, records));
              const std::string firstName = Trimmed(ExportFixedField(kFirstNameId, records));
              if (!firstName.empty()) name += ", " + firstName;
              std::string born = Trimmed(ExportFixedField(kBirthDateId, records));
              int visits = 0, therapies = 0;
              if (!CountVisits(chart.patientId, visits, error) ||
                  !CountTherapies(chart.patientId, therapies, error)) {
                return false;
              }
              char line[160];
              std::snprintf(line, sizeof line, "%-11s  %-33s  %-10s  %6d  %9d\n",
                            Trimmed(chart.chartNumber.View()).c_str(), name.c_str(), born.c_str(),
                            visits, therapies);
              Print(line);
              ++patients;
            }
            return true;
          },
          error);
      failed = !held;
    }
    if (failed) return false;
    std::printf("%d patient%s\n", patients, patients == 1 ? "" : "s");
    return true;
  }

  // Every patient with the chart number, in full; found = how many.
  bool Show(std::string_view chartNumber, int& found, std::string& error) {
    found = 0;
    return Held(
        [&] {
          BuildCatalogue();
          const std::string wanted = FitText(chartNumber, ChartRecord().chartNumber.bytes.size());
          std::string key = wanted;
          int32_t recNo = 0;
          rm::LocateKeyAtOrAfter(chart_.Handle(), kChartNumberKey, recNo, key);
          while (rm::rmOk && key == wanted) {
            ChartRecord chart;
            if (!ReadChart(recNo, chart, error)) return false;
            if (found++ > 0) Print("\n");
            if (!ShowPatient(chart, error)) return false;
            rm::StepKeyForward(chart_.Handle(), kChartNumberKey, recNo, key);
          }
          const int16_t code = rm::rmOk ? 0 : rm::rmError;
          if (code != 0 && code != rm::kEndOfKey && code != rm::kNoKeyAtOrAfter) {
            error = ReadError(chart_, "look up", code);
            return false;
          }
          return true;
        },
        error);
  }

 private:
  class Source : public CatalogueSource {
   public:
    explicit Source(PatientView& view) : view_(view) {}
    void OpenFields() override {}
    void CloseFields() override {}
    bool ReadFieldRecord(int32_t recNo, FieldDefRecord& record) override {
      RecordImage image;
      if (!view_.fields_.Read(recNo, image)) return false;
      record = Decode<FieldDefRecord>(std::move(image));
      return true;
    }
    void Begin() override {}
    void Finish() override {}
    void WalkLabs(const std::function<bool(const LabDefRecord&)>& take) override {
      constexpr int kLabIdKey = 2;
      rm::TableHandle labs = view_.labs_.Handle();
      rm::RewindKey(labs, kLabIdKey);
      for (;;) {
        int32_t recNo = 0;
        std::string key;
        rm::StepKeyForward(labs, kLabIdKey, recNo, key);
        if (!rm::rmOk) break;
        RecordImage image;
        if (!view_.labs_.Read(recNo, image)) continue;
        if (!take(Decode<LabDefRecord>(std::move(image)))) break;
      }
      rm::ClearStatus();
    }

   private:
    PatientView& view_;
  };

  static std::string ReadError(const Table& table, std::string_view what, int16_t code) {
    return "cannot " + std::string(what) + " the table " + table.Name() + ": record manager code " +
           std::to_string(code);
  }

  bool ReadChart(int32_t recNo, ChartRecord& chart, std::string& error) {
    RecordImage image;
    if (!chart_.Read(recNo, image)) {
      error = ReadError(chart_, "read", rm::rmError);
      return false;
    }
    chart = Decode<ChartRecord>(std::move(image));
    return true;
  }

  // Steps through the key entries that start with `prefix`, handing each
  // record number to `take`.
  bool EachWithPrefix(Table& table, const std::string& prefix,
                      const std::function<bool(int32_t)>& take, std::string& error) {
    std::string key = prefix;
    int32_t recNo = 0;
    rm::LocateKeyAtOrAfter(table.Handle(), 1, recNo, key);
    while (rm::rmOk && key.compare(0, prefix.size(), prefix) == 0) {
      if (!take(recNo)) return false;
      rm::StepKeyForward(table.Handle(), 1, recNo, key);
    }
    const int16_t code = rm::rmOk ? 0 : rm::rmError;
    if (code != 0 && code != rm::kEndOfKey && code != rm::kNoKeyAtOrAfter) {
      error = ReadError(table, "step through", code);
      return false;
    }
    rm::ClearStatus();
    return true;
  }

  bool CountVisits(int32_t patientId, int& count, std::string& error) {
    return EachWithPrefix(
        visits_, LongKey(patientId),
        [&](int32_t) {
          ++count;
          return true;
        },
        error);
  }

  bool CountTherapies(int32_t patientId, int& count, std::string& error) {
    for (uint8_t kind : {1, 2}) {
      const std::string prefix = std::string(1, static_cast<char>(kind)) + LongKey(patientId);
      if (!EachWithPrefix(
              therapy_, prefix,
              [&](int32_t) {
                ++count;
                return true;
              },
              error)) {
        return false;
      }
    }
    return true;
  }

  // The physician or insurer a chart names, when doctors2 holds it.
  bool FindDoctor(uint8_t kind, std::string_view displayName, DoctorRecord& doctor) {
    if (util::TrimmedView(displayName).empty()) return false;
    int32_t recNo = 0;
    rm::LocateKey(doctors_.Handle(), 1, recNo, DoctorReferenceKey(kind, displayName));
    RecordImage image;
    const bool found = rm::rmOk && doctors_.Read(recNo, image);
    rm::ClearStatus();
    if (found) doctor = Decode<DoctorRecord>(std::move(image));
    return found;
  }

  // Every entry of the catalogue that holds something in these records.
  void PrintFields(const FieldRecords& records, std::string_view indent) {
    for (int i = 1; i < names_->Count(); ++i) {
      const FieldLocation location = catalogue_.Locate(i);
      if (location.kind == FieldLocation::Kind::kLab) {
        bool present = false;
        for (const LabSlot& slot : records.visit ? records.visit->labSlots
                                                 : std::array<LabSlot, VisitRecord::kLabSlots>{})
          present = present || (slot.labId != 0 && slot.labId == location.labId);
        if (!present) continue;
      }
      if (location.kind == FieldLocation::Kind::kProcedure && location.part == EntryPart::kCost) {
        continue;  // never stored
      }
      const std::string value = Trimmed(ExportField(location, records));
      // A time never set is written ":  tt" by the export; it holds nothing.
      if (value.empty() || value == Trimmed(TimeFieldText(util::kNoTime))) continue;
      Print(std::string(indent) + std::string(names_->At(i)) + ": " + value + "\n");
    }
  }

  bool ShowPatient(const ChartRecord& constChart, std::string& error) {
    ChartRecord chart = constChart;
    DoctorRecord physician1, physician2, insurer;
    FieldRecords records{.chart = &chart, .dates = {}};
    if (FindDoctor(DoctorRecord::kPhysician, chart.physician1.View(), physician1))
      records.physician1 = &physician1;
    if (FindDoctor(DoctorRecord::kPhysician, chart.physician2.View(), physician2))
      records.physician2 = &physician2;
    if (FindDoctor(DoctorRecord::kInsurer, chart.insurer.View(), insurer))
      records.insurer = &insurer;
    Print("Patient " + Trimmed(chart.chartNumber.View()) + "\n");
    PrintFields(records, "  ");

    int number = 0;
    const bool visitsRead = EachWithPrefix(
        visits_, LongKey(chart.patientId),
        [&](int32_t recNo) {
          RecordImage image;
          if (!visits_.Read(recNo, image)) {
            error = ReadError(visits_, "read", rm::rmError);
            return false;
          }
          VisitRecord visit = Decode<VisitRecord>(std::move(image));
          Print("Visit " + std::to_string(++number) + "\n");
          PrintFields(FieldRecords{.visit = &visit, .dates = {}}, "  ");
          return true;
        },
        error);
    if (!visitsRead) return false;

    number = 0;
    for (uint8_t kind : {1, 2}) {
      const std::string prefix = std::string(1, static_cast<char>(kind)) + LongKey(chart.patientId);
      const bool read = EachWithPrefix(
          therapy_, prefix,
          [&](int32_t recNo) {
            RecordImage image;
            if (!therapy_.Read(recNo, image)) {
              error = ReadError(therapy_, "read", rm::rmError);
              return false;
            }
            TherapyRecord therapy = Decode<TherapyRecord>(std::move(image));
            Print("Therapy " + std::to_string(++number) + " (kind " + std::to_string(kind) + ")\n");
            FieldRecords fields{.dates = {}};
            (kind == 1 ? fields.therapy1 : fields.therapy2) = &therapy;
            PrintFields(fields, "  ");
            return true;
          },
          error);
      if (!read) return false;
    }
    return true;
  }

  Table chart_, visits_, therapy_, doctors_, fields_, labs_;
  FieldCatalogue catalogue_;
  std::unique_ptr<DataFieldList> names_;
};

struct Arguments {
  std::vector<std::string_view> words;  // the command and its operands
  int network = 0, station = 0;
};

// Reads the options and checks the command's operands; an exit code when the
// program ends here (help, version, a usage error).
std::optional<int> ReadArguments(int argc, char** argv, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "--version") {
      std::fputs(util::VersionLine("patients").c_str(), stdout);
      return kExitOk;
    }
    if (arg == "--network" || arg == "--station") {
      if (i + 1 >= argc) return Usage(std::string(arg) + " needs a value");
      const bool isNetwork = arg == "--network";
      if (!ReadNumber(argv[++i], isNetwork ? 0 : 1, isNetwork ? 8 : 100,
                      isNetwork ? a.network : a.station)) {
        return Usage(std::string(arg) + (isNetwork ? " takes 0 to 8" : " takes 1 to 100"));
      }
    } else if (arg.starts_with("-")) {
      return Usage("unknown option " + std::string(arg));
    } else {
      a.words.push_back(arg);
    }
  }
  if (a.words.empty()) return Usage("no command");
  const std::string_view command = a.words[0];
  if (command != "list" && command != "show") {
    return Usage("unknown command " + std::string(command));
  }
  if (a.words.size() != (command == "list" ? 2u : 3u)) {
    return Usage(command == "list" ? "list takes DIR" : "show takes DIR and CHART-NUMBER");
  }
  return std::nullopt;
}

int Problem(const std::string& error) {
  std::fflush(stdout);
  std::fprintf(stderr, "patients: %s\n", error.c_str());
  return kExitProblem;
}

// `show`: one patient in full.
int ShowOne(PatientView& view, std::string_view chartNumber) {
  int found = 0;
  std::string error;
  if (!view.Show(chartNumber, found, error)) return Problem(error);
  if (found == 0) {
    std::fprintf(stderr, "patients: no patient with the chart number %.*s\n",
                 static_cast<int>(chartNumber.size()), chartNumber.data());
    return kExitProblem;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  dos::SetArguments(argc, argv);
  // Notes such as a wait for a table another station holds go to standard
  // error, so that a listing sent to a file holds patients only.
  util::ScopedConsoleHook notes(util::StreamConsole(stderr, stdin));
  Arguments a;
  if (std::optional<int> exit = ReadArguments(argc, argv, a)) return *exit;
  const std::string dir(a.words[1]);
  if (!dos::DirectoryExists(dir)) {
    std::fprintf(stderr, "patients: no directory %s\n", dir.c_str());
    return kExitProblem;
  }

  StartSettings settings = DefaultStartSettings();
  settings.dataDir = DirectorySetting(dir);
  settings.networkType = a.network;
  settings.workstationId = a.station;
  StartDatabaseWith(settings);

  PatientView view;
  std::string error;
  if (!view.Open(settings.dataDir, a.network == 0, error)) {
    std::fprintf(stderr, "patients: %s\n", error.c_str());
    return kExitProblem;
  }
  if (a.words[0] == "list") return view.List(error) ? kExitOk : Problem(error);
  return ShowOne(view, a.words[2]);
}
