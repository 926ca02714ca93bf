// newpractice: creates a ready-to-use data directory for a new practice or
// a demonstration: the nine patient tables, the field names of Fields_2 and
// the lab definitions of labvalu2, and on request synthetic demo patients.
//
//   newpractice DIR [--demo-patients N]
//
// DIR is created when it does not exist; a directory that already holds any
// of the patient tables is left alone. Exit codes: 0 created, 1 bad command
// line or an existing database, 2 the directory or a table could not be
// written (100 when the database itself cannot start).
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "patientdb/practice.h"
#include "patientdb/startup.h"
#include "platform/dos/dos.h"

namespace {

namespace dos = platform::dos;

constexpr int kMaxDemoPatients = 100000;

int Usage() {
  std::fputs("usage: newpractice DIR [--demo-patients N]\n", stderr);
  return 1;
}

bool ReadCount(std::string_view text, int& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n >= 0 && n <= kMaxDemoPatients;
}

}  // namespace

int main(int argc, char** argv) {
  dos::SetArguments(argc, argv);
  std::string dir;
  int demoPatients = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo-patients" && i + 1 < argc) {
      if (!ReadCount(argv[++i], demoPatients)) return Usage();
    } else if (arg.starts_with("--demo-patients=")) {
      if (!ReadCount(arg.substr(16), demoPatients)) return Usage();
    } else if (arg.starts_with("-") || !dir.empty()) {
      return Usage();
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) return Usage();

  if (!dos::DirectoryExists(dir) && !dos::MakeDir(dir).ok()) {
    std::fprintf(stderr, "newpractice: cannot create the directory %s\n", dir.c_str());
    return 2;
  }
  patientdb::StartSettings settings = patientdb::DefaultStartSettings();
  settings.dataDir = patientdb::DirectorySetting(dir);
  patientdb::StartDatabaseWith(settings);

  patientdb::PracticeSummary summary;
  std::string error;
  if (!patientdb::CreatePracticeDirectory(settings.dataDir, demoPatients, summary, error)) {
    std::fprintf(stderr, "newpractice: %s; nothing changed\n", error.c_str());
    return error.find("already") != std::string::npos ? 1 : 2;
  }
  std::printf("Created the data directory %s: 9 tables, %d field names, %d lab definitions",
              dir.c_str(), summary.fields, summary.labs);
  if (summary.patients > 0)
    std::printf(", %d demo patients with %d visits and %d therapies, %d physicians and insurers",
                summary.patients, summary.visits, summary.therapies, summary.doctors);
  std::printf(".\n");
  return 0;
}
