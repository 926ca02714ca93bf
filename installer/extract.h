// The installer's archive extractor: unpacks the package archive into the
// target directory, entry by entry from the front of the file, with the
// compression methods of the first generation of the format (stored, shrunk,
// reduced, imploded). Progress and errors are text lines for the progress
// window; they go to a ProgressSink so that the installer's window and the
// dosunzip command show the same thing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

// Where the extractor's progress text goes. The text is a stream: `Write`
// adds to the current line (a progress dot is a Write(".")), `EndLine`
// breaks it. The extractor starts each entry's line with a line break and
// leaves it open for the dots that follow.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Write(std::string_view text) = 0;
  virtual void EndLine() = 0;
};

// Writes the progress text to standard output.
class StdoutProgress : public ProgressSink {
 public:
  void Write(std::string_view text) override;
  void EndLine() override;
  // True when something was written since the last line break.
  bool LineOpen() const { return lineOpen_; }

 private:
  bool lineOpen_ = false;
};

// Collects the progress text; line breaks become '\n'.
class TextProgress : public ProgressSink {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  void EndLine() override { text_.push_back('\n'); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The sink `ExtractArchive` writes to: standard output unless the program
// has set another (the installer's progress window does while it is open).
ProgressSink& CurrentProgress();
void SetCurrentProgress(ProgressSink* sink);  // null restores standard output

class ScopedProgress {
 public:
  explicit ScopedProgress(ProgressSink& sink) { SetCurrentProgress(&sink); }
  ~ScopedProgress() { SetCurrentProgress(nullptr); }
  ScopedProgress(const ScopedProgress&) = delete;
  ScopedProgress& operator=(const ScopedProgress&) = delete;
};

struct ExtractOptions {
  // Also create, inside the target only, the directories that entry names
  // need. Without it no directories are made except for directory entries.
  bool makeDirs = false;
};

enum class ExtractStatus {
  kFinished,      // the archive was walked until its end record or until it could go no further
  kNoArchive,     // the archive could not be opened; nothing was shown
  kCreateFailed,  // an output file could not be created; extraction stopped there
};

// Extracts every entry of the archive into the target directory (a path
// ending in a separator, DOS "C:\VESTRA\" or host "/srv/vestra/"), writing
// the progress text to `progress`.
ExtractStatus Extract(std::string_view archiveName, std::string_view targetDir,
                      ProgressSink& progress, const ExtractOptions& options = {});

// The installer's entry point: extracts into the target directory (with a
// trailing backslash), writing to the current progress sink. When an output
// file cannot be created the program ends at once with exit code 0.
void ExtractArchive(std::string_view archiveName, std::string_view targetDir);

}  // namespace installer
