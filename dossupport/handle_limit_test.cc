// After the handle limit module has run, 255 files can be open at once.
#include "dossupport/handle_limit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/fault.h"
#include "tests/support/temp_dir.h"

namespace dossupport {
namespace {

namespace dos = platform::dos;

// Runs the body in a child process so that the limits it sets stay there.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HandleLimitTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.Path();
};

TEST_F(HandleLimitTest, After255FilesCanBeOpenAtOnce) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 300 && geteuid() != 0)
    GTEST_SKIP() << "the hard limit of open files is " << rl.rlim_max;
  std::string dir = dir_;
  int code = InChild([dir] {
    // Start from a DOS-like small limit so that the module has work to do.
    struct rlimit low {
      32, 4096
    };
    struct rlimit cur;
    getrlimit(RLIMIT_NOFILE, &cur);
    if (cur.rlim_max != RLIM_INFINITY && cur.rlim_max < low.rlim_max) low.rlim_max = cur.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
    HandleLimit limit;
    if (!limit.raised()) return 11;
    std::vector<dos::Handle> handles;
    for (int i = 0; i < kHandleCount; ++i) {
      dos::Result r = dos::Create(dir + "/F" + std::to_string(i) + ".DAT");
      if (!r.ok()) return 12;
      handles.push_back(static_cast<dos::Handle>(r.value));
    }
    for (auto h : handles) dos::Close(h);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(HandleLimitTest, ARefusalLeavesTheProgramRunning) {
  dos::FaultInjector faults;
  faults.FailCall(dos::kFnSetHandleCount, 1, dos::kErrTooManyOpenFiles);
  HandleLimit limit;
  EXPECT_FALSE(limit.raised());
  EXPECT_EQ(faults.Count(dos::kFnSetHandleCount), 1);
  dos::Result r = dos::Create(dir_ + "/STILL.DAT");
  EXPECT_TRUE(r.ok());
  dos::Close(static_cast<dos::Handle>(r.value));
}

TEST_F(HandleLimitTest, TheHostsRefusalIsError4) {
  int code = InChild([] {
    struct rlimit low {
      32, 100
    };
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 20;
    if (geteuid() == 0) {
      // root may raise its hard limit; drop the capability for this check
      // by lowering the hard limit below what is asked and testing the
      // answer of an unprivileged process instead.
      if (setuid(65534) != 0) return 0;  // cannot drop: nothing to test
    }
    dos::Result r = dos::SetHandleCount(kHandleCount);
    if (r.error != dos::kErrTooManyOpenFiles) return 21;
    return RaiseHandleLimit() ? 22 : 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace dossupport
