// Jobs side by side in child processes: each job's output and errors come
// back apart and in the order of the jobs whichever ends first, with its
// exit code, and a job ended by a signal says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

TEST(ChildJobs, OutputsComeBackApartAndInTheOrderOfTheJobs) {
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < 5; ++i)
    jobs.push_back([i] {
      // The first jobs end last.
      std::this_thread::sleep_for(std::chrono::milliseconds(40 * (4 - i)));
      std::printf("out %d\n", i);
      std::fprintf(stderr, "err %d\n", i);
      std::fflush(stdout);
      if (i == 3) raise(SIGKILL);
      return i;
    });
  for (int parallel : {1, 2, 8}) {
    SCOPED_TRACE(parallel);
    const std::vector<ChildJobOutcome> ended = RunChildJobs(jobs, parallel);
    ASSERT_EQ(ended.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ended[i].startError, 0);
      EXPECT_EQ(ended[i].output, "out " + std::to_string(i) + "\n");
      EXPECT_EQ(ended[i].errors, "err " + std::to_string(i) + "\n");
      EXPECT_EQ(ended[i].exitCode, i == 3 ? 0x300 : i);
    }
  }
  EXPECT_GE(ProcessorCount(), 1);
}

}  // namespace
}  // namespace platform::dos
