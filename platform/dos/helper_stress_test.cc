// The job ring and both helper threads under load and under faults: every
// job is done once and in the order handed in, a failed transfer comes back
// with its errno and its bytes, the others reach their files, and a process
// forked at any moment of the writer's work does its own writes without
// waiting for a thread it does not have. Run under ThreadSanitizer too (the
// tsan preset).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/ahead_reader.h"
#include "platform/dos/behind_writer.h"
#include "platform/dos/job_ring.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

struct Counted {
  uint64_t number = 0;
  std::vector<uint64_t>* order = nullptr;  // per job, when it was done (from 1)
  uint64_t* done = nullptr;                // the thread's own count
};
void Note(Counted& job) {
  (*job.order)[job.number] = ++*job.done;
}

// Jobs handed in far beyond the ring's length, waited for at every distance
// from none to the whole ring: each is done once, in order, and a waited-for
// job is done when the wait returns.
TEST(HelperStress, TheRingDoesEveryJobOnceInOrder) {
  constexpr uint64_t kJobs = 200000;
  std::vector<uint64_t> order(kJobs, 0);
  uint64_t done = 0;
  {
    detail::JobRing<Counted, 8> ring(&Note);
    ASSERT_TRUE(ring.Start());
    for (uint64_t i = 0; i < kJobs; ++i) {
      ASSERT_EQ(ring.Push({i, &order, &done}), i);
      if (i % 97 == 0 || i % 13 == 5) {
        const uint64_t upTo = i - std::min<uint64_t>(i, i % 8);
        ring.Await(upTo);
        ASSERT_EQ(order[upTo], upTo + 1) << "a wait returned before its job was done";
      }
    }
  }  // the ring finishes every job before its thread stops
  for (uint64_t i = 0; i < kJobs; ++i) ASSERT_EQ(order[i], i + 1);
}

// Faults for the helper threads: every 7th write fails, alternately as a
// full disk and as an I/O error, every 11th read as an I/O error.
std::atomic<int> transfers{0};
ssize_t Faulty(int fd, void* buffer, size_t count, off_t offset, bool writing) {
  const int n = ++transfers;
  if (writing && n % 7 == 0) {
    errno = n % 2 == 0 ? ENOSPC : EIO;
    return -1;
  }
  if (!writing && n % 11 == 0) {
    errno = EIO;
    return -1;
  }
  return writing ? pwrite(fd, buffer, count, offset) : pread(fd, buffer, count, offset);
}

// Batches for several files and reads of another, interleaved, with faults:
// a batch whose write failed comes back with the errno and its bytes; the
// files hold exactly the batches that were written, a later write over an
// earlier one winning; each read is the file's bytes or a failure.
TEST(HelperStress, BothHelpersUnderFaultsKeepEveryByteAndEveryCause) {
  TempDir dir;
  constexpr int kFiles = 3;
  constexpr int kBatches = 3000;
  constexpr size_t kPiece = 16;
  std::string source;
  for (int i = 0; i < 4096; ++i) source += static_cast<char>('A' + i % 23);
  WriteHostFile(dir / "R.DAT", source);
  std::vector<Handle> files;
  const std::string blank(kBatches * kPiece, '.');
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = dir / ("W" + std::to_string(f) + ".DAT");
    WriteHostFile(name, blank);
    const Result h = Open(name, kAccessReadWrite);
    ASSERT_TRUE(h.ok());
    files.push_back(static_cast<Handle>(h.value));
  }
  const Result r = Open(dir / "R.DAT", kAccessRead);
  ASSERT_TRUE(r.ok());
  transfers = 0;
  const detail::HelperTransfer saved = detail::SetHelperTransfer(&Faulty);
  std::vector<std::string> expected(kFiles, blank);
  int failedWrites = 0, failedReads = 0;
  {
    BehindWriter writer;
    AheadReader reader;
    std::vector<int> targets;
    for (Handle h : files) targets.push_back(writer.AddTarget(h));
    const int src = reader.AddSource(static_cast<Handle>(r.value));
    ASSERT_GE(src, 0);
    struct Pending {
      uint64_t ticket;
      int file;
      std::string text;
      int64_t at;
    };
    std::vector<Pending> writes;
    std::vector<std::pair<uint64_t, size_t>> reads;  // ticket, offset
    // Collected in the order handed in, as the engine does.
    auto collectWrite = [&](const Pending& p) {
      int error = -1;
      const BehindWriter::Batch back = writer.Collect(p.ticket, error);
      EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), p.text);
      if (error == 0) {
        expected[static_cast<size_t>(p.file)].replace(static_cast<size_t>(p.at), kPiece, p.text);
      } else {
        EXPECT_TRUE(error == ENOSPC || error == EIO) << error;
        ++failedWrites;
      }
    };
    auto collectRead = [&](const std::pair<uint64_t, size_t>& q) {
      std::vector<uint8_t> got;
      const int32_t n = reader.Collect(q.first, got);
      if (n < 0) {
        ++failedReads;
        return;
      }
      EXPECT_EQ(n, 64);
      EXPECT_EQ(std::string(got.begin(), got.end()), source.substr(q.second, 64));
    };
    for (int i = 0; i < kBatches; ++i) {
      const int file = i % kFiles;
      // Every third batch of a file goes over the place of the one before.
      const int place = i >= kFiles && i % 3 == 2 ? i - kFiles : i;
      std::string text = std::to_string(i) + "#";
      text.resize(kPiece, '#');
      Pending p{0, file, text, static_cast<int64_t>(place) * static_cast<int64_t>(kPiece)};
      BehindWriter::Batch batch;
      batch.Add(p.at, text.data(), kPiece, false);
      p.ticket = writer.Write(targets[static_cast<size_t>(file)], std::move(batch));
      writes.push_back(std::move(p));
      const size_t offset = static_cast<size_t>(i * 37) % 4000;
      reads.emplace_back(reader.Ask(src, static_cast<int64_t>(offset), std::vector<uint8_t>(64)),
                         offset);
      // Collected at varying distances, some only after their slot was
      // needed again.
      if (i % 5 == 4 || writes.size() > BehindWriter::kQueueLength + 3) {
        for (const Pending& w : writes) collectWrite(w);
        writes.clear();
      }
      if (i % 31 == 30) {
        for (const auto& q : reads) collectRead(q);
        reads.clear();
      }
    }
    for (const Pending& w : writes) collectWrite(w);
    for (const auto& q : reads) collectRead(q);
  }
  detail::SetHelperTransfer(saved);
  EXPECT_GT(failedWrites, 0);
  EXPECT_GT(failedReads, 0);
  for (int f = 0; f < kFiles; ++f) {
    Close(files[static_cast<size_t>(f)]);
    EXPECT_EQ(ReadHostFile(dir / ("W" + std::to_string(f) + ".DAT")),
              expected[static_cast<size_t>(f)])
        << "file " << f;
  }
  Close(static_cast<Handle>(r.value));
}

// Children forked while the writer's thread is busy (and may hold the
// ring's mutex) write and collect batches of their own: none may hang.
TEST(HelperStress, ChildrenForkedWhileTheWriterWorksDoTheirOwnWrites) {
  TempDir dir;
  WriteHostFile(dir / "F.DAT", "");
  const Result h = Open(dir / "F.DAT", kAccessReadWrite);
  ASSERT_TRUE(h.ok());
  BehindWriter writer;
  const int t = writer.AddTarget(static_cast<Handle>(h.value));
  ASSERT_GE(t, 0);
  constexpr int kChildren = 40;
  std::vector<uint64_t> tickets;
  for (int c = 0; c < kChildren; ++c) {
    for (int j = 0; j < 8; ++j) {
      BehindWriter::Batch batch;
      const std::string text(512, static_cast<char>('a' + j));
      batch.Add(static_cast<int64_t>(j) * 512, text.data(), 512, false);
      tickets.push_back(writer.Write(t, std::move(batch)));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(10);  // a hang fails the test
      BehindWriter::Batch own;
      const std::string text = "child" + std::to_string(c);
      own.Add(100000 + c * 16, text.data(), static_cast<uint32_t>(text.size()), false);
      int error = -1;
      writer.Collect(writer.Write(t, std::move(own)), error);
      _exit(error == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
    for (const uint64_t ticket : tickets) {
      int error = -1;
      writer.Collect(ticket, error);
      ASSERT_EQ(error, 0);
    }
    tickets.clear();
  }
  const std::string file = ReadHostFile(dir / "F.DAT");
  for (int c = 0; c < kChildren; ++c) {
    const std::string text = "child" + std::to_string(c);
    EXPECT_EQ(file.substr(100000 + static_cast<size_t>(c) * 16, text.size()), text);
  }
  Close(static_cast<Handle>(h.value));
}

}  // namespace
}  // namespace platform::dos
