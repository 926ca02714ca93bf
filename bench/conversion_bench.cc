// The conversion loop's own cost: a run between endpoints that do nothing,
// stepped as the conversion dialog steps it (one step per idle event), so
// that what is measured is the loop and its counter throttle alone. Prints
// the field steps per second against the 5 million the loop must reach, and
// the same loop reading a generated text file into a null target.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/null_endpoint.h"
#include "exchange/endpoint.h"
#include "qel/conversion_run.h"
#include "qel/text_file_endpoint.h"

namespace {

using bench::NullEndpoint;

struct Figures {
  int64_t steps = 0;
  int64_t redraws = 0;
  double seconds = 0;
};

Figures Run(exchange::ExchangeEndpoint& source, exchange::ExchangeEndpoint& target,
            const qel::FormatFieldList& format) {
  qel::ConversionRun run(&source, &target, &format);
  Figures figures;
  if (!run.Start()) return figures;
  const auto start = std::chrono::steady_clock::now();
  while (run.GetState() == qel::ConversionRun::State::kRunning) {
    const qel::ConversionRun::StepResult result = run.Step();
    ++figures.steps;
    if (result.redrawCounter) ++figures.redraws;
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return figures;
}

}  // namespace

int main() {
  constexpr int kFields = 20;
  constexpr int64_t kRecords = 2'000'000;
  qel::FormatFieldList format;
  for (int i = 0; i < kFields; ++i) format.push_back(static_cast<uint16_t>(i + 1));

  NullEndpoint source(kRecords);
  NullEndpoint target(0);
  const Figures null = Run(source, target, format);
  const double rate = null.steps / null.seconds;
  std::printf(
      "conversion loop, null endpoints: %lld steps in %.3f s = %.1f million steps/s "
      "(%.1f x the 5 million required), %lld counter redraws\n",
      static_cast<long long>(null.steps), null.seconds, rate / 1e6, rate / 5e6,
      static_cast<long long>(null.redraws));

  // The same loop with a real text file as its source.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("conversion_bench_" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(file, std::ios::binary);
    for (int64_t r = 0; r < 200'000; ++r) {
      for (int f = 0; f < kFields; ++f) out << (f ? ",\"" : "\"") << "value " << r << "\"";
      out << "\r\n";
    }
  }
  qel::TextFileEndpoint text(file.string());
  NullEndpoint sink(0);
  const Figures import = Run(text, sink, format);
  std::printf(
      "text file import into a null target: %lld steps in %.3f s = %.1f million steps/s "
      "(%.1f MB/s)\n",
      static_cast<long long>(import.steps), import.seconds, import.steps / import.seconds / 1e6,
      std::filesystem::file_size(file) / import.seconds / 1e6);
  std::filesystem::remove(file);
  return rate >= 5e6 ? 0 : 1;
}
