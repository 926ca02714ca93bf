// The patient exchange end to end against SQLite: N generated patient lines
// (chart fields, a visit with a diagnosis, a procedure and a lab value, a
// physician, an insurer) imported by the built qel, unattended and without
// a terminal, into a fresh demonstration data directory, then everything
// exported again; and SQLite importing the same file into tables with the
// same keys (one transaction, 64 MB cache, synchronous off) and exporting
// it in name order. Prints the times, the ratios, what the import's record
// writes and the export's record reads cost on their own (the system calls
// the fixed-length records on disk take), and both sides' peak memory.
// Besides: the CPU time (user + system) of every import and export against
// SQLite's; the export again after the page cache was dropped (as root:
// sync, then 3 into /proc/sys/vm/drop_caches; skipped otherwise) against
// SQLite's export after the same; `rmtool rebuild DIR --all` against
// SQLite's REINDEX of the imported database; and the same lines as a CSV
// file imported by qel (/K-CSV) against the sqlite3 shell's `.import --csv`
// into a table with the chart's keys.
//
//   exchange_bench [N] [--qel PATH] [--rmtool PATH] [--sqlite3 PATH] [--switch /X-...]...
//                  [--runs K] [--keep] [--prepare-only] [--only CASES]
//
// N defaults to 100000. qel is looked for beside this program's build
// directory (../qel/qel) unless --qel names it, rmtool beside it
// (../tools/rmtool), the sqlite3 shell on the PATH; --switch passes a
// database switch on to both qel runs (e.g. /x-yes for the page buffers of
// the expanded-memory store). Each side runs K times (3 by default) from the
// same start, the two sides taking turns, and its best time counts. --prepare-only makes the data
// directory, the format and the text file, prints where, and stops: for profiling qel alone.
// --only takes a comma-separated list of the cases to run besides the import
// (export, cold, rebuild, csv; all four by default), for measuring one change
// quickly; `preview` adds qel's preview of the same file (/a-p) before each
// import, on the same start, against that import.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/database_endpoint.h"
#include "patientdb/keys.h"
#include "patientdb/practice.h"
#include "patientdb/startup.h"
#include "qel/exchanger_state.h"
#include "qel/format_file.h"
#include "recordmgr/recordmgr.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

// ---- The generated lines ---------------------------------------------------------

// The fields of every line, by their names in the field catalogue.
const std::vector<std::string_view> kFields = {"Chart Number",
                                               "Social Security #",
                                               "Last Name",
                                               "First Name",
                                               "Address",
                                               "City",
                                               "Zip Code",
                                               "Home Phone",
                                               "Birth Date",
                                               "Visit Date",
                                               "Diagnosis Code 1",
                                               "Diagnosis Desc 1",
                                               "Procedure Code 1",
                                               "Procedure Desc 1",
                                               "PSA",
                                               "Physician Last Name",
                                               "Physician First Name",
                                               "Insurance Company",
                                               "Insurance City"};
// The order here is a contract. It matches kFields name by name, and the SELECT list of
// SqliteExport column by column, so a field added or moved in one place must move in all three.
// kColumns comes last and so counts the others, 19.
enum Column {
  kChartNo,
  kSsn,
  kLast,
  kFirst,
  kAddress,
  kCity,
  kZip,
  kPhone,
  kBirth,
  kVisit,
  kDiagCode,
  kDiagDesc,
  kProcCode,
  kProcDesc,
  kPsa,
  kDocLast,
  kDocFirst,
  kInsurer,
  kInsurerCity,
  kColumns
};

// A linear congruential generator modulo 2^64, wrapping by unsigned overflow. Each new Generator
// starts from the same state and gives the same sequence of numbers, whether main uses it for the
// text file or RecordReadsAlone for its places.
class Generator {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 31 of the 64 bits, since the low bits of such a generator repeat after short
    // periods. The result is 0 to 2^31 - 1.
    return static_cast<uint32_t>(state_ >> 33);
  }
  // Both ends can be drawn: Between(1, 12) takes a remainder of 0 to 11 and adds 1. high must not
  // be below low, as high = low - 1 would divide by zero.
  int Between(int low, int high) { return low + static_cast<int>(Next() % (high - low + 1)); }
  template <size_t N>
  std::string_view Pick(const std::string_view (&list)[N]) {
    return list[Next() % N];
  }

 private:
  uint64_t state_ = 20261222;
};

// 16 beginnings and 12 endings make 192 last names, and with the 12 given names 2304 full names.
// At 100000 lines many patients therefore share a name, which is why the index on name_key is not
// unique.
constexpr std::string_view kStarts[] = {"Ash", "Brin", "Dun", "Fel", "Gar", "Hol", "Kes", "Lan",
                                        "Mer", "Nor",  "Pem", "Rad", "Sel", "Ver", "Wex", "Yar"};
constexpr std::string_view kEnds[] = {"cott", "wick",  "worth", "by",  "holm", "stead",
                                      "ton",  "field", "mar",   "den", "ley",  "vale"};
constexpr std::string_view kGiven[] = {"Alvin",  "Bremon", "Caria", "Dadra", "Elissa", "Fana",
                                       "Gibert", "Hara",   "Kamon", "Malen", "Nena",   "Orin"};
constexpr std::string_view kTowns[] = {"Clearport", "Silver Hills", "Lakedale",
                                       "Redfield",  "Ash Springs",  "Springdale"};
constexpr std::string_view kDiagnoses[] = {"Renal calculus", "Ureteral calculus",
                                           "Bladder infection", "Bladder dysfunction"};
constexpr std::string_view kProcedures[] = {"Cystoscopy", "Uroflowmetry", "Lithotripsy",
                                            "Post-void residual"};
constexpr std::string_view kInsurers[] = {"Prairie Care Alliance", "Redwood Benefit Trust",
                                          "Meridian Health Plan", "Harbor Mutual",
                                          "Nova Assurance"};

// The day stops at 28, so every month drawn gives a real date. The text takes 10 characters and
// its terminator, which fit the 16 bytes.
std::string Date(Generator& g, int firstYear, int lastYear) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", g.Between(1, 12), g.Between(1, 28),
                g.Between(firstYear, lastYear));
  return text;
}

// The chart number and the social security number come from n alone, so they differ from line to
// line; the remaining fields are drawn from g or follow from a draw. The lookups in SqliteImport
// depend on those two numbers to tell patients apart.
std::vector<std::string> PatientLine(Generator& g, int n) {
  std::vector<std::string> f(kColumns);
  char text[64];
  std::snprintf(text, sizeof text, "B%07d", n);
  f[kChartNo] = text;
  // Splits the digits of n into the groups of the number: n = 1234567 gives 1, 23 and 4567, hence
  // "901-23-4567". Numbers stay distinct for n below 100 million.
  std::snprintf(text, sizeof text, "9%02d-%02d-%04d", n / 1000000 % 100, n / 10000 % 100,
                n % 10000);
  f[kSsn] = text;
  f[kLast] = std::string(g.Pick(kStarts)) + std::string(g.Pick(kEnds));
  f[kFirst] = g.Pick(kGiven);
  f[kAddress] = std::to_string(g.Between(10, 9999)) + " Birch Way";
  f[kCity] = g.Pick(kTowns);
  std::snprintf(text, sizeof text, "%05d-%04d", g.Between(10000, 99999), g.Between(0, 9999));
  f[kZip] = text;
  std::snprintf(text, sizeof text, "(%03d) 555-01%02d", g.Between(201, 989), g.Between(0, 99));
  f[kPhone] = text;
  f[kBirth] = Date(g, 1925, 1995);
  f[kVisit] = Date(g, 1990, 2000);
  // One draw picks the code and the description together, so a code keeps the same description on
  // every line: draw 2 gives "U240.0" with "Bladder infection". The procedure below works the same
  // way.
  const int diagnosis = g.Between(0, 3);
  f[kDiagCode] = "U" + std::to_string(100 + diagnosis * 70) + ".0";
  f[kDiagDesc] = kDiagnoses[diagnosis];
  const int procedure = g.Between(0, 3);
  f[kProcCode] = std::to_string(71000 + procedure * 111);
  f[kProcDesc] = kProcedures[procedure];
  std::snprintf(text, sizeof text, "%d.%02d", g.Between(0, 11), g.Between(0, 99));
  f[kPsa] = text;
  // Twenty physicians recur across all lines. The number in the last name keeps them apart where
  // the table of beginnings wraps at 16: doctor 17 is "Brindoc17" with kGiven[5], "Fana".
  const int doctor = g.Between(0, 19);
  f[kDocLast] = std::string(kStarts[doctor % 16]) + "doc" + std::to_string(doctor);
  f[kDocFirst] = kGiven[doctor % 12];
  f[kInsurer] = g.Pick(kInsurers);
  // The city is fixed, so an insurer looks the same on every line and finding it again calls for
  // no change to its stored record.
  f[kInsurerCity] = kTowns[0];
  return f;
}

// Puts quotes around every field, empty ones too, and writes the text as it is with no escaping. A
// field must therefore hold no quote, or SplitLine would cut it in two. SqliteExport writes
// through here as well, so its output has the layout of the input.
void WriteLine(std::FILE* out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) std::fputc(',', out);
    std::fputc('"', out);
    std::fwrite(fields[i].data(), 1, fields[i].size(), out);
    std::fputc('"', out);
  }
  std::fputs("\r\n", out);
}

// The quoted fields of one line, as the text file reader takes them.
void SplitLine(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t pos = 0;
  // Pairs up the quotes and ignores whatever lies between the pairs, such as commas and the
  // carriage return that getline leaves at the end. "a","" gives two fields, the second empty.
  while ((pos = line.find('"', pos)) != std::string::npos) {
    const size_t end = line.find('"', pos + 1);
    // An opening quote without a partner ends the line, and its text is dropped. SqliteImport then
    // sees too few fields if that was one of the 19.
    if (end == std::string::npos) break;
    fields.emplace_back(line, pos + 1, end - pos - 1);
    pos = end + 1;
  }
}

// ---- qel ---------------------------------------------------------------------------

struct ChildRun {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  // Linux reports this figure in kilobytes; main divides by 1024 to print MiB.
  long maxRssKb = 0;
  // Stays -1 when the child was ended by a signal, 127 when it could not change directory or start
  // the program.
  int exitCode = -1;
  // What the child wrote to standard output; main prints it when a run fails.
  std::string output;
};

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program in `dir` with standard input from `input` (or nothing) and
// its output into dir/program-output.txt: wall time, CPU and peak memory of
// the whole process.
ChildRun RunProgram(const std::string& program, const std::string& dir,
                    const std::vector<std::string>& args, const std::string& input = "") {
  ChildRun run;
  const std::string outputFile = dir + "/program-output.txt";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKb = usage.ru_maxrss;
  run.cpuSeconds = CpuSeconds(usage);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outputFile);
  std::getline(in, run.output, '\0');
  return run;
}

// ---- SQLite ----------------------------------------------------------------------

class Sql {
 public:
  // Owns the connection and every statement made through Prepare. An error in any method ends the
  // process through Fail, so callers have no failures to check.
  explicit Sql(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
  }
  ~Sql() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) Fail(error);
  }
  // The returned statement stays the property of this object and lives until the destructor, so
  // callers reset it for reuse but must not finalize it.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
    statements_.push_back(s);
    return s;
  }
  // In the child of RunSqliteOnce this exit status of 2 is what tells the parent that the run
  // failed.
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db_));
    std::exit(2);
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// The nine tables with the keys of the patient file set.
constexpr char kSchema[] = R"(
CREATE TABLE chart(patient_id INTEGER NOT NULL, change_date INTEGER, change_time INTEGER,
  last TEXT, first TEXT, address TEXT, city TEXT, zip TEXT, phone TEXT, chart_no TEXT, ssn TEXT,
  birth TEXT, appt_date INTEGER, appt_time INTEGER, physician2 TEXT, physician1 TEXT,
  insurer TEXT, name_key TEXT);
CREATE INDEX chart_name ON chart(name_key);
CREATE INDEX chart_ssn ON chart(ssn);
CREATE INDEX chart_no ON chart(chart_no);
CREATE UNIQUE INDEX chart_id ON chart(patient_id);
CREATE INDEX chart_time ON chart(appt_date, appt_time, substr(upper(physician1), 1, 6));
CREATE INDEX chart_zip ON chart(zip);
CREATE TABLE visits(patient_id INTEGER, visit_date TEXT, diag_code TEXT, diag_desc TEXT,
  proc_code TEXT, proc_desc TEXT, psa TEXT);
CREATE INDEX visits_key ON visits(patient_id, visit_date DESC);
CREATE TABLE therapy(kind INTEGER, patient_id INTEGER, stop INTEGER, date TEXT, name TEXT);
CREATE INDEX therapy_key ON therapy(kind, patient_id, stop, date DESC, name);
CREATE TABLE doctors(kind INTEGER, last TEXT, first TEXT, city TEXT, name_key TEXT);
CREATE INDEX doctors_key ON doctors(kind, name_key);
CREATE TABLE procdia(kind INTEGER, description TEXT, code TEXT);
CREATE INDEX procdia_desc ON procdia(kind, upper(description));
CREATE INDEX procdia_code ON procdia(kind, upper(code));
CREATE TABLE simpflx(text TEXT);
CREATE INDEX simpflx_key ON simpflx(upper(text));
CREATE TABLE reports(kind INTEGER, part INTEGER, link INTEGER, text TEXT);
CREATE INDEX reports_key ON reports(kind, part, link);
CREATE TABLE labvalu(name TEXT, lab_id INTEGER);
CREATE INDEX labvalu_name ON labvalu(upper(name));
CREATE UNIQUE INDEX labvalu_id ON labvalu(lab_id);
CREATE TABLE fields(key_source TEXT, name TEXT, field_id INTEGER);
CREATE INDEX fields_key ON fields(upper(key_source));
)";

// SQLITE_STATIC makes SQLite keep the pointer and not a copy, so text must stay alive and
// unchanged until the statement has been stepped. Parameters count from 1. An empty string is
// bound as empty text, not as NULL.
void Bind(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The key stored in chart.name_key, which the chart_name index covers and SqliteExport sorts by.
std::string NameKey(const std::string& last, const std::string& first) {
  return patientdb::FitText(patientdb::UpCase(patientdb::JoinNames(last, first)), 15);
}

// Copies the text, because SQLite's pointer is good only until the statement is stepped or reset.
// NULL, which the outer joins of the export give when nothing matches, becomes an empty string.
std::string Column(sqlite3_stmt* s, int i) {
  const unsigned char* text = sqlite3_column_text(s, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Finds the chart by number, then by social security number, or adds it;
// finds the physician and the insurer by name or adds them; finds the visit
// by its date or adds it: what qel's import does with each line.
double SqliteImport(Sql& db, const std::string& textFile) {
  const auto start = std::chrono::steady_clock::now();
  db.Exec("PRAGMA cache_size = -65536; PRAGMA synchronous = OFF; BEGIN");
  sqlite3_stmt* byNumber = db.Prepare("SELECT patient_id FROM chart WHERE chart_no = ?");
  sqlite3_stmt* bySsn = db.Prepare("SELECT patient_id FROM chart WHERE ssn = ?");
  sqlite3_stmt* lastId = db.Prepare("SELECT max(patient_id) FROM chart");
  // Parameters ?1 to ?13 mean the same here as in changeChart below, so one sequence of binds
  // serves both statements. Keep the two numberings equal.
  sqlite3_stmt* addChart = db.Prepare(
      "INSERT INTO chart(patient_id, change_date, change_time, chart_no, ssn, last, first, "
      "address, city, zip, phone, birth, physician1, insurer, name_key) "
      "VALUES(?1, julianday('now'), time('now'), ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "?13)");
  sqlite3_stmt* changeChart = db.Prepare(
      "UPDATE chart SET change_date = julianday('now'), change_time = time('now'), chart_no = ?2, "
      "ssn = ?3, last = ?4, first = ?5, address = ?6, city = ?7, zip = ?8, phone = ?9, birth = "
      "?10, "
      "physician1 = ?11, insurer = ?12, name_key = ?13 WHERE patient_id = ?1");
  // Fetches the stored texts along with the rowid, so that doctor can tell whether anything
  // changed without a second query.
  sqlite3_stmt* findDoctor =
      db.Prepare("SELECT rowid, last, first, city FROM doctors WHERE kind = ? AND name_key = ?");
  sqlite3_stmt* addDoctor =
      db.Prepare("INSERT INTO doctors(kind, last, first, city, name_key) VALUES(?, ?, ?, ?, ?)");
  // Leaves name_key alone, since the row was found by that very key.
  sqlite3_stmt* changeDoctor =
      db.Prepare("UPDATE doctors SET last = ?2, first = ?3, city = ?4 WHERE rowid = ?1");
  sqlite3_stmt* findVisit =
      db.Prepare("SELECT rowid FROM visits WHERE patient_id = ? AND visit_date = ?");
  sqlite3_stmt* addVisit = db.Prepare(
      "INSERT INTO visits(patient_id, visit_date, diag_code, diag_desc, proc_code, proc_desc, psa) "
      "VALUES(?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* changeVisit = db.Prepare(
      "UPDATE visits SET diag_code = ?2, diag_desc = ?3, proc_code = ?4, proc_desc = ?5, psa = ?6 "
      "WHERE rowid = ?1");

  // True means a row is ready to read, false that the statement has finished. Any other result
  // ends the process.
  auto step = [&](sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) db.Fail("step");
    return rc == SQLITE_ROW;
  };
  // The reset comes first because SQLite refuses to bind to a statement that is still on a row, as
  // the previous hit left this one. id is left unchanged when nothing is found.
  auto findId = [&](sqlite3_stmt* s, const std::string& key, int64_t& id) {
    sqlite3_reset(s);
    Bind(s, 1, key);
    const bool found = step(s);
    if (found) id = sqlite3_column_int64(s, 0);
    return found;
  };
  // Finds or adds one entry in the table shared by physicians (kind 1) and insurers (kind 2, with
  // the company name in last and first empty). The strings passed may be temporaries, because the
  // statements are stepped before this returns.
  auto doctor = [&](int kind, const std::string& last, const std::string& first,
                    const std::string& city, const std::string& nameKey) {
    sqlite3_reset(findDoctor);
    sqlite3_bind_int(findDoctor, 1, kind);
    Bind(findDoctor, 2, nameKey);
    if (step(findDoctor)) {
      // An entry that already holds the same texts is not written again. With the generated lines
      // this is the usual case, as 20 physicians and 5 insurers repeat throughout.
      if (Column(findDoctor, 1) == last && Column(findDoctor, 2) == first &&
          Column(findDoctor, 3) == city)
        return;
      sqlite3_stmt* s = changeDoctor;
      sqlite3_reset(s);
      // findDoctor has not been reset, so its current row can still be read here for the rowid.
      sqlite3_bind_int64(s, 1, sqlite3_column_int64(findDoctor, 0));
      Bind(s, 2, last);
      Bind(s, 3, first);
      Bind(s, 4, city);
      step(s);
      return;
    }
    sqlite3_reset(addDoctor);
    sqlite3_bind_int(addDoctor, 1, kind);
    Bind(addDoctor, 2, last);
    Bind(addDoctor, 3, first);
    Bind(addDoctor, 4, city);
    Bind(addDoctor, 5, nameKey);
    step(addDoctor);
  };

  std::ifstream in(textFile, std::ios::binary);
  std::string line;
  std::vector<std::string> f;
  while (std::getline(in, line)) {
    SplitLine(line, f);
    // A line with fewer than 19 fields is passed over, which also keeps the indexing by Column
    // below within bounds.
    if (f.size() < kColumns) continue;
    // This joined name goes into physician1, and its upper-case form is the key of the physician's
    // entry. SqliteExport joins on upper(physician1), so both have to come from the same text.
    const std::string physician = patientdb::JoinNames(f[kDocLast], f[kDocFirst]);
    doctor(1, f[kDocLast], f[kDocFirst], "", patientdb::UpCase(physician));
    doctor(2, f[kInsurer], "", f[kInsurerCity], patientdb::UpCase(f[kInsurer]));

    int64_t id = 0;
    // The second lookup runs only when the first finds nothing, so the chart number wins if the
    // two would lead to different charts.
    const bool found = findId(byNumber, f[kChartNo], id) || findId(bySsn, f[kSsn], id);
    if (!found) {
      sqlite3_reset(lastId);
      step(lastId);
      // On an empty table max() still returns one row, holding NULL, which reads as 0, so the
      // first patient gets id 1. The unique index on patient_id lets SQLite find the maximum
      // without a scan.
      id = sqlite3_column_int64(lastId, 0) + 1;
    }
    sqlite3_stmt* chart = found ? changeChart : addChart;
    sqlite3_reset(chart);
    sqlite3_bind_int64(chart, 1, id);
    const int columns[] = {kChartNo, kSsn, kLast, kFirst, kAddress, kCity, kZip, kPhone, kBirth};
    // The id took parameter 1, the nine columns take 2 to 10, and physician, insurer and name key
    // follow as 11, 12 and 13.
    int i = 2;
    for (int c : columns) Bind(chart, i++, f[c]);
    Bind(chart, i++, physician);
    Bind(chart, i++, f[kInsurer]);
    // Held in a variable because Bind keeps only a pointer, and a temporary would be gone before
    // the step.
    const std::string nameKey = NameKey(f[kLast], f[kFirst]);
    Bind(chart, i++, nameKey);
    step(chart);

    int64_t visit = 0;
    sqlite3_reset(findVisit);
    sqlite3_bind_int64(findVisit, 1, id);
    Bind(findVisit, 2, f[kVisit]);
    const bool visitFound = step(findVisit);
    if (visitFound) visit = sqlite3_column_int64(findVisit, 0);
    sqlite3_stmt* s = visitFound ? changeVisit : addVisit;
    sqlite3_reset(s);
    // The counter absorbs the difference between the statements: the update takes the rowid as 1
    // and the five values as 2 to 6, while the insert takes patient and date as 1 and 2 and the
    // values as 3 to 7.
    int v = 1;
    if (visitFound) {
      sqlite3_bind_int64(s, v++, visit);
    } else {
      sqlite3_bind_int64(s, v++, id);
      Bind(s, v++, f[kVisit]);
    }
    for (int c : {kDiagCode, kDiagDesc, kProcCode, kProcDesc, kPsa}) Bind(s, v++, f[c]);
    step(s);
  }
  // Committed before the clock is read, so writing the transaction out counts towards the import
  // time.
  db.Exec("COMMIT");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every patient in name order with each of its visits, newest first, and
// its physician and insurer.
double SqliteExport(Sql& db, const std::string& textFile, int64_t& lines) {
  const auto start = std::chrono::steady_clock::now();
  // Columns come in the order of the enum, so the loop below can copy them by number. Outer joins
  // keep a patient who has no visit, physician or insurer entry. The rowid in the sort keeps the
  // visits of one patient together when several share a name key.
  sqlite3_stmt* s = db.Prepare(
      "SELECT c.chart_no, c.ssn, c.last, c.first, c.address, c.city, c.zip, c.phone, c.birth, "
      "v.visit_date, v.diag_code, v.diag_desc, v.proc_code, v.proc_desc, v.psa, p.last, p.first, "
      "c.insurer, i.city FROM chart c "
      "LEFT JOIN visits v ON v.patient_id = c.patient_id "
      "LEFT JOIN doctors p ON p.kind = 1 AND p.name_key = upper(c.physician1) "
      "LEFT JOIN doctors i ON i.kind = 2 AND i.name_key = upper(c.insurer) "
      "ORDER BY c.name_key, c.rowid, v.visit_date DESC");
  std::FILE* out = std::fopen(textFile.c_str(), "wb");
  std::vector<std::string> fields(kColumns);
  lines = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int i = 0; i < kColumns; ++i) fields[static_cast<size_t>(i)] = Column(s, i);
    WriteLine(out, fields);
    ++lines;
  }
  // Closing flushes the last buffer, and it happens before the clock is read so that this write is
  // timed too.
  std::fclose(out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The floor ---------------------------------------------------------------------

// What the import's record writes cost alone: a chart (512 bytes) and a
// visit (1536 bytes) appended to two files per line, one system call each,
// as every stored record goes to its data file at once.
double RecordWritesAlone(const fs::path& dir, int64_t n) {
  const std::string charts = (dir / "floor-charts").string();
  const std::string visits = (dir / "floor-visits").string();
  const int a = open(charts.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int b = open(visits.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  std::vector<char> chart(512, 'c'), visit(1536, 'v');
  const auto start = std::chrono::steady_clock::now();
  bool ok = a >= 0 && b >= 0;
  // Records count from 1, so chart 1 lands at byte 512 and visit 1 at byte 1536, and the place of
  // record 0 stays unwritten. The first failed or short write ends the loop.
  for (int64_t i = 1; i <= n && ok; ++i)
    ok = pwrite(a, chart.data(), chart.size(), i * 512) == 512 &&
         pwrite(b, visit.data(), visit.size(), i * 1536) == 1536;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  fs::remove(charts);
  fs::remove(visits);
  // Zero stands for a failure to open or write, and main's minimum over the runs then keeps that
  // zero.
  return ok ? seconds : 0;
}

// What the export's record reads cost alone: each line's chart and visit
// read from the data files qel wrote, at places as scattered as the name
// order makes them, one system call each.
double RecordReadsAlone(const std::string& data, int64_t n) {
  // Needs the data directory as the last import left it, so main calls this after the exchange
  // runs and before the work directory is removed.
  const int a = open((data + "/Chart__2.DAT").c_str(), O_RDONLY);
  const int b = open((data + "/Visits_2.DAT").c_str(), O_RDONLY);
  std::vector<char> chart(512), visit(1536);
  Generator g;
  const auto start = std::chrono::steady_clock::now();
  bool ok = a >= 0 && b >= 0;
  for (int64_t i = 0; i < n && ok; ++i) {
    // Gives 1 to n, the same numbering from 1 as the writes above. Draws are independent, so some
    // records are read twice and others not at all.
    const int64_t record = 1 + static_cast<int64_t>(g.Next()) % n;
    ok = pread(a, chart.data(), chart.size(), record * 512) == 512 &&
         pread(b, visit.data(), visit.size(), record * 1536) == 1536;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return ok ? seconds : 0;
}

// ---- Set-up ------------------------------------------------------------------------

std::string DefaultQel() {
  std::error_code ec;
  // For a program at /b/bench/exchange_bench this leads to /b/qel/qel. If the link cannot be read,
  // the path comes out as the relative qel/qel, and main's access check decides whether it will
  // do.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "qel" / "qel").string();
}

// A demonstration data directory and the format of the generated lines.
bool MakePractice(const std::string& dir, const std::string& formatFile) {
  patientdb::StartSettings settings = patientdb::DefaultStartSettings();
  settings.dataDir = dir + "/";
  patientdb::StartDatabaseWith(settings);
  patientdb::PracticeSummary summary;
  std::string error;
  if (!patientdb::CreatePracticeDirectory(settings.dataDir, 50, summary, error)) {
    std::fprintf(stderr, "exchange_bench: %s\n", error.c_str());
    return false;
  }
  qel::ExchangerState state;
  state.formatName = "Benchmark";
  state.formatFields.emplace();
  {
    patientdb::PatientDatabaseEndpoint database(settings.dataDir);
    const std::unique_ptr<patientdb::DataFieldList> names = database.BuildFieldList();
    for (std::string_view field : kFields) {
      int id = -1;
      for (int i = 0; i < names->Count(); ++i)
        if (names->At(i) == field) id = i;
      if (id < 0) {
        std::fprintf(stderr, "exchange_bench: no field %.*s\n", static_cast<int>(field.size()),
                     field.data());
        return false;
      }
      state.formatFields->push_back(static_cast<uint16_t>(id));
    }
  }
  recordmgr::StopRecordManager();
  std::unique_ptr<qel::FormatFile> file = qel::FormatFile::Open(formatFile, false);
  return file && file->SaveFormat(state);
}

// Text after the last newline counts as a line, and a file that cannot be opened gives 0.
int64_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int64_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// Work done in a child of its own, so that its peak memory and CPU are its
// own: the wall time and resources of the whole process, and the figures
// the work sends back.
struct Measured {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  long maxRssKb = 0;
  std::vector<double> values;
};

template <typename Work>
Measured InChild(size_t valueCount, Work work) {
  Measured m;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const std::vector<double> values = work();
    const size_t bytes = values.size() * sizeof(double);
    const ssize_t written = write(pipeFds[1], values.data(), bytes);
    _exit(written == static_cast<ssize_t>(bytes) ? 0 : 1);
  }
  close(pipeFds[1]);
  m.values.assign(valueCount, 0);
  const size_t bytes = valueCount * sizeof(double);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t r = read(pipeFds[0], reinterpret_cast<char*>(m.values.data()) + got, bytes - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpuSeconds = CpuSeconds(usage);
  m.maxRssKb = usage.ru_maxrss;
  m.ok = got == bytes && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

// The page cache dropped, as for a program started after the machine was:
// only root may.
bool DropPageCache() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, "3", 1) == 1;
  close(fd);
  return ok;
}

// The generated lines again as a CSV file, with a first line of the field
// names, as a spreadsheet saves it.
void WriteCsv(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::FILE* out = std::fopen(to.c_str(), "wb");
  for (size_t i = 0; i < kFields.size(); ++i)
    std::fprintf(out, "%s%.*s", i ? "," : "", static_cast<int>(kFields[i].size()),
                 kFields[i].data());
  std::fputs("\r\n", out);
  std::string line;
  std::vector<std::string> f;
  while (std::getline(in, line)) {
    SplitLine(line, f);
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0) std::fputc(',', out);
      std::fwrite(f[i].data(), 1, f[i].size(), out);
    }
    std::fputs("\r\n", out);
  }
  std::fclose(out);
}

// The sqlite3 shell's script for the CSV file: a table of the file's columns
// with the keys the chart table has, filled in one transaction.
std::string CsvImportScript(const std::string& csvFile) {
  return "PRAGMA cache_size = -65536;\nPRAGMA synchronous = OFF;\n"
         "CREATE TABLE lines(chart_no, ssn, last, first, address, city, zip, phone, birth, visit,"
         " diag_code, diag_desc, proc_code, proc_desc, psa, doc_last, doc_first, insurer,"
         " insurer_city);\n"
         "CREATE INDEX lines_name ON lines(last, first);\n"
         "CREATE INDEX lines_ssn ON lines(ssn);\n"
         "CREATE INDEX lines_no ON lines(chart_no);\n"
         "CREATE INDEX lines_zip ON lines(zip);\n"
         "CREATE INDEX lines_visit ON lines(chart_no, visit DESC);\n"
         "BEGIN;\n.import --csv --skip 1 " +
         csvFile + " lines\nCOMMIT;\n";
}

// The best (least) of a case's runs and each run's ratio to its peer.
struct Case {
  double best = 1e30;
  double peerBest = 1e30;
  std::vector<double> ratios;
  void Add(double mine, double peer) {
    best = std::min(best, mine);
    peerBest = std::min(peerBest, peer);
    ratios.push_back(mine / peer);
  }
  bool Measured() const { return !ratios.empty(); }
};

std::string RunByRun(std::vector<double> ratios) {
  std::string text;
  char figure[32];
  for (const double r : ratios) {
    std::snprintf(figure, sizeof figure, "%.2f", r);
    text += (text.empty() ? "" : ", ") + std::string(figure);
  }
  std::sort(ratios.begin(), ratios.end());
  std::snprintf(figure, sizeof figure, "%.2f", ratios[ratios.size() / 2]);
  return text + " (median " + figure + ")";
}

void PrintCase(const char* name, const char* unit, const Case& c, const char* target) {
  if (!c.Measured()) {
    std::printf("  %-34s not measured\n", name);
    return;
  }
  std::printf("  %-34s qel %8.3f %s, sqlite %8.3f %s, ratio %.2f (target %s); run by run %s\n",
              name, c.best, unit, c.peerBest, unit, c.best / c.peerBest, target,
              RunByRun(c.ratios).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 100000;
  std::string qel = DefaultQel();
  std::string rmtool = (fs::path(qel).parent_path().parent_path() / "tools" / "rmtool").string();
  std::string sqliteShell = "sqlite3";
  bool rmtoolGiven = false;
  bool keep = false;
  bool prepareOnly = false;
  int runs = 3;
  std::vector<std::string> switches;
  std::string only = "export,cold,rebuild,csv";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--qel" && i + 1 < argc) {
      qel = argv[++i];
    } else if (arg == "--rmtool" && i + 1 < argc) {
      rmtool = argv[++i];
      rmtoolGiven = true;
    } else if (arg == "--sqlite3" && i + 1 < argc) {
      sqliteShell = argv[++i];
    } else if (arg == "--switch" && i + 1 < argc) {
      switches.push_back(argv[++i]);
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--prepare-only") {
      prepareOnly = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      n = std::strtoll(argv[i], nullptr, 10);
      if (n <= 0) {
        std::fprintf(stderr,
                     "usage: exchange_bench [N] [--qel PATH] [--rmtool PATH] [--sqlite3 PATH] "
                     "[--switch S]... [--runs K] [--keep] [--prepare-only] [--only CASES]\n");
        return 2;
      }
    }
  }
  if (access(qel.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "exchange_bench: no qel at %s (build it, or give --qel)\n", qel.c_str());
    return 2;
  }
  if (!rmtoolGiven && access(rmtool.c_str(), X_OK) != 0)
    rmtool = (fs::path(DefaultQel()).parent_path().parent_path() / "tools" / "rmtool").string();
  if (access(rmtool.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "exchange_bench: no rmtool at %s (build it, or give --rmtool)\n",
                 rmtool.c_str());
    return 2;
  }

  const fs::path work = fs::temp_directory_path() / ("exchange_bench_" + std::to_string(getpid()));
  const std::string data = (work / "data").string();
  fs::create_directories(data);
  const std::string textFile = (work / "PATIENTS.TXT").string();
  const std::string csvFile = (work / "PATIENTS.CSV").string();
  if (!MakePractice(data, data + "/BENCH.FMT")) return 2;
  {
    std::FILE* out = std::fopen(textFile.c_str(), "wb");
    Generator g;
    for (int64_t i = 1; i <= n; ++i) WriteLine(out, PatientLine(g, static_cast<int>(i)));
    std::fclose(out);
    fs::copy_file(textFile, data + "/PATIENTS.TXT");
    WriteCsv(textFile, csvFile);
    fs::copy_file(csvFile, data + "/PATIENTS.CSV");
  }
  if (prepareOnly) {
    std::printf(
        "prepared %s (import: cd there; qel /a-i /t-PATIENTS.TXT \"/b-VESTRA 1.0\" /f-BENCH.FMT)\n",
        data.c_str());
    return 0;
  }

  std::vector<std::string> importArgs = {"/a-i", "/t-PATIENTS.TXT", "/b-VESTRA 1.0",
                                         "/f-BENCH.FMT"};
  std::vector<std::string> csvArgs = {"/a-i", "/t-PATIENTS.CSV", "/k-CSV", "/b-VESTRA 1.0",
                                      "/f-BENCH.FMT"};
  std::vector<std::string> exportArgs = {"/a-e", "/t-EXPORT.TXT", "/b-VESTRA 1.0", "/f-BENCH.FMT"};
  std::vector<std::string> previewArgs = {"/a-p", "/t-PATIENTS.TXT", "/b-VESTRA 1.0",
                                          "/f-BENCH.FMT"};
  for (auto* args : {&importArgs, &csvArgs, &exportArgs, &previewArgs})
    args->insert(args->end(), switches.begin(), switches.end());

  // Each side runs `runs` times from the same start, taking turns, each case
  // of SQLite right after qel's: a slower or faster spell of the machine
  // meets both alike. The best time of each counts, and each run's ratio is
  // shown. Both sides run in children of their own, so that each peak
  // memory and CPU time is its own.
  auto wanted = [&only](const char* name) {
    return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  const std::string prepared = (work / "prepared").string();
  const std::string dbFile = (work / "bench.sqlite").string();
  fs::rename(data, prepared);
  Case importWall, importCpu, exportWall, exportCpu, coldWall, coldCpu, rebuild, csvWall, csvCpu;
  Case previewWall;
  long qelPreviewRss = 0;
  long qelImportRss = 0, qelExportRss = 0, qelCsvRss = 0, sqliteRss = 0, sqliteCsvRss = 0;
  int64_t qelLines = 0, sqliteLines = 0;
  bool coldSkipped = false;
  auto failed = [](const char* what, const ChildRun& r) {
    std::fprintf(stderr, "exchange_bench: %s failed (%d):\n%s", what, r.exitCode, r.output.c_str());
    return 1;
  };
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(data);
    fs::copy(prepared, data, fs::copy_options::recursive);
    ChildRun p;
    if (wanted("preview")) {
      p = RunProgram(qel, data, previewArgs);
      if (p.exitCode != 0) return failed("qel's preview", p);
    }
    const ChildRun i = RunProgram(qel, data, importArgs);
    if (i.exitCode != 0) return failed("qel's import", i);
    if (wanted("preview")) {
      previewWall.Add(p.seconds, i.seconds);
      qelPreviewRss = std::max(qelPreviewRss, p.maxRssKb);
      std::fprintf(stderr, "         preview qel %.3f s (cpu %.3f, %.1f MiB), import %.3f s\n",
                   p.seconds, p.cpuSeconds, p.maxRssKb / 1024.0, i.seconds);
    }
    ChildRun e;
    if (wanted("export")) {
      e = RunProgram(qel, data, exportArgs);
      if (e.exitCode != 0) return failed("qel's export", e);
      qelLines = CountLines(data + "/EXPORT.TXT");
    }

    fs::remove(dbFile);
    const Measured q = InChild(5, [&] {
      Sql db(dbFile);
      db.Exec(kSchema);
      int64_t lines = 0;
      std::vector<double> v(5);
      double cpu = SelfCpuSeconds();
      v[0] = SqliteImport(db, textFile);
      v[1] = SelfCpuSeconds() - cpu;
      cpu = SelfCpuSeconds();
      if (wanted("export")) {
        v[2] = SqliteExport(db, (work / "sqlite-export.txt").string(), lines);
        v[3] = SelfCpuSeconds() - cpu;
        v[4] = static_cast<double>(lines);
      }
      return v;
    });
    if (!q.ok) {
      std::fprintf(stderr, "exchange_bench: the SQLite run failed\n");
      return 1;
    }
    sqliteLines = static_cast<int64_t>(q.values[4]);
    sqliteRss = std::max(sqliteRss, q.maxRssKb);
    importWall.Add(i.seconds, q.values[0]);
    importCpu.Add(i.cpuSeconds, q.values[1]);
    if (wanted("export")) {
      exportWall.Add(e.seconds, q.values[2]);
      exportCpu.Add(e.cpuSeconds, q.values[3]);
    }
    qelImportRss = std::max(qelImportRss, i.maxRssKb);
    qelExportRss = std::max(qelExportRss, e.maxRssKb);
    std::fprintf(stderr,
                 "  run %d: import qel %.3f s (cpu %.3f), sqlite %.3f s (cpu %.3f); export qel "
                 "%.3f s (cpu %.3f), sqlite %.3f s (cpu %.3f)\n",
                 run + 1, i.seconds, i.cpuSeconds, q.values[0], q.values[1], e.seconds,
                 e.cpuSeconds, q.values[2], q.values[3]);

    // The export again, each side with the page cache dropped before it.
    if (!wanted("cold")) {
    } else if (!coldSkipped && DropPageCache()) {
      const ChildRun c = RunProgram(qel, data, exportArgs);
      if (c.exitCode != 0) return failed("qel's export from a cold cache", c);
      DropPageCache();
      const Measured s = InChild(2, [&] {
        Sql db(dbFile);
        int64_t lines = 0;
        std::vector<double> v(2);
        const double cpu = SelfCpuSeconds();
        v[0] = SqliteExport(db, (work / "sqlite-export.txt").string(), lines);
        v[1] = SelfCpuSeconds() - cpu;
        return v;
      });
      if (!s.ok) {
        std::fprintf(stderr, "exchange_bench: SQLite's export from a cold cache failed\n");
        return 1;
      }
      coldWall.Add(c.seconds, s.values[0]);
      coldCpu.Add(c.cpuSeconds, s.values[1]);
      std::fprintf(stderr, "         cold export qel %.3f s (cpu %.3f), sqlite %.3f s (cpu %.3f)\n",
                   c.seconds, c.cpuSeconds, s.values[0], s.values[1]);
    } else {
      coldSkipped = true;
    }

    // Every table made anew from its data file, against SQLite remaking
    // every index of the same records; both whole processes.
    if (wanted("rebuild")) {
      const ChildRun r = RunProgram(rmtool, data, {"rebuild", data, "--all"});
      if (r.exitCode != 0) return failed("rmtool rebuild", r);
      const ChildRun check = RunProgram(rmtool, data, {"check", data});
      if (check.exitCode != 0) return failed("rmtool check after the rebuild", check);
      const Measured x = InChild(1, [&] {
        Sql db(dbFile);
        db.Exec("PRAGMA cache_size = -65536; PRAGMA synchronous = OFF; REINDEX");
        return std::vector<double>{0};
      });
      if (!x.ok) {
        std::fprintf(stderr, "exchange_bench: SQLite's REINDEX failed\n");
        return 1;
      }
      rebuild.Add(r.seconds, x.seconds);
      std::fprintf(stderr, "         rebuild qel %.3f s, REINDEX %.3f s\n", r.seconds, x.seconds);
    }

    // The CSV file into a fresh directory, against the sqlite3 shell.
    if (!wanted("csv")) continue;
    fs::remove_all(data);
    fs::copy(prepared, data, fs::copy_options::recursive);
    const ChildRun k = RunProgram(qel, data, csvArgs);
    if (k.exitCode != 0) return failed("qel's CSV import", k);
    const std::string csvDb = (work / "csv.sqlite").string();
    fs::remove(csvDb);
    {
      std::ofstream script(work / "csv-import.sql");
      script << CsvImportScript(csvFile);
    }
    const ChildRun sk =
        RunProgram(sqliteShell, work.string(), {csvDb}, (work / "csv-import.sql").string());
    if (sk.exitCode != 0) return failed("sqlite3 .import --csv", sk);
    csvWall.Add(k.seconds, sk.seconds);
    csvCpu.Add(k.cpuSeconds, sk.cpuSeconds);
    qelCsvRss = std::max(qelCsvRss, k.maxRssKb);
    sqliteCsvRss = std::max(sqliteCsvRss, sk.maxRssKb);
    std::fprintf(stderr, "         csv import qel %.3f s (cpu %.3f), sqlite3 %.3f s (cpu %.3f)\n",
                 k.seconds, k.cpuSeconds, sk.seconds, sk.cpuSeconds);
  }
  // The floors read the data directory of the last DOS text import.
  fs::remove_all(data);
  fs::copy(prepared, data, fs::copy_options::recursive);
  if (RunProgram(qel, data, importArgs).exitCode != 0) return 1;
  double floor = 1e30, readFloor = 1e30;
  for (int run = 0; run < runs; ++run) {
    floor = std::min(floor, RecordWritesAlone(work, n));
    readFloor = std::min(readFloor, RecordReadsAlone(data, n));
  }

  std::string extra;
  for (const std::string& s : switches) extra += " " + s;
  std::printf("exchange, %lld generated patient lines, best of %d runs (qel: %s%s)\n",
              static_cast<long long>(n), runs, qel.c_str(), extra.c_str());
  const bool large = n >= 1000000;
  PrintCase("import, wall:", "s", importWall, large ? "<= 0.50" : "<= 0.45");
  PrintCase("import, cpu (user + system):", "s", importCpu, "<= 0.70");
  PrintCase("export, wall:", "s", exportWall, large ? "<= 0.40" : "<= 0.50");
  PrintCase("export, cpu:", "s", exportCpu, "<= 0.70");
  if (coldSkipped && !coldWall.Measured())
    std::printf(
        "  export from a cold cache:          skipped (dropping the page cache needs root)\n");
  PrintCase("export from a cold cache, wall:", "s", coldWall, "<= 0.70");
  PrintCase("export from a cold cache, cpu:", "s", coldCpu, "<= 0.70");
  PrintCase("CSV import (/K-CSV, .import), wall:", "s", csvWall, large ? "<= 0.50" : "<= 0.45");
  PrintCase("CSV import, cpu:", "s", csvCpu, "<= 0.70");
  PrintCase("rmtool rebuild --all / REINDEX:", "s", rebuild, "<= 2.00");
  std::printf("  lines exported: qel %lld, sqlite %lld\n", static_cast<long long>(qelLines),
              static_cast<long long>(sqliteLines));
  std::printf(
      "  of qel's import, the record writes alone (a 512- and a 1536-byte append a line): "
      "%.3f s\n",
      floor);
  std::printf("  of qel's export, the record reads alone (a chart and a visit a line): %.3f s\n",
              readFloor);
  const double qelPeak = std::max(qelImportRss, qelExportRss) / 1024.0;
  std::printf(
      "  peak memory: qel import %.1f MiB, export %.1f MiB; sqlite %.1f MiB; ratio %.2f "
      "(target <= 0.50)\n",
      qelImportRss / 1024.0, qelExportRss / 1024.0, sqliteRss / 1024.0,
      qelPeak / (sqliteRss / 1024.0));
  std::printf("  peak memory of the CSV import: qel %.1f MiB, sqlite3 %.1f MiB; ratio %.2f\n",
              qelCsvRss / 1024.0, sqliteCsvRss / 1024.0,
              static_cast<double>(qelCsvRss) / static_cast<double>(sqliteCsvRss));
  if (previewWall.Measured()) {
    std::printf(
        "  preview / import (/a-p, then /a-i on the same start), wall: preview %.3f s, import "
        "%.3f s, ratio %.2f (target <= 1.00); run by run %s\n",
        previewWall.best, previewWall.peerBest, previewWall.best / previewWall.peerBest,
        RunByRun(previewWall.ratios).c_str());
    std::printf("  peak memory of the preview: %.1f MiB, of the import %.1f MiB\n",
                qelPreviewRss / 1024.0, qelImportRss / 1024.0);
  }
  if (keep)
    std::printf("  kept %s\n", work.c_str());
  else
    fs::remove_all(work);
  return 0;
}
