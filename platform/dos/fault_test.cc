// The fault-injecting call routine: chosen calls fail with chosen codes,
// transfers are shortened, and every call carries its DOS function.
#include "platform/dos/fault.h"

#include <gtest/gtest.h>

#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

// A function number with its AL parameter (open mode, seek origin).
constexpr uint16_t WithAl(uint16_t function, uint8_t al) {
  return static_cast<uint16_t>(function | al);
}

TEST(FaultInjector, FailsTheNthCallOfAFunction) {
  TempDir dir;
  WriteHostFile(dir / "F.DAT", "x");
  FaultInjector faults;
  faults.FailCall(kFnOpen, 2, kErrAccessDenied);
  Result a = Open(dir / "F.DAT", kAccessRead);
  Result b = Open(dir / "F.DAT", kAccessReadWrite);
  Result c = Open(dir / "F.DAT", kAccessRead);
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(b.error, kErrAccessDenied);
  EXPECT_EQ(b.errorClass, kClassAuthorization);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(faults.Count(kFnOpen), 3);
  EXPECT_EQ(faults.Count(WithAl(kFnOpen, kAccessReadWrite)), 1);
  EXPECT_EQ(faults.Count(kFnClose), 0);
  Close(static_cast<Handle>(a.value));
  Close(static_cast<Handle>(c.value));
  EXPECT_EQ(faults.Count(kFnClose), 2);
  EXPECT_EQ(faults.TotalCalls(), 5);
  EXPECT_EQ(faults.Log()[1], WithAl(kFnOpen, kAccessReadWrite));
}

TEST(FaultInjector, FailsAnyFunctionAndRaisesCriticalErrors) {
  TempDir dir;
  FaultInjector faults;
  faults.FailCall(FaultInjector::kAnyFunction, 3, kErrDriveNotReady, true);
  Result h = Create(dir / "X.DAT");
  ASSERT_TRUE(h.ok());
  Handle handle = static_cast<Handle>(h.value);
  EXPECT_TRUE(Write(handle, "abc", 3).ok());
  Result r = Seek(handle, 0, kSeekStart);
  EXPECT_EQ(r.error, kErrDriveNotReady);
  EXPECT_TRUE(r.critical);
  EXPECT_TRUE(Close(handle).ok());
}

TEST(FaultInjector, FailFromKeepsFailing) {
  TempDir dir;
  FaultInjector faults;
  faults.FailFrom(kFnLock, 2, kErrLockViolation);
  Result h = Create(dir / "L.DIA");
  Handle handle = static_cast<Handle>(h.value);
  EXPECT_TRUE(LockRange(handle, 0, 1).ok());
  EXPECT_EQ(LockRange(handle, 1, 1).error, kErrLockViolation);
  EXPECT_EQ(LockRange(handle, 2, 1).errorClass, kClassTemporary);
  EXPECT_TRUE(UnlockRange(handle, 0, 1).ok());  // 5C01h is another function
  Close(handle);
}

TEST(FaultInjector, AShortWriteIsReportedAsSuch) {
  TempDir dir;
  FaultInjector faults;
  faults.ShortenCall(kFnWrite, 1, 3);
  Result h = Create(dir / "S.DAT");
  Handle handle = static_cast<Handle>(h.value);
  Result w = Write(handle, "0123456789", 10);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.value, 3);  // fewer bytes than asked: the caller sees a short write
  EXPECT_EQ(Write(handle, "AB", 2).value, 2);
  Close(handle);
  EXPECT_EQ(ReadHostFile(dir / "S.DAT"), "012AB");
}

TEST(FaultInjector, AShortRead) {
  TempDir dir;
  WriteHostFile(dir / "R.DAT", "0123456789");
  FaultInjector faults;
  faults.ShortenCall(kFnRead, 2, 4);
  Handle h = static_cast<Handle>(Open(dir / "R.DAT", kAccessRead).value);
  char buf[10];
  EXPECT_EQ(Read(h, buf, 2).value, 2);
  EXPECT_EQ(Read(h, buf, 8).value, 4);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(Read(h, buf, 8).value, 4);
  Close(h);
}

TEST(FaultInjector, RestoresThePreviousRoutineAndStacks) {
  TempDir dir;
  int outerCalls = 0;
  {
    ScopedCallRoutine outer([&](const Call& c) {
      ++outerCalls;
      return HostCall(c);
    });
    {
      FaultInjector faults;
      faults.FailCall(kFnCreate, 1, kErrPathNotFound);
      EXPECT_EQ(Create(dir / "A.DAT").error, kErrPathNotFound);
      Result ok = Create(dir / "A.DAT");  // forwarded to the outer routine
      EXPECT_TRUE(ok.ok());
      Close(static_cast<Handle>(ok.value));
    }
    EXPECT_EQ(outerCalls, 2);
    EXPECT_TRUE(Delete(dir / "A.DAT").ok());
    EXPECT_EQ(outerCalls, 3);
  }
  EXPECT_TRUE(Delete(dir / "A.DAT").error == kErrFileNotFound);
  EXPECT_EQ(outerCalls, 3);
}

TEST(FaultInjector, CallsCarryTheirDosFunction) {
  TempDir dir;
  FaultInjector faults;
  Handle h = static_cast<Handle>(Create(dir / "F.DAT").value);
  Seek(h, 0, kSeekEnd);
  LockRange(h, 0, 1);
  UnlockRange(h, 0, 1);
  Commit(h);
  GetFileDateTime(h);
  Close(h);
  Open(dir / "F.DAT", kAccessReadWrite | kShareDenyNone);
  std::vector<uint16_t> expect = {kFnCreate, WithAl(kFnSeek, kSeekEnd),
                                  kFnLock,   kFnUnlock,
                                  kFnCommit, kFnGetFileDateTime,
                                  kFnClose,  WithAl(kFnOpen, kAccessReadWrite | kShareDenyNone)};
  EXPECT_EQ(faults.Log(), expect);
}

}  // namespace
}  // namespace platform::dos
