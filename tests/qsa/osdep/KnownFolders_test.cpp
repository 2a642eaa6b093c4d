#include "qsa/osdep/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qsa/Exception.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using testing::ScopedRegistry;
using testing::TempDir;

bool IsDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

class KnownFoldersTest : public ::testing::Test {
 protected:
  KnownFoldersTest() : registry_(dir_) {}

  void Installer(const std::string& values) const {
    registry_.Write("[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n" + values);
  }

  TempDir dir_;
  ScopedRegistry registry_;
};

TEST_F(KnownFoldersTest, CommonAppDataDirectory) {
  Installer("\"VXPUBAPPDATADIR\"=\"/data/Vextron\"\r\n");
  EXPECT_EQ(GetCommonAppDataDirectory().View(), u"/data/Vextron");
  Installer("\"vxpubappdatadir\"=\"/data/Vextron/\"\r\n");
  EXPECT_EQ(GetCommonAppDataDirectory().View(), u"/data/Vextron/") << "returned as stored";

  if (!IsDirectory(kCommonAppDataFolder)) GTEST_SKIP() << "no /var/lib on this machine";
  for (const char* values : {"", "\"VXPUBAPPDATADIR\"=dword:1\r\n"}) {
    Installer(values);
    EXPECT_EQ(GetCommonAppDataDirectory().View(), u"/var/lib/Vextron");
  }
  registry_.WriteRaw("malformed");
  EXPECT_EQ(GetCommonAppDataDirectory().View(), u"/var/lib/Vextron");
}

TEST_F(KnownFoldersTest, SharedDirectory) {
  Installer("\"VXSHAREDDIR64\"=\"/srv/shared\"\r\n\"VXDIR64\"=\"/srv/vx\"\r\n");
  EXPECT_EQ(GetVXSharedDir().View(), u"/srv/shared");
  Installer("\"VXDIR64\"=\"/srv/vx\"\r\n");
  EXPECT_EQ(GetVXSharedDir().View(), u"/srv/vx/Shared");
  Installer("\"VXSHAREDDIR64\"=hex:00\r\n\"VXDIR64\"=\"/srv/vx/\"\r\n");
  EXPECT_EQ(GetVXSharedDir().View(), u"/srv/vx/Shared");

  Installer("");
  if (IsDirectory(kProgramFilesFolder)) {
    EXPECT_EQ(GetVXSharedDir().View(), u"/opt/Vextron/Shared");
  } else {
    try {
      GetVXSharedDir();
      ADD_FAILURE() << "no exception";
    } catch (const vx::qsa::exception::NotFound& e) {
      EXPECT_STREQ(e.what(), "Not found: Vextron Shared Directory");
      EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/GetVXSharedDir");
      EXPECT_EQ(e.GetSourceLine(), 67);
    }
  }
}

}  // namespace
}  // namespace vx::qsa::osdep
