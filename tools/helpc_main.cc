// helpc: compiles a help source (docs/helpc.md) into the installer's help
// file format.
//
//   helpc SOURCE OUT
//
// Exit codes: 0 written, 1 errors in the source (nothing written) or a file
// that could not be read or written, 2 bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/helpfile_compiler.h"
#include "platform/dos/dos.h"
#include "util/program_info.h"

namespace {

namespace dos = platform::dos;

constexpr char kHelp[] =
    "Usage: helpc SOURCE OUT\n"
    "\n"
    "Compiles the help source SOURCE (topics, their texts and cross-references;\n"
    "see docs/helpc.md) into the installer's help file OUT, such as Install.HLP.\n"
    "Errors in the source are reported as SOURCE:LINE: message, and then\n"
    "nothing is written.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit codes: 0 written; 1 errors in the source, or a file that could not\n"
    "be read or written; 2 bad command line.\n";

bool ReadFile(const std::string& path, std::string& contents) {
  const dos::Result opened = dos::Open(path, dos::kAccessRead | dos::kShareDenyWrite);
  if (!opened.ok()) return false;
  const auto handle = static_cast<dos::Handle>(opened.value);
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const dos::Result r = dos::Read(handle, buffer, sizeof buffer);
    if (!r.ok()) {
      ok = false;
      break;
    }
    if (r.value == 0) break;
    contents.append(buffer, static_cast<size_t>(r.value));
  }
  dos::Close(handle);
  return ok;
}

bool WriteFile(const std::string& path, const std::string& contents) {
  const dos::Result created = dos::Create(path);
  if (!created.ok()) return false;
  const auto handle = static_cast<dos::Handle>(created.value);
  const dos::Result written =
      dos::Write(handle, contents.data(), static_cast<uint32_t>(contents.size()));
  const bool closed = dos::Close(handle).ok();
  if (written.ok() && written.value == static_cast<int64_t>(contents.size()) && closed) {
    return true;
  }
  dos::Delete(path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  dos::SetArguments(argc, argv);
  std::vector<std::string> operands;
  if (int code = 0; !util::ReadOperands(argc, argv, "helpc", kHelp, 2, "give SOURCE and OUT", operands, code)) {
    return code;
  }
  const std::string sourcePath = operands[0];
  const std::string outPath = operands[1];

  std::string source;
  if (!ReadFile(sourcePath, source)) {
    std::fprintf(stderr, "helpc: cannot read %s\n", sourcePath.c_str());
    return 1;
  }
  installer::HelpSource parsed;
  std::vector<installer::HelpCompileError> errors;
  std::string file;
  if (!installer::ParseHelpSource(source, parsed, errors) ||
      !installer::EncodeHelpFile(parsed, file, errors)) {
    for (const installer::HelpCompileError& error : errors) {
      if (error.line > 0) {
        std::fprintf(stderr, "%s:%d: %s\n", sourcePath.c_str(), error.line, error.message.c_str());
      } else {
        std::fprintf(stderr, "%s: %s\n", sourcePath.c_str(), error.message.c_str());
      }
    }
    return 1;
  }
  if (!WriteFile(outPath, file)) {
    std::fprintf(stderr, "helpc: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}
