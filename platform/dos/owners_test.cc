// Modes of the files and directories the programs make, whatever the umask,
// and what the layer tells about owners and groups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::TempDir;
using testing::WriteHostFile;

// The file type bits are masked off, while set-user-id, set-group-id and sticky stay, so that a
// directory can be compared with 02770.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so the destructor puts the old one back, also when an
// ASSERT leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// ASSERT_TRUE needs a function that returns void, and a failure leaves this helper alone: the
// calling test goes on.
void MakeFile(const std::string& path, uint8_t attributes, bool createNew) {
  const Result r = createNew ? CreateNew(path, attributes) : Create(path, attributes);
  ASSERT_TRUE(r.ok()) << path << " error " << r.error;
  Close(static_cast<Handle>(r.value));
}

TEST(OwnersTest, NewFilesAndDirectoriesAreClosedToOthersWhateverTheUmask) {
  struct Case {
    mode_t umask, dirMode;
    uint8_t attributes;
    mode_t file, subdir;
  };
  // Expected modes are the owner's bits plus what the directory grants its group. Row one: 0755 &
  // 060 is 040, so the file gets 0600 | 040 = 0640; the subdirectory takes 0755 & 070 = 050 and
  // becomes 0750.
  const Case cases[] = {
      {022, 0755, 0, 0640, 0750},                // the usual umask: no longer 0644
      {000, 0777, 0, 0660, 0770},                // nothing masked: still nothing for others
      {077, 02770, 0, 0660, 02770},              // a group directory beats a tight umask
      {022, 0700, 0, 0600, 0700},                // a private directory: the owner alone
      {022, 02770, kAttrReadOnly, 0440, 02770},  // read-only keeps its meaning
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string data = dir / "data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    // mkdir filters its mode through the umask in force, so chmod sets the exact bits of the row.
    ASSERT_EQ(chmod(data.c_str(), c.dirMode), 0);
    ScopedUmask mask(c.umask);
    MakeFile(data + "/Chart__2.DAT", c.attributes, false);
    MakeFile(data + "/QELAUDIT.LOG", c.attributes, true);
    ASSERT_TRUE(MakeDir(data + "/sub").ok());
    EXPECT_EQ(ModeOf(data + "/Chart__2.DAT"), c.file) << std::oct << c.umask << " " << c.dirMode;
    EXPECT_EQ(ModeOf(data + "/QELAUDIT.LOG"), c.file) << std::oct << c.umask << " " << c.dirMode;
    EXPECT_EQ(ModeOf(data + "/sub"), c.subdir) << std::oct << c.umask << " " << c.dirMode;
    chmod(data.c_str(), 0700);
  }
}

TEST(OwnersTest, AFileThatIsThereKeepsItsModeWhenTruncated) {
  TempDir dir;
  ScopedUmask mask(022);
  const std::string path = dir / "EXPORT.TXT";
  WriteHostFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  MakeFile(path, 0, false);
  // The bit for others in 0664 is one that a newly made file does not get, so a mode set afresh
  // would show here.
  EXPECT_EQ(ModeOf(path), 0664u);
  EXPECT_EQ(testing::ReadHostFile(path), "");
}

TEST(OwnersTest, OwnershipIsDescribedAndADataDirectoryClosed) {
  TempDir dir;
  const std::string data = dir / "data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  HostOwnership o = DescribeOwnership(data);
  ASSERT_TRUE(o.known);
  EXPECT_TRUE(o.isOwner);
  EXPECT_TRUE(o.inGroup);
  EXPECT_EQ(o.owner, UserName());
  std::string why;
  // An empty group name keeps the directory's group and changes the mode alone.
  ASSERT_TRUE(CloseDataDirectory(data, "", why).ok()) << why;
  EXPECT_EQ(ModeText(DescribeOwnership(data).mode), "drwxrws--- (2770)");
  // The group is looked up before chown and chmod, so an unknown name fails with the directory
  // untouched.
  EXPECT_FALSE(CloseDataDirectory(data, "no-such-group-here", why).ok());
  EXPECT_EQ(why, "there is no group no-such-group-here");

  ASSERT_EQ(symlink("data", (dir / "link").c_str()), 0);
  EXPECT_TRUE(DescribeOwnership(dir / "link").isLink);
  EXPECT_FALSE(DescribeOwnership(dir / "none").exists);
}

TEST(OwnersTest, TheTimeStampIsIso8601WithItsOffset) {
  const std::string stamp = LocalTimeStamp();
  // 19 characters of date and time and 6 of offset, as in 2024-01-02T03:04:05+01:00: the sign is
  // at index 19, the offset's colon at 22.
  ASSERT_EQ(stamp.size(), 25u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_TRUE(stamp[19] == '+' || stamp[19] == '-') << stamp;
  EXPECT_EQ(stamp[22], ':');
}

}  // namespace
}  // namespace platform::dos
