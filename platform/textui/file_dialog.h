// The standard file-open dialog: a name input line with its history list, the
// directory's files (passed through the caller's file test) and
// subdirectories, OK and Cancel. Its data is the chosen file's full path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/textui/controls.h"
#include "platform/textui/views.h"

namespace platform::textui {

struct DirEntry {
  std::string name;
  bool directory = false;
};

// Lists a host directory: files and subdirectories, without "." and "..".
using DirectoryLister = std::function<bool(const std::string& dir, std::vector<DirEntry>& out)>;
bool ListHostDirectory(const std::string& dir, std::vector<DirEntry>& out);

// Case-insensitive match with * and ? as DOS does for "*.*" style wildcards:
// "*.*" matches every name, also one without a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name);

class FileDialog : public Dialog {
 public:
  struct Options {
    std::string wildcard = "*.*";
    std::string title = "Open a File";
    std::string inputLabel = "~N~ame";
    int historyId = 0;
    std::string directory;  // empty: the current directory
    int maxName = 255;      // longest name the name line takes
    // Called with the full path of each file about to be listed; no test lists every file.
    std::function<bool(const std::string& path)> fileTest;
    DirectoryLister lister = ListHostDirectory;
    // Turns a typed name into a host path (a drive map for DOS paths); none
    // takes names as host paths.
    std::function<std::string(const std::string& typed)> toHostPath;
  };
  explicit FileDialog(Options options);

  void HandleEvent(Event& ev) override;
  bool Valid(uint16_t command) override;
  // The record holds one string: the name shown at start (a path selects
  // its directory) and, after OK, the chosen file's full path.
  void GetData(DataRecord& rec) const override;
  void SetData(const DataRecord& rec) override;

  const std::string& Directory() const { return dir_; }
  const std::string& Wildcard() const { return wildcard_; }
  std::vector<std::string> ListedNames() const { return names_.items; }
  InputLine* NameLine() const { return name_; }
  ListBox* FileList() const { return list_; }
  void ReadDirectory();
  // The full path for what the name line holds.
  std::string ExpandedName() const;

 private:
  // Interprets the name line: a directory is entered, a wildcard applied;
  // true when it names a file.
  bool Accept();
  Options opt_;
  std::string dir_, wildcard_;
  InputLine* name_ = nullptr;
  ListBox* list_ = nullptr;
  StaticText* info_ = nullptr;
  StringList names_;
  std::vector<bool> isDir_;
};

// Runs the dialog; on OK fileName receives the full path and cmOK is
// returned, otherwise fileName is unchanged.
uint16_t RunFileDialog(Application& app, FileDialog::Options options, std::string& fileName);

}  // namespace platform::textui
