// Which paths a client's volume load may open.
#include "renderlib/io/LoadPolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a small folder tree with files inside and outside the permitted folder, plus symlinks
// that cross the border in both directions and one that leads into /proc.
class LoadPolicyTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    // The canonical form matters where the temporary folder is itself reached through a symlink;
    // otherwise the folder list compared below could differ in spelling.
    root = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath("data/sub"));
    touch("data/in.tif");
    touch("data/sub/deep.tif");
    touch("out.tif");
    touch("pre.tif");
    ASSERT_EQ(
      symlink((root + "/out.tif").toUtf8().constData(), (root + "/data/link.tif").toUtf8().constData()), 0);
    ASSERT_EQ(symlink((root + "/data").toUtf8().constData(), (root + "/datalink").toUtf8().constData()), 0);
    ASSERT_EQ(symlink("/proc/self/status", (root + "/data/proc.tif").toUtf8().constData()), 0);
  }
  // The policy is global to the process, so a restriction left behind would reach the next test.
  void TearDown() override { loadpolicy::unrestrict(); }

  void touch(const QString& name)
  {
    QFile f(root + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  std::string refusal(const QString& relative) const
  {
    // Absolute paths go through unchanged and others are placed under root. An empty result means
    // the load is permitted.
    return loadpolicy::refusal((relative.startsWith('/') ? relative : root + "/" + relative).toStdString());
  }

  QTemporaryDir dir;
  QString root;
};

const std::string kOutside = "outside the server's data folders";
const std::string kSystem = "files under /proc, /sys and /dev are never loaded";

TEST_F(LoadPolicyTest, RestrictedToDataFoldersAndAllowedFiles)
{
  // The folder that does not exist is dropped from the list, as the check on folders() shows.
  loadpolicy::restrictTo({ root + "/data", root + "/missing-folder" });
  loadpolicy::allowFile(root + "/pre.tif");
  EXPECT_EQ(loadpolicy::folders(), QStringList{ root + "/data" });

  const std::pair<const char*, std::string> cases[] = {
    { "data/in.tif", "" },
    { "data/sub/deep.tif", "" },
    { "data/sub/../in.tif", "" },
    { "datalink/in.tif", "" },  // a symlink into the folder resolves inside it
    { "data/missing.tif", "" }, // the caller reports it as missing
    { "pre.tif", "" },          // preloaded
    { "out.tif", kOutside },
    { "data/../out.tif", kOutside },
    { "data/link.tif", kOutside },       // a symlink out of the folder
    { "data/../nothere.tif", kOutside }, // outside, whether or not it exists
    { "data-other/x.tif", kOutside },    // a prefix of the folder name is not inside it
    { "data/proc.tif", kSystem },
    { "/proc/self/status", kSystem },
    { "/sys/kernel/notes", kSystem },
    { "/dev/zero", kSystem },
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(refusal(path), expected) << path;
  }
  // The explicit length of 13 covers 11 characters, the NUL and the x; without it the string would
  // end at the NUL. The NUL is reported even though the path is relative.
  EXPECT_EQ(loadpolicy::refusal(std::string("data/in.tif\0x", 13)), "the path contains a NUL byte");
}

TEST_F(LoadPolicyTest, UnrestrictedStillRefusesSystemPathsAndNul)
{
  // Holds only because TearDown lifts the restriction after each test.
  EXPECT_FALSE(loadpolicy::restricted());
  EXPECT_EQ(refusal("out.tif"), "");
  EXPECT_EQ(refusal("/proc/kmsg"), kSystem);
  // The system folders stay refused without any restriction, also when the path takes a detour
  // through "..".
  EXPECT_EQ(refusal("/dev/../dev/stdin"), kSystem);
  EXPECT_EQ(loadpolicy::refusal(std::string("\0", 1)), "the path contains a NUL byte");
}

} // namespace
