// newpractice: creates a ready-to-use data directory for a new practice or
// a demonstration: the nine patient tables, the field names of Fields_2 and
// the lab definitions of labvalu2, and on request synthetic demo patients.
//
//   newpractice DIR [--demo-patients N] [--group NAME]
//
// The directory is made set-group-id with nothing for other users (2770),
// and given to the group NAME when it is named, so that the stations'
// accounts of the practice's group share it and nobody else reads it.
// DIR is created when it does not exist, with any missing directory above
// it; a directory that already holds any
// of the patient tables is left alone. Exit codes: 0 created, 1 an existing
// database, or the directory or a table could not be written, 2 bad command
// line (100 when the database itself cannot start).
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/data_directory.h"
#include "patientdb/database_endpoint.h"
#include "patientdb/practice.h"
#include "patientdb/startup.h"
#include "platform/dos/dos.h"
#include "qel/format_file.h"
#include "util/program_info.h"

namespace {

namespace dos = platform::dos;

constexpr int kMaxDemoPatients = 100000;

constexpr char kHelp[] =
    "Usage: newpractice DIR [--demo-patients N] [--group NAME]\n"
    "\n"
    "Creates a ready-to-use data directory for a new practice: the nine\n"
    "patient tables, the field names of Fields_2 and the lab definitions of\n"
    "labvalu2. DIR (a host path, or a DOS path through VESTRA_DRIVES) is made\n"
    "when it does not exist, with the directories above it that are missing;\n"
    "a directory that holds any patient table already\n"
    "is left exactly as it is.\n"
    "\n"
    "DIR is made set-group-id with no access for other users (mode 2770): the\n"
    "accounts of its group share the data, nobody else can read it. Tables\n"
    "are made with no access for others whatever the umask.\n"
    "\n"
    "  --group NAME       give DIR to the group NAME, the group of the\n"
    "                     practice's accounts (the user must be in it)\n"
    "  --demo-patients N  also add N made-up patients (0 to 100000) with visits,\n"
    "                     therapies, physicians and insurers\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Exit codes: 0 created; 1 a database is there already, or the directory or\n"
    "a table could not be written; 2 bad command line; 100 the database could\n"
    "not start.\n";

int Usage(const std::string& problem) {
  std::fputs(util::UsageErrorLine("newpractice", problem).c_str(), stderr);
  return util::kUsageExitCode;
}

// The data directory setting: a host path keeps "/" (so that the names the
// user is shown are host paths); a DOS path gets the database's rule.
std::string DataDirectory(const std::string& dir) {
  if (dos::IsDosPath(dir)) return patientdb::DirectorySetting(dir);
  return dir.back() == '/' ? dir : dir + "/";
}

bool ReadCount(std::string_view text, int& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n >= 0 && n <= kMaxDemoPatients;
}

// The sample format of every field the new directory lists, which the
// documentation's examples name.
bool WriteEveryFieldFormat(const std::string& dataDir) {
  size_t listed = 0;
  {
    patientdb::PatientDatabaseEndpoint database(dataDir);
    listed = static_cast<size_t>(database.BuildFieldList()->Count());
  }
  const std::string sample = dataDir + std::string(qel::kEveryFieldFormatFile);
  if (qel::SaveEveryFieldFormat(sample, listed)) return true;
  std::fprintf(stderr, "newpractice: cannot write %s\n", sample.c_str());
  return false;
}

// Makes the directory and every missing one above it, as mkdir -p does.
// On failure `failed` is the one that could not be made and `error` why.
bool MakeDirectories(const std::string& dir, std::string& failed, uint16_t& error) {
  std::vector<std::string> missing;
  std::string path = dir;
  while (!path.empty() && !dos::DirectoryExists(path)) {
    missing.push_back(path);
    const size_t slash =
        path.find_last_of(dos::IsDosPath(dir) ? "\\/" : "/", path.find_last_not_of("\\/"));
    // A drive's root ("C:\\") or the host's: nothing above it to make.
    if (slash == std::string::npos || slash == 0 || (slash == 2 && path[1] == ':')) break;
    path.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (dos::DirectoryExists(*it)) continue;
    const dos::Result made = dos::MakeDir(*it);
    if (!made.ok()) {
      failed = *it;
      error = made.error;
      return false;
    }
  }
  return true;
}


// The arguments into dir, demoPatients and group; the exit code of a bad
// use, or -1 when they are sound.
int ReadArguments(int argc, char** argv, std::string& dir, int& demoPatients, std::string& group) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo-patients" && i + 1 < argc) {
      if (!ReadCount(argv[++i], demoPatients)) return Usage("--demo-patients takes 0 to 100000");
    } else if (arg.starts_with("--demo-patients=")) {
      if (!ReadCount(arg.substr(16), demoPatients))
        return Usage("--demo-patients takes 0 to 100000");
    } else if (arg == "--group" && i + 1 < argc) {
      group = argv[++i];
    } else if (arg.starts_with("--group=")) {
      group = std::string(arg.substr(8));
    } else if (arg.starts_with("-")) {
      return Usage("unknown option " + std::string(arg));
    } else if (!dir.empty()) {
      return Usage("give one DIR");
    } else {
      dir = arg;
    }
  }
  return dir.empty() ? Usage("give the directory DIR") : -1;
}

}  // namespace

int main(int argc, char** argv) {
  dos::SetArguments(argc, argv);
  std::string dir;
  int demoPatients = 0;
  std::string group;
  if (int code = 0; util::AnswerHelpOrVersion(argc, argv, "newpractice", kHelp, code)) return code;
  if (const int code = ReadArguments(argc, argv, dir, demoPatients, group); code >= 0) return code;

  const bool existed = dos::DirectoryExists(dir);
  std::string failed;
  uint16_t dosError = 0;
  if (!MakeDirectories(dir, failed, dosError)) {
    std::string why(dos::DosErrorText(dosError));
    if (why.empty()) why = "DOS error " + std::to_string(dosError);
    if (dos::FileExists(failed)) why = "a file of that name is in the way";
    std::string line = "newpractice: cannot create the directory " + failed + " (" + why + ")";
    if (failed != dir) line += ", which " + dir + " needs";
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  patientdb::StartSettings settings = patientdb::DefaultStartSettings();
  settings.dataDir = DataDirectory(dir);
  // Closed before the tables are made, which take their group's access from
  // the directory; a directory that holds a database already is left alone.
  if (patientdb::InspectDataDirectory(settings.dataDir) != patientdb::DataDirectoryKind::kData) {
    std::string why;
    if (dos::CloseDataDirectory(dir, group, why).ok()) {
    } else if (existed && group.empty()) {
      // Someone else's directory, set up by its owner: used as it is.
      std::fprintf(stderr, "newpractice: warning: the directory %s keeps its mode: %s\n",
                   dir.c_str(), why.c_str());
    } else {
      std::fprintf(stderr, "newpractice: the directory %s: %s; no tables were made\n", dir.c_str(),
                   why.c_str());
      return 1;
    }
  }
  patientdb::StartDatabaseWith(settings);

  patientdb::PracticeSummary summary;
  std::string error;
  if (!patientdb::CreatePracticeDirectory(settings.dataDir, demoPatients, summary, error)) {
    std::fprintf(stderr, "newpractice: %s; nothing changed\n", error.c_str());
    return 1;
  }
  if (!WriteEveryFieldFormat(settings.dataDir)) return 1;
  std::printf("Created the data directory %s: 9 tables, %d field names, %d lab definitions",
              dir.c_str(), summary.fields, summary.labs);
  if (summary.patients > 0)
    std::printf(", %d demo patients with %d visits and %d therapies, %d physicians and insurers",
                summary.patients, summary.visits, summary.therapies, summary.doctors);
  std::printf(", and the format of every field (%s).\n",
              std::string(qel::kEveryFieldFormatFile).c_str());
  return 0;
}
