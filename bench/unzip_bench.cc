// Extraction speed of the installer's extractor against the Info-ZIP unzip
// program, on the same archives of a few megabytes in each legacy method,
// made at run time by the legacy-method writer. unzip runs as a separate
// process (unzip -o -qq); both outputs are checked against the original.
//   unzip_bench [MEGABYTES [ROUNDS]]   (default 4 MB, best of 5 rounds)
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

bool RunUnzip(const std::string& archive, const std::string& target) {
  std::vector<std::string> args = {"unzip", "-o", "-qq", archive, "-d", target};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0) return false;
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

  std::printf("%zu MB of content, best of %d rounds\n\n", megabytes, rounds);
  std::printf("| method | archive MB | this extractor MB/s | unzip MB/s | ratio |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  int failures = 0;
  for (Method& m : methods) {
    std::string archive = dir + "/" + std::to_string(m.entry.method) + ".zip";
    zw::Bytes bytes = zw::Archive({m.entry});
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string ours = dir + "/ours/", theirs = dir + "/theirs";
    fs::create_directories(ours);
    fs::create_directories(theirs);

    double ourSeconds = BestSeconds(rounds, [&] {
      installer::TextProgress progress;
      return installer::Extract(archive, ours, progress) == installer::ExtractStatus::kFinished;
    });
    bool ourOk = ReadAll(ours + "DATA.BIN") == data;
    double mb = static_cast<double>(data.size()) / (1 << 20);
    double ourRate = ourSeconds > 0 ? mb / ourSeconds : 0;
    if (!ourOk) ++failures;
    if (!m.peer) {
      std::printf("| %s | %.2f | %.1f%s | - | - |\n", m.name, bytes.size() / 1048576.0, ourRate,
                  ourOk ? "" : " (WRONG OUTPUT)");
      continue;
    }
    double peerSeconds = BestSeconds(rounds, [&] { return RunUnzip(archive, theirs); });
    bool peerOk = peerSeconds > 0 && ReadAll(theirs + "/DATA.BIN") == data;
    if (!peerOk) ++failures;
    double peerRate = peerSeconds > 0 ? mb / peerSeconds : 0;
    std::printf("| %s | %.2f | %.1f%s | %.1f%s | %.2f |\n", m.name, bytes.size() / 1048576.0,
                ourRate, ourOk ? "" : " (WRONG OUTPUT)", peerRate, peerOk ? "" : " (FAILED)",
                peerRate > 0 ? ourRate / peerRate : 0.0);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
