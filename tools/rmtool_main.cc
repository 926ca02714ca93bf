// rmtool: looks after the record manager's tables for the people who keep a
// practice's data. `info` shows the header figures of every section,
// `check` tests a table's structure, `dump` lists its records or a key's
// entries, `copy` makes a compacted copy, `rebuild` makes a damaged table
// anew from its data file. The table is read directly from its files, so a
// table left damaged can still be inspected and copied. `check` and
// `rebuild` also take a data directory: its patient tables are then held to
// their layouts and rebuilt with their own keys.
//
// Exit codes: 0 success, 1 problems found, 2 bad use.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/audit_log.h"
#include "patientdb/file_access.h"
#include "patientdb/integrity.h"
#include "patientdb/tables.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "recordmgr/tablecheck.h"
#include "tools/rmtool_undo.h"
#include "util/console.h"
#include "util/program_info.h"
#include "util/terminal_text.h"

namespace {

using namespace recordmgr;

// Nonzero codes cover more than damaged tables: a table in use, a missing one or a record manager
// that will not start also end with 1. Code 2 is for wrong arguments, some of which show only once
// the table has been read, such as a key beyond the record length.
constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

// Usage() cuts this text at its first newline and prints that part as the error line, so the first
// line must stay a complete usage line. The commands listed here are dispatched by name in
// RunCommand; a new one needs a branch there as well.
const char kUsage[] =
    "usage: rmtool COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands for the tables of the record manager (NAME is the table name\n"
    "without extension, as a DOS path such as C:\\DATA\\CHART__2 or a host path):\n"
    "  info NAME            header figures of the data file and of every key\n"
    "  check NAME           test the table's structure; one line per problem\n"
    "  check DIR            the same for a data directory's patient tables, and\n"
    "                       hold their records and keys to the tables' layouts\n"
    "  dump NAME [--key K]  list the live records, or the entries of key K in key order\n"
    "  copy SOURCE TARGET   write a compacted copy of SOURCE as the new table TARGET\n"
    "  rebuild NAME --key OFFSET[:LENGTH[:dup]] ...\n"
    "                       make the table anew from its data file\n"
    "  rebuild DIR [--all] [TABLE ...]\n"
    "                       make a data directory's damaged patient tables (or\n"
    "                       all of them, or those named) anew with their own keys\n"
    "  log DIR [--since DATE]\n"
    "                       show the data directory's run log QELAUDIT.LOG\n"
    "  undo-list DIR        the undo data that imports keep in a data directory\n"
    "\n"
    "Each command explains itself with --help; --version shows the version.\n"
    "Exit codes: 0 success, 1 problems found, 2 bad use.\n";

const char kInfoHelp[] =
    "usage: rmtool info NAME\n"
    "\n"
    "Shows the figures of the table's headers: for the data file the record\n"
    "length, key count, allocated and free records, the changes-in-progress\n"
    "flag and the free record chain; for the index file the frame size and\n"
    "frames; for every key its length, duplicates, page size, root, entry\n"
    "count, pages and free page chain; the size of the dialog file.\n"
    "Exit 0 when the figures could be read without problems, 1 otherwise.\n";

const char kCheckHelp[] =
    "usage: rmtool check NAME | DIR\n"
    "\n"
    "Tests the data header and the free record chain, the index headers and\n"
    "every key: the order of its entries, the fill of its pages (31 to 62\n"
    "entries, the root fewer), equal depth of all leaves, the entry count,\n"
    "the free page chain, and that every entry names a live record (a page\n"
    "reached twice, as in a loop, is named); the dialog file (fresh, a station\n"
    "area, or a journal to replay; anything else is damaged); files of the\n"
    "table that are symbolic links; and a save file (NAME.SAV) beside the\n"
    "table: a rebuild that did not finish, a stale one whose records the\n"
    "table holds, or one with records the table lacks.\n"
    "Prints \"NAME: clean\" and exits 0 when nothing is wrong; otherwise one\n"
    "line per problem and exit 1. A table with problems needs a rebuild.\n"
    "A table file that other users can read or write is named in a warning\n"
    "line with the command that closes it; it is no problem of the table.\n"
    "A name that does not exist, or a table that another program or station\n"
    "holds open, is said so (exit 1); nothing is ever changed.\n"
    "\n"
    "Given a data directory, checks its nine patient tables so, and also\n"
    "their record lengths and key descriptors against the tables' layouts,\n"
    "the checksum of every live record, and that every key holds exactly\n"
    "the entries its key builder makes of the records. Problems start with\n"
    "the table's name; \"DIR: clean\" when there are none.\n";

const char kDumpHelp[] =
    "usage: rmtool dump NAME [--key K]\n"
    "\n"
    "Without --key: every live record as \"record N: \" and its bytes in hex.\n"
    "With --key K: the entries of key K in key order, one a line: position,\n"
    "record number, text length, the text in hex and the text itself (bytes\n"
    "below 20h or from 7Fh, the quote and the backslash as \\xNN).\n"
    "Exit 1 when problems were met while reading.\n";

const char kCopyHelp[] =
    "usage: rmtool copy SOURCE TARGET\n"
    "\n"
    "Writes a compacted copy, as made before a table is handed on: a new\n"
    "table TARGET (any old TARGET files are replaced) with SOURCE's record\n"
    "length and keys; every live record is inserted in record-number order\n"
    "(so erased records leave no gaps) and every key entry of the source is\n"
    "inserted for the record's new number. Entries that name no live record\n"
    "are left out and reported. Exit 0 on success, 1 on problems.\n";

// The first line alone is shown on bad use, so that message gives the NAME form; the DIR form on
// the second line is seen only with --help.
const char kRebuildHelp[] =
    "usage: rmtool rebuild NAME --key OFFSET[:LENGTH[:dup|:unique]] ...\n"
    "       rmtool rebuild DIR [--all] [TABLE ...]\n"
    "\n"
    "Makes the table anew from its data file, for a table whose keys are\n"
    "bytes of the record: one --key per key, in key order, giving the offset\n"
    "of the key's bytes in the record, their number (the key length, 1 to\n"
    "42) and whether equal keys are allowed. Length and duplicates may be\n"
    "left out while the old index file can still be read; they are then\n"
    "taken from it (a key missing there is unique). The data file is kept\n"
    "as NAME.SAV, bound to the table by NAME.RBD, and the new table stays\n"
    "marked as changing (refused by every program) until its keys are built\n"
    "and checked; a rebuild that stopped is finished by running it again.\n"
    "The files made anew keep the owner, group and mode of the old data file\n"
    "as far as the user may give them. Erased records are left out\n"
    "and the others renumbered; a record whose key would repeat a unique\n"
    "key is dropped and written to NAME.MSG. Exit 0 when the rebuilt table\n"
    "checks clean, 1 otherwise.\n"
    "\n"
    "A save file already beside the table is taken as the source only when\n"
    "NAME.RBD binds it to the table and it is a data file of the table's\n"
    "layout. One that nothing binds is moved aside as NAME.S01 when the table\n"
    "holds every live record of it; otherwise the rebuild names both record\n"
    "counts and changes nothing. A table whose file is a symbolic link is not\n"
    "rebuilt: the link is never replaced.\n"
    "Before it starts, the rebuild makes sure the disk has room for the new\n"
    "table; otherwise it says how much is needed and changes nothing. A\n"
    "table in use by another program or station is left as it is.\n"
    "\n"
    "Given a data directory, rebuilds those of its patient tables (all nine,\n"
    "or the TABLEs named, such as Chart__2) that \"check DIR\" finds wrong, and\n"
    "names those it left alone; --all rebuilds them even when they check\n"
    "clean. Each is made with the keys of the table's own key builder, then\n"
    "checked as \"check DIR\" does. The tables are rebuilt side by side, each\n"
    "in a process of its own, when the disk has room for all of them at once\n"
    "(one at a time otherwise); what each says is shown in the order of the\n"
    "tables.\n";

// Whatever a table holds reaches the terminal escaped.
void Print(const std::string& s) {
  util::WriteShownUtf8(stdout, s);
}

// Files others can read are said beside the check, not as its problems: a
// rebuild keeps a table's mode, so it would never make them go away.
void PrintAccessWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) Print("warning: " + w + "\n");
}

// Record or page numbers in chain order: {5, 2} gives "5 -> 2 -> end". The closing "end" is added
// here and is no element of the list; an empty list gives the single word "empty".
std::string Chain(const std::vector<int32_t>& chain) {
  if (chain.empty()) return "empty";
  std::string out;
  for (int32_t n : chain) out += std::to_string(n) + " -> ";
  return out + "end";
}

// Looks at the arguments in whatever place they stand, so "copy A B --help" explains the command
// and copies nothing.
bool WantsHelp(const std::vector<std::string_view>& args) {
  for (std::string_view a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// One line on standard error: the command's usage line and where the rest
// of its help is.
int Usage(const char* text) {
  const std::string_view help(text);
  // Cuts before the newline, since the format string below adds its own. A text without a newline
  // would be taken whole, because find then returns npos.
  std::string line(help.substr(0, help.find('\n')));
  std::fprintf(stderr, "%s (see rmtool --help)\n", line.c_str());
  return kExitUsage;
}

// Prints and gives the exit code in one step, so that a command can end with it: an empty list
// prints nothing and yields 0.
int PrintProblems(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) Print("problem: " + p + "\n");
  return problems.empty() ? kExitOk : kExitProblems;
}

// Shows what the reader could gather even when problems were found along the way. Open can succeed
// and still leave lines in `problems`, so the two are judged separately at the end.
int Info(std::string_view name) {
  std::vector<std::string> problems;
  TableReader reader;
  bool readable = reader.Open(name, problems);
  // The summary belongs to `reader`, so the reference is good only as long as the reader lives.
  const TableSummary& s = reader.summary();
  char line[512];
  Print("table " + std::string(name) + "\n");
  if (readable) {
    const DataHeader& h = s.header;
    std::snprintf(line, sizeof line,
                  "data file %s: %lld bytes\n"
                  "  record length      %d\n"
                  "  key count          %d\n"
                  "  allocated          %d\n"
                  "  free count         %d\n"
                  "  free head          %d\n"
                  "  live records       %d\n"
                  "  changes in progress (byte 20) %d\n",
                  s.dataPath.c_str(), static_cast<long long>(s.dataSize), h.recordLength,
                  s.keyCount, h.allocated, h.freeCount, h.freeHead, s.LiveRecords(), h.changes);
    Print(line);
    Print("  free record chain  " + Chain(s.freeChain) + "\n");
    // A table without keys, or one whose index size is negative, gets no index section. The same
    // convention serves the dialog file below, where a negative size is shown as "not present".
    if (s.keyCount > 0 && s.indexSize >= 0) {
      std::snprintf(line, sizeof line,
                    "index file %s: %lld bytes, frame size %d, %d frame(s) after frame 0\n",
                    s.indexPath.c_str(), static_cast<long long>(s.indexSize), s.frameSize,
                    s.frameCount);
      Print(line);
      for (size_t k = 0; k < s.keys.size(); ++k) {
        const KeySummary& ks = s.keys[k];
        const KeyHeader& kh = ks.header;
        std::snprintf(line, sizeof line,
                      "  key %zu: key length %d, %s, page size %d, base offset %d, root %d, entry "
                      "count %d, allocated %d, depth %d, pages in tree %d, free count %d, free "
                      "head %d\n",
                      k + 1, ks.keyLength, ks.duplicates ? "duplicates" : "unique", kh.pageSize,
                      ks.baseOffset, kh.root, kh.entryCount, kh.allocated, ks.depth, ks.pagesInTree,
                      kh.freeCount, kh.freeHead);
        Print(line);
        Print("    free page chain  " + Chain(ks.freeChain) + "\n");
      }
    }
    if (s.dialogSize >= 0) {
      std::snprintf(line, sizeof line, "dialog file %s: %lld bytes\n", s.dialogPath.c_str(),
                    static_cast<long long>(s.dialogSize));
      Print(line);
    } else {
      Print("dialog file " + s.dialogPath + ": not present\n");
    }
  }
  // PrintProblems stands left of && on purpose: with the operands swapped, an unreadable table
  // would short-circuit the test and its problems would never be printed.
  return PrintProblems(problems) == kExitOk && readable ? kExitOk : kExitProblems;
}

// Without the extension of the last part of the path.
std::string BaseName(std::string_view name) {
  // Everything from the first ';' on is dropped before the extension is looked for.
  // "C:\DATA\CHART__2.DAT" becomes "C:\DATA\CHART__2", so a user may name the table by one of its
  // files.
  std::string base(name.substr(0, name.find(';')));
  size_t sep = base.find_last_of("\\/");
  size_t dot = base.find_last_of('.');
  // A dot counts only after the last separator. In "data.old/chart" the dot stands at 4 and the
  // separator at 8, so the name is kept whole; without the comparison it would shrink to "data".
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) base.resize(dot);
  return base;
}

// The directory part of a name ("." when it has none).
std::string DirectoryOf(std::string_view name) {
  // The separator stays on the result: "C:\DATA\CHART" gives "C:\DATA\" and "C:CHART" gives "C:".
  // The colon is searched for too, so that a drive without a directory is not taken for the
  // current directory.
  size_t sep = name.find_last_of("\\/:");
  if (sep == std::string_view::npos) return ".";
  return std::string(name.substr(0, sep + 1));
}

// The DOS error of opening the table's data file for reading as the tool
// does (0 when it opens): 32 and 33 mean another program or station holds it.
uint16_t DataFileOpenError(std::string_view name) {
  namespace dos = platform::dos;
  // Only the error is wanted, so the handle is closed at once and the table is not held. The
  // answer is that of this moment; the callers ask again before they rebuild.
  dos::Result r = dos::Open(BaseName(name) + ".DAT", dos::kAccessRead);
  if (r.ok()) dos::Close(static_cast<dos::Handle>(r.value));
  return r.error;
}

// One line for a table or path that is not there, or a table held open
// elsewhere; empty when neither. These change nothing and need no rebuild.
std::string NotThereOrInUse(std::string_view name) {
  const std::string base = BaseName(name);
  const uint16_t error = DataFileOpenError(name);
  // In use is tested before the missing file, and needs no look at the directory: a sharing error
  // means that the file is there.
  if (IsInUseError(error))
    return base +
           " is in use by another program or station: try again when it is done; "
           "nothing was changed";
  if (error == platform::dos::kErrFileNotFound || error == platform::dos::kErrPathNotFound) {
    // Empty is returned although the data file is missing, because the records may stand in the
    // save file. `check` can then report the unfinished rebuild, and `rebuild` can go on from it.
    if (platform::dos::FileExists(base + ".SAV")) return "";  // a rebuild that stopped
    const std::string dir = DirectoryOf(name);
    // The directory is tested first so that the message names the part that is really missing;
    // with a mistyped directory, a missing data file would be only the consequence.
    if (!platform::dos::DirectoryExists(dir)) return "the directory " + dir + " does not exist";
    return std::string(name) + " does not exist (no data file " + base + ".DAT)";
  }
  // Other errors of opening, such as refused access, also end here with an empty string. The
  // caller goes on and meets the error in its own work.
  return "";
}

// Nothing is tested for a table that is missing or in use: a half-seen table would look damaged
// and send the user to a rebuild it does not need. The access warnings come before the verdict and
// do not count in it.
int Check(std::string_view name) {
  if (std::string why = NotThereOrInUse(name); !why.empty()) {
    std::fprintf(stderr, "rmtool check: %s\n", why.c_str());
    return kExitProblems;
  }
  std::vector<std::string> problems;
  PrintAccessWarnings(patientdb::TableOpenToOthersWarnings(name));
  if (CheckTable(name, problems)) {
    Print(std::string(name) + ": clean\n");
    return kExitOk;
  }
  PrintProblems(problems);
  Print(std::string(name) + ": " + std::to_string(problems.size()) + " problem(s)\n");
  return kExitProblems;
}

// `key` 0 means the records of the data file; 1 and up picks a key. DumpCommand starts with 0 and
// its parser refuses a typed 0, so the two meanings cannot mix.
int Dump(std::string_view name, int key) {
  std::vector<std::string> problems;
  TableReader reader;
  if (!reader.Open(name, problems)) {
    PrintProblems(problems);
    return kExitProblems;
  }
  const TableSummary& s = reader.summary();
  if (key == 0) {
    std::vector<uint8_t> record;
    for (int32_t n = 1; n <= s.LastRecord(); ++n) {
      // Record numbers start at 1 and erased records are passed over, so the printed numbers can
      // have gaps. They are the table's own numbers, the same ones the key entries show.
      if (!reader.IsLive(n)) continue;
      if (!reader.ReadRecord(n, record)) {
        problems.push_back("record " + std::to_string(n) + " cannot be read");
        // The listing ends at the first record that cannot be read. What was printed before it
        // stands, and the problem line turns the exit code to 1.
        break;
      }
      Print("record " + std::to_string(n) + ": " + HexOf(record.data(), record.size()) + "\n");
    }
    return PrintProblems(problems);
  }
  // ParseKeyNumber knows only the general range 1 to 10; how many keys this table has is known
  // only now, after it was opened.
  if (key < 1 || key > static_cast<int>(s.keys.size())) {
    std::fprintf(stderr, "rmtool dump: the table has no key %d (it has %zu)\n", key, s.keys.size());
    return kExitUsage;
  }
  std::vector<KeyEntry> entries;
  std::vector<std::string> keyProblems;
  reader.ReadKey(key, entries, keyProblems);
  Print("key " + std::to_string(key) + " entries in key order (" + std::to_string(entries.size()) +
        "): position, record number, text length, text as hex, text\n");
  char line[256];
  for (size_t i = 0; i < entries.size(); ++i) {
    const KeyEntry& e = entries[i];
    // An empty text is shown as "-" so that the hex column is never blank and the columns after it
    // keep their place.
    std::string hex = e.text.empty()
                          ? "-"
                          : HexOf(reinterpret_cast<const uint8_t*>(e.text.data()), e.text.size());
    // The buffer has room to spare: a key text of 42 bytes makes 84 hex digits, and with the
    // numbers and spaces the line stays not far above 100 characters. The text itself is appended
    // as a string outside the buffer, since each byte may grow to four characters as \xNN.
    std::snprintf(line, sizeof line, "%6zu %8d %3zu  %s  \"", i + 1, e.recNo, e.text.size(),
                  hex.c_str());
    Print(line + PrintableKey(e.text) + "\"\n");
  }
  return PrintProblems(problems);
}

int Copy(std::string_view source, std::string_view target) {
  // CopyTable works through the record manager, unlike `info`, `check` and `dump`, which use only
  // the reader. It must therefore run between this start and the stop below.
  StartRecordManager(kSingleUser, 0, 0);
  if (!rmOk) {
    std::fprintf(stderr, "rmtool copy: the record manager did not start (%d)\n", rmError);
    return kExitProblems;
  }
  std::vector<std::string> problems;
  bool ok = CopyTable(source, target, problems);
  PrintProblems(problems);
  if (ok) Print(std::string(target) + ": copy of " + std::string(source) + " written\n");
  StopRecordManager();
  // The exit code follows CopyTable's own result, not the number of lines it put in `problems`.
  return ok ? kExitOk : kExitProblems;
}

// One --key argument, completed in two steps: ParseKeyOption sets what the user typed, and
// CompleteKeys replaces the marks 0 and -1 from the old index. After that the length is at least 1
// and duplicates is 0 or 1, which Rebuild relies on when it packs them into bytes.
struct KeyOption {
  int32_t offset = 0;
  int length = 0;       // 0: from the old index
  int duplicates = -1;  // -1: from the old index
};

// "10:8:dup" gives offset 10, length 8 and duplicates 1; "10" sets the offset alone. "10:" is
// refused, because its empty second part is no number. On false the option may be partly filled
// and must not be used.
bool ParseKeyOption(std::string_view text, KeyOption& option) {
  std::vector<std::string> parts;
  std::string t(text);
  size_t start = 0;
  while (true) {
    size_t colon = t.find(':', start);
    // The part is stored before the end is tested, so the text after the last colon is kept and
    // `parts` holds at least one element, even for an empty argument. That is why parts[0] may be
    // read below without a test.
    parts.push_back(
        t.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) return false;
  // The whole text must be a number: for "8x" strtol stops at the x and the text is refused. The
  // empty text needs a test of its own, since its end pointer also stands on the terminating zero.
  // A number too large for long comes back as the largest long and fails the upper limit.
  auto number = [](const std::string& s, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0' && out >= low && out <= high;
  };
  long v = 0;
  if (!number(parts[0], 0, 65535, v)) return false;
  option.offset = static_cast<int32_t>(v);
  if (parts.size() > 1) {
    if (!number(parts[1], 1, kMaxKeyLength, v)) return false;
    option.length = static_cast<int>(v);
  }
  if (parts.size() > 2) {
    if (parts[2] == "dup")
      option.duplicates = 1;
    else if (parts[2] == "unique")
      option.duplicates = 0;
    else
      return false;
  }
  return true;
}

// The record length from the data header, or from the save file of a
// rebuild that stopped after the data file was moved there.
int32_t RecordLengthOf(std::string_view name, const TableSummary* summary) {
  // The header of a data file shorter than a header holds nothing usable, so the save file is
  // asked instead.
  if (summary && summary->dataSize >= DataHeader::kEncodedLength)
    return summary->header.recordLength;
  namespace dos = platform::dos;
  dos::Result r = dos::Open(BaseName(name) + ".SAV", dos::kAccessRead);
  if (!r.ok()) return 0;
  auto h = static_cast<dos::Handle>(r.value);
  uint8_t bytes[DataHeader::kEncodedLength];
  dos::Result got = dos::Read(h, bytes, sizeof bytes);
  dos::Close(h);
  // A read at the end of a short file succeeds with fewer bytes, so the count is compared as well
  // as the error; otherwise the header would be decoded from bytes never filled. The 0 returned
  // here and above is below the smallest record length, and Rebuild turns it into a message.
  if (!got.ok() || got.value != static_cast<int64_t>(sizeof bytes)) return 0;
  DataHeader header;
  header.DecodeFrom(bytes);
  return header.recordLength;
}

// Key lengths and duplicates missing from the command come from the old
// index, read before the rebuild replaces it.
bool CompleteKeys(std::string_view name, std::vector<KeyOption>& options, int32_t& recordLength) {
  // These problems are not shown: the table is about to be rebuilt because it is damaged, and what
  // matters here is only which key headers can still be read.
  std::vector<std::string> problems;
  TableReader reader;
  bool readable = reader.Open(name, problems);
  // Points into `reader` and is null when the table could not be opened; it may be used only
  // inside this function.
  const TableSummary* summary = readable ? &reader.summary() : nullptr;
  for (size_t k = 0; k < options.size(); ++k) {
    // Old keys are matched by position: the second --key takes its missing figures from the second
    // key of the old index. A length of 0 there counts as not readable.
    const KeySummary* old = summary && k < summary->keys.size() && summary->keys[k].keyLength > 0
                                ? &summary->keys[k]
                                : nullptr;
    // Only a missing length stops the rebuild, since nothing can stand in for it. A length the
    // user typed wins over the old index without being compared to it.
    if (options[k].length == 0) {
      if (!old) {
        std::fprintf(stderr,
                     "rmtool rebuild: the old index does not give the length of key %zu; "
                     "give it as OFFSET:LENGTH\n",
                     k + 1);
        return false;
      }
      options[k].length = old->keyLength;
    }
    // When the old index cannot tell, the key becomes unique. That is the stricter choice: records
    // that repeat the key are then dropped, so for a lost index with equal keys the user must
    // write ":dup".
    if (options[k].duplicates < 0) options[k].duplicates = old && old->duplicates ? 1 : 0;
  }
  recordLength = RecordLengthOf(name, summary);
  return true;
}

// ---- Rebuild -----------------------------------------------------------------

std::string Kilobytes(int64_t bytes) {
  // Rounds up, so that a size is never shown smaller than it is: 1 byte gives 1 KB and 2049 bytes
  // give (2049 + 1023) / 1024 = 3 KB.
  return std::to_string((bytes + 1023) / 1024) + " KB";
}

// What stops a rebuild before it starts: the table in use elsewhere, or too
// little room on the disk for the new table beside the save file. Empty
// when it may go on.
std::string RefusalBeforeRebuild(const std::string& name, int32_t recordLength, uint16_t keyCount,
                                 const KeyDefs& defs) {
  // Asked again here, although the callers have tested it before: reading the old table may take a
  // while, and another program may have opened it since.
  if (IsInUseError(DataFileOpenError(name)))
    return name +
           " is in use by another program or station: rebuild it when it is done; "
           "nothing was changed";
  const int64_t source = RebuildSourceBytes(name);
  const int64_t free = RebuildFreeBytes(name);
  const int64_t need = RebuildRoomNeeded(source, recordLength, recordLength, keyCount, defs);
  // A negative figure means that the size or the free space could not be found out. The rebuild is
  // then not refused for lack of room, since there is nothing to compare.
  if (source >= 0 && free >= 0 && free < need)
    return name + ": not enough room on the disk: the new table needs up to " + Kilobytes(need) +
           " beside the save file (" + Kilobytes(source) + "), " + Kilobytes(free) +
           " are free; nothing was changed. Free at least " + Kilobytes(need - free) +
           " and run the rebuild again";
  return "";
}

// An unbound save file beside the table, before a rebuild: one whose every
// live record the sound table holds is stale and moved aside (the rebuild
// goes on); one that holds records the table lacks may be the only copy of
// them, and stops the rebuild with nothing changed. True when the rebuild
// may go on.
bool SettleSaveFile(const std::string& name) {
  const std::string path = BaseName(name) + ".SAV";
  // Both tests must fail before the table counts as having no save file. A link under that name
  // goes on to ExamineSaveFile and is refused below, so the rebuild does not work through it.
  if (!platform::dos::FileExists(path) && !platform::dos::IsLink(path)) return true;
  SaveFileReport save = ExamineSaveFile(name, TableStructureIsSound(name));
  if (save.kind == SaveFileReport::kStale) {
    const std::string aside = MoveSaveFileAside(save.path);
    // An empty name means that the move failed. The rebuild must then stop, because the save file
    // still stands under the name where the rebuild keeps its own data file.
    if (!aside.empty()) {
      Print(name + ": the stale save file " + save.path + " (" + std::to_string(save.saveRecords) +
            " records, every one of them in the table) was moved aside as " + aside + "\n");
      return true;
    }
    std::fprintf(stderr, "rmtool rebuild: %s: the stale save file %s could not be moved aside\n",
                 name.c_str(), save.path.c_str());
    return false;
  }
  if (save.kind == SaveFileReport::kForeign) {
    // The three counts let the user judge which file is the real one. With 500 records in the save
    // file, 480 of them missing and 20 in the table, the table is likely the wrong file; the
    // program cannot decide that, so it stops.
    std::fprintf(stderr,
                 "rmtool rebuild: %s: the save file %s was not left by an unfinished rebuild of "
                 "this table: it holds %d live records, %d of them not in the table, which holds "
                 "%d; nothing was changed. If the save file holds the practice's data, move the "
                 "table's files aside, rename it to %s.DAT and run the rebuild again; otherwise "
                 "move it out of the directory\n",
                 name.c_str(), save.path.c_str(), save.saveRecords, save.missing, save.tableRecords,
                 BaseName(name).c_str());
    return false;
  }
  if (save.kind == SaveFileReport::kLink) {
    std::fprintf(stderr, "rmtool rebuild: %s: %s\n", name.c_str(), SaveFileProblem(save).c_str());
    return false;
  }
  // Other kinds are let through. The rebuild has failure codes of its own for a save file it
  // cannot use, and RebuildFailureText puts them in words.
  return true;
}

// A failed rebuild in words.
std::string RebuildFailureText(const std::string& name, int16_t code, int16_t dosError) {
  const std::string base = BaseName(name);
  // The record manager's codes are tested before the DOS error, because they tell more about where
  // the data now is. The DOS error is asked only when none of them fits, and a failure that
  // neither explains is left with its number alone.
  std::string text = name + ": the rebuild failed (" + std::to_string(code) + ")";
  if (code == kNoDataOrSaveFile) return text + ": no data file and no save file";
  if (code == kFileIsLink)
    return text + ": " + LinkedTableFile(name) +
           " is a symbolic link; a rebuild never replaces one. Put the file itself in its place "
           "and run the rebuild again; nothing was changed";
  if (code == kSaveFileUnbound)
    return text + ": " + base +
           ".SAV was not left by an unfinished rebuild of this table; "
           "nothing was changed. Run rmtool check on the table";
  if (code == kTableDamaged)
    return text + ": the new table did not check clean; the data is still in " + base +
           ".SAV, and the table stays refused until a rebuild finishes";
  if (code == kSaveFileNotOfTable)
    return text + ": " + base +
           ".SAV is no save file of this table (too short, another record length, no whole "
           "number of records, or a link); nothing was changed. Move it out of the directory "
           "(keep it while it may hold data) and run the rebuild again";
  if (code == kShortWrite)
    return text + ": the disk is full; the data is in " + base + ".SAV or " + base +
           ".DAT: free room and run the rebuild again";
  if (code == kShortRead)
    return text + ": a file of the table ended before what it was to hold; the data is in " + base +
           ".SAV or " + base + ".DAT: keep both, and run rmtool check on the table";
  if (IsInUseError(static_cast<uint16_t>(dosError)))
    return text + ": the table is in use by another program or station; try again when it is done";
  if (dosError == platform::dos::kErrAccessDenied || dosError == platform::dos::kErrWriteProtect)
    return text + ": the files of the table cannot be written (permissions)";
  if (dosError != 0)
    return text + ": " + std::string(platform::dos::DosErrorText(static_cast<uint16_t>(dosError)));
  return text;
}

// After a rebuild that kept the data file aside: the note that names it,
// and whether it holds records the rebuilt table does not.
bool ReportKeptAside(const std::string& name, const std::string& kept) {
  const std::vector<std::string> aside = LiveRecordsOfFile(kept);
  // Counts in one direction only: records of the file kept aside that the new data file lacks.
  // Records that only the new table has are no loss and are not mentioned.
  const int32_t missing = RecordsLacking(aside, LiveRecordsOfFile(BaseName(name) + ".DAT"));
  std::string line = name + ": the save file " + BaseName(name) +
                     ".SAV was taken as the source; the data file beside it is kept as " + kept +
                     " (" + std::to_string(aside.size()) + " records)";
  if (missing == 0) {
    Print(line + ", all of them in the rebuilt table: a rebuild that stopped was finished, and " +
          kept + " may be deleted\n");
    return false;
  }
  Print(line + "; " + std::to_string(missing) +
        " of them are not in the rebuilt table. If that file holds the newer data, make it the "
        "data file again (rename " +
        kept + " to " + BaseName(name) + ".DAT) and run the rebuild again\n");
  // True makes RunRebuild report the run as not clean even though the new table passed its check,
  // so that a script does not pass over records that may be lost.
  return true;
}

// The size and DOS date and time of a file, or -1 when it cannot be opened.
// The rebuild makes its log only when it drops a record, so a log that was
// there before (an older rebuild's, or a file planted there) tells nothing
// about this rebuild unless it changed.
int64_t FileStamp(const std::string& path) {
  namespace dos = platform::dos;
  // Opened with nothing denied to others, so that taking the stamp does not get in the way of a
  // program reading the log.
  const dos::Result opened = dos::Open(path, dos::kAccessRead | dos::kShareDenyNone);
  if (!opened.ok()) return -1;
  const auto h = static_cast<dos::Handle>(opened.value);
  const dos::Result size = dos::Seek(h, 0, dos::kSeekEnd);
  const dos::Result when = dos::GetFileDateTime(h);
  dos::Close(h);
  // The size stands above bit 32 and the two values of the file's date and time below it, so a
  // change in either gives another number. The result is meant to be compared for equality; which
  // of two stamps is larger says nothing about their age.
  return (size.ok() ? size.value : 0) << 32 | (when.ok() ? when.value2 << 16 | when.value : 0);
}

// Runs one rebuild that was allowed to start and reports it; true when the
// table came out clean and nothing needs the user's eye.
bool RunRebuild(const std::string& name, const std::function<void()>& rebuild,
                const std::function<std::vector<std::string>()>& check) {
  // The steps depend on their order: the log is stamped before the rebuild so that a change can be
  // seen, the result is looked at before the check, and the note on a kept data file comes last,
  // as it compares against the finished table.
  const std::string log = BaseName(name) + ".MSG";
  if (const std::string why =
          patientdb::AuditRequired() ? patientdb::TableAuditProblem(name) : std::string();
      !why.empty()) {
    std::fprintf(stderr, "rmtool rebuild: %s; nothing was changed (VESTRA_AUDIT=required)\n",
                 why.c_str());
    return false;
  }
  const int64_t logBefore = FileStamp(log);
  rebuild();
  // Only a warning: the table is already rebuilt at this point, and the exit code goes on to tell
  // the state of the table.
  if (const std::string why = patientdb::AuditTrouble(); !why.empty())
    std::fprintf(stderr, "rmtool rebuild: warning: %s\n", why.c_str());
  // The callback returns nothing; its result arrives in the globals rmOk, rmError and rmDosError.
  // On failure neither the check nor the log is reached, so the user sees the cause and not the
  // problems that follow from it.
  if (!rmOk) {
    std::fprintf(stderr, "rmtool rebuild: %s\n",
                 RebuildFailureText(name, rmError, rmDosError).c_str());
    return false;
  }
  const std::string kept = KeptDataFile();
  const std::vector<std::string> problems = check();
  PrintProblems(problems);
  Print(name +
        (problems.empty() ? ": rebuilt, clean\n" : ": rebuilt, but the check found problems\n"));
  const int64_t logAfter = FileStamp(log);
  // -1 means there is no log now. An unchanged stamp means the log is from an earlier run; a log
  // that appears or changes during the rebuild tells of dropped records.
  if (logAfter != -1 && logAfter != logBefore)
    Print("records dropped for repeated unique keys: see " + log + "\n");
  const bool keptNewer = !kept.empty() && ReportKeptAside(name, kept);
  return problems.empty() && !keptNewer;
}

// The options are taken by value because CompleteKeys fills them in. Everything up to the room
// test only looks at the files; the first change can come from SettleSaveFile, so the refusals
// stand before it.
int Rebuild(std::string_view name, std::vector<KeyOption> options) {
  if (std::string why = NotThereOrInUse(name); !why.empty()) {
    std::fprintf(stderr, "rmtool rebuild: %s\n", why.c_str());
    return kExitProblems;
  }
  int32_t recordLength = 0;
  if (!CompleteKeys(name, options, recordLength)) return kExitUsage;
  if (recordLength < kMinRecordLength) {
    std::fprintf(stderr, "rmtool rebuild: %s: neither the data file nor a save file can be read\n",
                 std::string(name).c_str());
    return kExitProblems;
  }
  KeyDefs defs{};
  for (size_t k = 0; k < options.size(); ++k) {
    // The key may end exactly at the end of the record: with 100 bytes, 90:10 is allowed and 90:11
    // is refused. The key builder below copies these bytes without a test of its own and would
    // otherwise read past the record.
    if (options[k].offset + options[k].length > recordLength) {
      std::fprintf(stderr, "rmtool rebuild: key %zu lies beyond the record length %d\n", k + 1,
                   recordLength);
      return kExitUsage;
    }
    // Two bytes per key, the length and then the duplicates flag: "--key 0:4:unique --key
    // 10:8:dup" fills 4, 0, 8, 1, and the rest stays 0. RebuildCommand has limited the number of
    // keys to kMaxKeys, which keeps the index inside the array.
    defs[2 * k] = static_cast<uint8_t>(options[k].length);
    defs[2 * k + 1] = static_cast<uint8_t>(options[k].duplicates);
  }
  const std::string table(name);
  const auto keyCount = static_cast<uint16_t>(options.size());
  if (std::string why = RefusalBeforeRebuild(table, recordLength, keyCount, defs); !why.empty()) {
    std::fprintf(stderr, "rmtool rebuild: %s\n", why.c_str());
    return kExitProblems;
  }
  // A bound save file is the source of an unfinished rebuild and must stay where it is. Only an
  // unbound one is examined, and perhaps moved aside.
  if (BoundSaveFile(table).empty() && !SettleSaveFile(table)) return kExitProblems;
  StartRecordManager(kSingleUser, 0, 0);
  if (!rmOk) {
    std::fprintf(stderr, "rmtool rebuild: the record manager did not start (%d)\n", rmError);
    return kExitProblems;
  }
  // Both callbacks capture by reference. That holds because RunRebuild calls them before it
  // returns, while the options and definitions are still in place.
  const bool clean = RunRebuild(
      table,
      [&] {
        RebuildTable(name, recordLength, keyCount, defs,
                     [&options](const uint8_t* record, uint16_t keyNr) {
                       // The key number counts from 1, the vector from 0. The bytes are copied
                       // with their length, so a zero byte inside a key does not end it.
                       const KeyOption& k = options[keyNr - 1];
                       return std::string(reinterpret_cast<const char*>(record + k.offset),
                                          static_cast<size_t>(k.length));
                     });
        patientdb::AuditTableRun(name, "rebuild");
      },
      [&] {
        std::vector<std::string> problems;
        CheckTable(name, problems);
        return problems;
      });
  StopRecordManager();
  return clean ? kExitOk : kExitProblems;
}

// ---- Data directories --------------------------------------------------------

bool IsDataDirectory(std::string_view name) {
  // An existing directory is taken as a data directory whatever it holds. The empty name is
  // refused, which also keeps DirectoryPrefix from asking for the last character of an empty
  // string.
  return !name.empty() && platform::dos::DirectoryExists(name);
}

// The directory with the separator that table names are appended to.
std::string DirectoryPrefix(std::string_view dir) {
  std::string prefix(dir);
  const char last = prefix.back();
  // "C:\DATA" gets a backslash and "/srv/data" a slash. "C:" is left as it is, because "C:\" would
  // mean the root of the drive and not its current directory.
  if (last != '/' && last != '\\' && last != ':')
    prefix.push_back(platform::dos::IsDosPath(prefix) ? '\\' : '/');
  return prefix;
}

// Structure and layout problems of one patient table, each line once.
std::vector<std::string> PatientTableProblems(const std::string& prefix,
                                              const patientdb::PatientTableType& type) {
  std::vector<std::string> problems;
  // One reader for both checks: each walk of a large index costs as much
  // as the rest of the check.
  TableReader reader;
  reader.KeepEntries();
  CheckTable(prefix + std::string(type.name), problems, reader);
  std::vector<std::string> layoutProblems;
  // If the table could not be opened there are no records or keys to hold against the layout; the
  // problems from CheckTable then stand alone.
  if (reader.Opened()) patientdb::CheckOpenedPatientTable(reader, type, layoutProblems);
  for (std::string& line : layoutProblems)
    if (std::find(problems.begin(), problems.end(), line) == problems.end())
      problems.push_back(std::move(line));
  return problems;
}

// A table in use is counted apart: it adds no problem, but it keeps the directory from being
// called clean, so the exit code is 1 even with "0 problem(s)". A missing table is not skipped
// here as in Check; it goes through the table check like the others.
int CheckDirectory(std::string_view dir) {
  const std::string prefix = DirectoryPrefix(dir);
  size_t count = 0;
  size_t inUse = 0;  // not checked, and no problem of the table's
  for (const patientdb::PatientTableType& type : patientdb::PatientTableTypes()) {
    const std::string name = prefix + std::string(type.name);
    if (IsInUseError(DataFileOpenError(name))) {
      Print(name + " is in use by another program or station: check it when it is done\n");
      ++inUse;
      continue;
    }
    for (const std::string& line : PatientTableProblems(prefix, type)) {
      Print("problem: " + std::string(type.name) + ": " + line + "\n");
      ++count;
    }
  }
  PrintAccessWarnings(patientdb::OpenToOthersWarnings(prefix));
  // Findings in the undo data join the same total, so they alone are enough to make the directory
  // not clean.
  count += rmtool::CheckUndoData(prefix);
  if (count == 0 && inUse == 0) {
    Print(std::string(dir) + ": clean\n");
    return kExitOk;
  }
  std::string last = std::string(dir) + ": " + std::to_string(count) + " problem(s)";
  if (inUse > 0)
    last += "; " + std::to_string(inUse) + (inUse == 1 ? " table" : " tables") +
            " in use and not checked";
  Print(last + "\n");
  return kExitProblems;
}

// A file block reports a failed rebuild on the console, as for a program
// that waits for a key. The tool reports the same failure itself, with its
// cause in words, and must never wait: the console text is left out.
void LeftToTheTool(std::string_view, bool) {}

using PatientTypes = std::vector<const patientdb::PatientTableType*>;

// The patient tables named (all nine when none is); false for a name that
// is none of them.
bool NamedTables(const std::vector<std::string_view>& tableNames, PatientTypes& types) {
  for (std::string_view table : tableNames) {
    const patientdb::PatientTableType* type = patientdb::FindPatientTable(table);
    if (type == nullptr) {
      std::fprintf(stderr, "rmtool rebuild: \"%s\" is none of the patient tables\n",
                   std::string(table).c_str());
      return false;
    }
    // A table named twice is taken once. Otherwise two processes could rebuild the same files side
    // by side.
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  // Still empty after the loop means that no name was given, since a wrong name has already
  // returned. The pointers lead into patientdb's own table list and are not owned here.
  if (types.empty())
    for (const patientdb::PatientTableType& type : patientdb::PatientTableTypes())
      types.push_back(&type);
  return true;
}

// kLeftAlone is a good result: RebuildDirectory names the table but does not let it change the
// exit code.
enum class TableOutcome { kClean, kLeftAlone, kProblems };

// One patient table of a directory rebuild: left alone when it is in use
// (rebuilding it under another program would lose that program's
// changes), when an unbound save file beside it may hold data, or when it
// checks clean and `all` is not set.
TableOutcome RebuildPatientTableOf(const std::string& prefix,
                                   const patientdb::PatientTableType& type, bool all) {
  const std::string name = prefix + std::string(type.name);
  const patientdb::TableLayout& layout = type.layout();
  if (std::string why = NotThereOrInUse(name); !why.empty()) {
    Print(why + "\n");
    return TableOutcome::kProblems;
  }
  // Comes before the check on purpose. A save file beside the table is itself a problem to the
  // check, so a sound table with a stale one would be rebuilt for nothing; once the file is moved
  // aside, the table can be left alone.
  if (BoundSaveFile(name).empty() && !SettleSaveFile(name)) return TableOutcome::kProblems;
  if (!all && PatientTableProblems(prefix, type).empty()) return TableOutcome::kLeftAlone;
  // Record length and keys come from the layout and not from the table's header, which may be the
  // very part that is damaged.
  if (std::string why =
          RefusalBeforeRebuild(name, layout.recordLength, layout.KeyCount(), layout.KeyDefs());
      !why.empty()) {
    std::fprintf(stderr, "rmtool rebuild: %s\n", why.c_str());
    return TableOutcome::kProblems;
  }
  const bool clean = RunRebuild(
      name, [&] { patientdb::RebuildPatientTable(prefix, type); },
      [&] { return PatientTableProblems(prefix, type); });
  return clean ? TableOutcome::kClean : TableOutcome::kProblems;
}

// A table's outcome as the exit code of the child that rebuilt it.
int OutcomeCode(TableOutcome outcome) {
  // These codes pass only between a job and RebuildSideBySide, and OutcomeOfCode must be kept
  // their exact reverse. They are not the tool's own exit codes: 3 is used for a table left alone,
  // and 2 is not used.
  return outcome == TableOutcome::kClean ? 0 : outcome == TableOutcome::kLeftAlone ? 3 : 1;
}

// A code that OutcomeCode never gives, as from a child that was stopped, counts as a problem, so
// an unknown end is not taken for success.
TableOutcome OutcomeOfCode(int code) {
  return code == 0   ? TableOutcome::kClean
         : code == 3 ? TableOutcome::kLeftAlone
                     : TableOutcome::kProblems;
}

// The tables are files of their own: each is rebuilt in a process of its
// own, side by side on the processors there are, and what each said is
// shown in the order of the tables once all have ended. A table whose
// process could not be started is rebuilt here, in its turn.
std::vector<TableOutcome> RebuildSideBySide(const std::string& prefix, const PatientTypes& types,
                                            bool all) {
  std::vector<std::function<int()>> jobs;
  for (const patientdb::PatientTableType* type : types)
    jobs.push_back([&prefix, type, all] {
      // Each job starts and stops its own record manager. The parent has none running on this
      // path, which also lets it run a job itself when the process could not be started.
      StartRecordManager(kSingleUser, 0, 0);
      if (!rmOk) {
        std::fprintf(stderr, "rmtool rebuild: the record manager did not start (%d)\n", rmError);
        return OutcomeCode(TableOutcome::kProblems);
      }
      const TableOutcome outcome = RebuildPatientTableOf(prefix, *type, all);
      StopRecordManager();
      return OutcomeCode(outcome);
    });
  const std::vector<platform::dos::ChildJobOutcome> ended =
      platform::dos::RunChildJobs(jobs, platform::dos::ProcessorCount());
  std::vector<TableOutcome> outcomes;
  for (size_t i = 0; i < ended.size(); ++i) {
    const platform::dos::ChildJobOutcome& job = ended[i];
    if (job.startError != 0) {
      // Running the job here writes straight to the streams. As the loop goes through the tables
      // in order, its lines still fall in the right place between the others.
      outcomes.push_back(OutcomeOfCode(jobs[i]()));
      continue;
    }
    std::fwrite(job.output.data(), 1, job.output.size(), stdout);
    // The table's normal output is pushed out before its errors are written, so that both stay
    // together, in this order, when the streams go to one place.
    std::fflush(stdout);
    std::fwrite(job.errors.data(), 1, job.errors.size(), stderr);
    // Adds only the reason; the code is no known outcome and is counted as a problem below like
    // any other.
    if (job.exitCode == 0x300)
      std::fprintf(stderr,
                   "rmtool rebuild: %s%s: the rebuild was stopped by a signal; run the rebuild "
                   "again to finish it\n",
                   prefix.c_str(), std::string(types[i]->name).c_str());
    outcomes.push_back(OutcomeOfCode(job.exitCode));
  }
  return outcomes;
}

// Whether the disk has room for the new tables of all of `types` at once,
// as they are made side by side: otherwise they are made one at a time,
// each asking for its own room.
bool RoomForAllAtOnce(const std::string& prefix, const PatientTypes& types) {
  // Adds up the needs of the tables and compares the sum with one free figure. Three tables of 4
  // MB each need 12 MB; with 10 MB free they are made one at a time, although each would fit
  // alone.
  int64_t need = 0;
  int64_t free = -1;
  for (const patientdb::PatientTableType* type : types) {
    const std::string name = prefix + std::string(type->name);
    const int64_t source = RebuildSourceBytes(name);
    // A table without a source size needs no room here. Its own rebuild will say what is wrong
    // with it.
    if (source < 0) continue;
    const patientdb::TableLayout& layout = type->layout();
    need += RebuildRoomNeeded(source, layout.recordLength, layout.recordLength, layout.KeyCount(),
                              layout.KeyDefs());
    // Each round overwrites the figure and does not add to it: the tables share one directory, so
    // it is the same free space.
    free = RebuildFreeBytes(name);
  }
  // An unknown free space does not hold the tables back; RefusalBeforeRebuild still asks for each
  // one.
  return free < 0 || need <= free;
}

int RebuildDirectory(std::string_view dir, const std::vector<std::string_view>& tableNames,
                     bool all) {
  PatientTypes types;
  // All names are tested before work starts, so one mistyped name means that none of the tables is
  // touched.
  if (!NamedTables(tableNames, types)) return kExitUsage;
  util::ScopedConsoleHook hook(LeftToTheTool);
  const std::string prefix = DirectoryPrefix(dir);
  std::vector<TableOutcome> outcomes;
  // For a single table or processor, separate processes would gain nothing. The record manager is
  // started only in the other branch, because the jobs start it for themselves.
  if (types.size() > 1 && platform::dos::ProcessorCount() > 1 && RoomForAllAtOnce(prefix, types)) {
    outcomes = RebuildSideBySide(prefix, types, all);
  } else {
    StartRecordManager(kSingleUser, 0, 0);
    if (!rmOk) {
      std::fprintf(stderr, "rmtool rebuild: the record manager did not start (%d)\n", rmError);
      return kExitProblems;
    }
    for (const patientdb::PatientTableType* type : types)
      outcomes.push_back(RebuildPatientTableOf(prefix, *type, all));
    StopRecordManager();
  }
  bool clean = true;
  std::string leftAlone;
  // Both ways give one outcome per table in the order of `types`, so the same index fits both
  // lists.
  for (size_t i = 0; i < types.size(); ++i) {
    if (outcomes[i] == TableOutcome::kLeftAlone) leftAlone += " " + std::string(types[i]->name);
    if (outcomes[i] == TableOutcome::kProblems) clean = false;
  }
  if (!leftAlone.empty())
    Print("checked clean and left alone:" + leftAlone + " (--all rebuilds them too)\n");
  return clean ? kExitOk : kExitProblems;
}

// ---- The command line -----------------------------------------------------------

using Args = std::vector<std::string_view>;

// Runs `run` unless the arguments ask for the command's help.
int WithHelp(const char* help, const Args& args, const std::function<int()>& run) {
  // Tested before the command looks at its arguments: "copy --help" has one argument too few, yet
  // gets its help on standard output and exit code 0.
  if (WantsHelp(args)) {
    std::fputs(help, stdout);
    return kExitOk;
  }
  return run();
}

int InfoOrCheckCommand(std::string_view command, const Args& args) {
  const char* help = command == "info" ? kInfoHelp : kCheckHelp;
  return WithHelp(help, args, [&] {
    if (args.size() != 1) return Usage(help);
    if (command == "info") return Info(args[0]);
    // The directory decides: if a path is both an existing directory and meant as a table name,
    // the directory is checked. `info` has no such form and takes the argument as a table.
    return IsDataDirectory(args[0]) ? CheckDirectory(args[0]) : Check(args[0]);
  });
}

// "--key K": K is 1 to 10.
bool ParseKeyNumber(std::string_view text, int& key) {
  std::string k(text);
  char* end = nullptr;
  // 0 is refused although it is a number, because Dump takes it to mean the records. `key` is set
  // only on success, so the caller's value survives a wrong text.
  const long v = std::strtol(k.c_str(), &end, 10);
  if (k.empty() || *end != '\0' || v < 1 || v > 10) return false;
  key = static_cast<int>(v);
  return true;
}

int DumpCommand(const Args& args) {
  return WithHelp(kDumpHelp, args, [&] {
    int key = 0;
    std::string_view name;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--key") {
        // The test for a following argument must come first, as the second half steps `i` on and
        // reads it. Name and option may stand in either order; of several --key options the last
        // one counts.
        if (i + 1 >= args.size() || !ParseKeyNumber(args[++i], key)) return Usage(kDumpHelp);
      } else if (name.empty()) {
        name = args[i];
      } else {
        return Usage(kDumpHelp);
      }
    }
    if (name.empty()) return Usage(kDumpHelp);
    return Dump(name, key);
  });
}

int CopyCommand(const Args& args) {
  return WithHelp(kCopyHelp, args, [&] {
    if (args.size() != 2) return Usage(kCopyHelp);
    return Copy(args[0], args[1]);
  });
}

// Holds both forms of the command until it is known which is meant: `options` belongs to a table
// name, `tables` and `all` to a directory. The views point into the program's arguments.
struct RebuildRequest {
  std::string_view name;
  std::vector<KeyOption> options;
  std::vector<std::string_view> tables;
  bool all = false;
};

// False on bad use.
bool ParseRebuild(const Args& args, RebuildRequest& r) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--all") {
      r.all = true;
    } else if (args[i] == "--key") {
      KeyOption option;
      if (i + 1 >= args.size() || !ParseKeyOption(args[++i], option)) return false;
      r.options.push_back(option);
    } else if (!r.name.empty() && IsDataDirectory(r.name)) {
      r.tables.push_back(args[i]);
    } else if (r.name.empty()) {
      r.name = args[i];
    } else {
      return false;
    }
  }
  return true;
}

int RebuildCommand(const Args& args) {
  return WithHelp(kRebuildHelp, args, [&] {
    RebuildRequest r;
    if (!ParseRebuild(args, r)) return Usage(kRebuildHelp);
    if (!r.name.empty() && IsDataDirectory(r.name)) {
      // A directory's tables take their keys from their layouts, so --key has no place there. In
      // the same way --all is refused below for a single table, which is rebuilt whether it checks
      // clean or not.
      if (!r.options.empty()) return Usage(kRebuildHelp);
      return RebuildDirectory(r.name, r.tables, r.all);
    }
    if (r.all || r.name.empty() || r.options.size() > static_cast<size_t>(kMaxKeys))
      return Usage(kRebuildHelp);
    return Rebuild(r.name, r.options);
  });
}

int RunCommand(std::string_view command, const Args& args) {
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::fputs(util::VersionLine("rmtool").c_str(), stdout);
    return kExitOk;
  }
  if (command == "info" || command == "check") return InfoOrCheckCommand(command, args);
  if (command == "dump") return DumpCommand(args);
  // These two commands get the arguments as they are, without WithHelp, and answer for their own
  // help and exit codes.
  if (command == "undo-list") return rmtool::UndoListCommand(args);
  if (command == "log") return patientdb::AuditLogCommand(args, stdout, stderr);
  if (command == "copy") return CopyCommand(args);
  if (command == "rebuild") return RebuildCommand(args);
  const std::string problem = "unknown command \"" + std::string(command) + "\"";
  std::fputs(util::UsageErrorLine("rmtool", problem).c_str(), stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  platform::dos::SetArguments(argc, argv);
  // Lines on both streams keep their order when both go to one log.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Views of the argument strings, which live as long as the program, so they may be handed down
  // without copies.
  Args args(argv + 1, argv + argc);
  if (args.empty()) return Usage(kUsage);
  const std::string_view command = args[0];
  args.erase(args.begin());
  return RunCommand(command, args);
}
