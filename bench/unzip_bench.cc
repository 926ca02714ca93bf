// Extraction speed of the installer's extractor against the Info-ZIP unzip
// program, on the same archives of a few megabytes in each legacy method,
// made at run time by the legacy-method writer. unzip runs as a separate
// process (unzip -o -qq); this extractor runs in this process and, when the
// dosunzip program is built beside, as a process too. Every output is
// checked against the original.
//   unzip_bench [MEGABYTES [ROUNDS]]   (default 4 MB, best of 5 rounds)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "installer/extract.h"
#include "installer/unzip_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace zw = installer::zipwriter;
using Clock = std::chrono::steady_clock;

// Text with repeats and stretches of binary, about as compressible as the
// package's own files.
zw::Bytes Content(size_t size) {
  static const char* const kWords[] = {"patient ", "visit ",  "urology ",   "the ",
                                       "and ",     "chart ",  "record\r\n", "12345 ",
                                       "therapy ", "insurer "};
  std::mt19937 random(42);
  zw::Bytes b;
  b.reserve(size);
  while (b.size() < size) {
    if (random() % 6 == 0) {
      for (int k = 0; k < 24; ++k) b.push_back(static_cast<uint8_t>(random()));
    } else {
      for (const char* w = kWords[random() % 10]; *w; ++w) b.push_back(static_cast<uint8_t>(*w));
    }
  }
  b.resize(size);
  return b;
}

zw::Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return zw::Bytes(std::istreambuf_iterator<char>(in), {});
}

bool RunProgram(std::vector<std::string> args, bool quiet) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F>
double BestSeconds(int rounds, F run) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point start = Clock::now();
    if (!run()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  zw::Bytes data = Content(megabytes << 20);
  std::string pattern = (fs::temp_directory_path() / "unzip-bench-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());

  struct Method {
    const char* name;
    zw::Entry entry;
    bool peer;  // unzip reads it
  };
  std::vector<Method> methods;
  methods.push_back({"stored", zw::MakeEntry("DATA.BIN", 0, data), true});
  methods.push_back({"shrunk", zw::MakeEntry("DATA.BIN", 1, data), true});
  methods.push_back({"reduced (factor 4)", zw::MakeEntry("DATA.BIN", 5, data, 32), false});
  methods.push_back(
      {"imploded (8K, literal tree)", zw::MakeEntry("DATA.BIN", 6, data, 0, {true, true}), true});
  methods.push_back({"imploded (4K, no literal tree)",
                     zw::MakeEntry("DATA.BIN", 6, data, 0, {false, false}), true});

  // The dosunzip program beside this one times this extractor as a process
  // too, as unzip is timed.
  std::string dosunzip = (fs::path(argv[0]).parent_path() / "../tools/dosunzip").lexically_normal();
  bool haveTool = fs::exists(dosunzip);

  std::printf("%zu MB of content, best of %d rounds\n\n", megabytes, rounds);
  std::printf(
      "| method | archive MB | in process MB/s | dosunzip MB/s | unzip MB/s | ratio | ratio "
      "(dosunzip) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  int failures = 0;
  for (Method& m : methods) {
    std::string archive = dir + "/" + std::to_string(m.entry.method) + ".zip";
    zw::Bytes bytes = zw::Archive({m.entry});
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string ours = dir + "/ours/", theirs = dir + "/theirs";
    fs::create_directories(ours);
    fs::create_directories(theirs);
    const double mb = static_cast<double>(data.size()) / (1 << 20);
    auto rate = [&](double seconds, const std::string& output) {
      bool ok = seconds > 0 && ReadAll(output) == data;
      if (!ok) ++failures;
      return ok ? mb / seconds : 0.0;
    };
    auto text = [](double value, const char* format) {
      char buffer[32] = "-";
      if (value > 0) std::snprintf(buffer, sizeof buffer, format, value);
      return std::string(buffer);
    };

    double inProcess = rate(BestSeconds(rounds,
                                        [&] {
                                          installer::TextProgress progress;
                                          return installer::Extract(archive, ours, progress) ==
                                                 installer::ExtractStatus::kFinished;
                                        }),
                            ours + "DATA.BIN");
    double tool = 0;
    if (haveTool) {
      fs::remove(ours + "DATA.BIN");
      tool = rate(BestSeconds(rounds,
                              [&] {
                                return RunProgram({dosunzip, archive, ours}, true);
                              }),
                  ours + "DATA.BIN");
    }
    double peer = 0;
    if (m.peer) {
      peer = rate(
          BestSeconds(rounds,
                      [&] {
                        return RunProgram({"unzip", "-o", "-qq", archive, "-d", theirs}, false);
                      }),
          theirs + "/DATA.BIN");
    }
    std::printf("| %s | %.2f | %s | %s | %s | %s | %s |\n", m.name, bytes.size() / 1048576.0,
                text(inProcess, "%.1f").c_str(), text(tool, "%.1f").c_str(),
                text(peer, "%.1f").c_str(), text(peer > 0 ? inProcess / peer : 0, "%.2f").c_str(),
                text(peer > 0 ? tool / peer : 0, "%.2f").c_str());
  }
  if (failures > 0) std::printf("\n%d runs gave wrong output\n", failures);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
