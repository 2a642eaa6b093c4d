/*
 * Tests how the common application data folder and the shared folder are found: registry values
 * first, then the platform's own folders, then a temporary folder for the first and an exception
 * for the second. The fixture points the registry variable at a private file, which each test
 * rewrites before it asks. The last test runs in a child process with an almost empty root, the
 * one place where the final fallbacks can be reached reliably.
 */
#include "qsa/osdep/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "qsa/Exception.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using testing::RunInRoot;
using testing::ScopedRegistry;
using testing::TempDir;

bool IsDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

class KnownFoldersTest : public ::testing::Test {
 protected:
  KnownFoldersTest() : registry_(dir_) {}

  // Replaces the whole registry file, so values from an earlier call are gone.
  void Installer(const std::string& values) const {
    registry_.Write("[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n" + values);
  }

  // Declared before registry_, whose file lies in it: the variable is restored first, and the
  // folder is removed after that.
  TempDir dir_;
  ScopedRegistry registry_;
};

TEST_F(KnownFoldersTest, CommonAppDataDirectory) {
  Installer("\"VXPUBAPPDATADIR\"=\"/data/Vextron\"\r\n");
  EXPECT_EQ(GetCommonAppDataDirectory().View(), u"/data/Vextron");
  // Value names match in any case, and the trailing slash is kept.
  Installer("\"vxpubappdatadir\"=\"/data/Vextron/\"\r\n");
  EXPECT_EQ(GetCommonAppDataDirectory().View(), u"/data/Vextron/") << "returned as stored";

  if (!IsDirectory(kCommonAppDataFolder)) GTEST_SKIP() << "no /var/lib on this machine";
  // A missing value and one of the wrong type both lead to the platform folder, and so does the
  // malformed file below.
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
  // A shared folder value that is not a string is passed over for VXDIR64, and its trailing slash
  // is not doubled when "Shared" is added.
  Installer("\"VXSHAREDDIR64\"=hex:00\r\n\"VXDIR64\"=\"/srv/vx/\"\r\n");
  EXPECT_EQ(GetVXSharedDir().View(), u"/srv/vx/Shared");

  Installer("");
  // The result depends on the machine, so either outcome is checked in full.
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

// In a root folder of its own the platform's folders are missing: the common application data
// folder falls back to the temporary folder after a release assertion (shown, as the registry
// there asks, with an unknown module since /proc is missing too), and the shared folder cannot
// be found at all.
TEST(KnownFoldersWithoutPlatformFoldersTest, FallBackOrFail) {
  const TempDir root;
  // Written from outside, under the folder's real path; the child sees the same file as
  // /registry.reg.
  std::ofstream(root / "registry.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\QSA Shared]\r\n"
         "\"ShowReleaseAsserts\"=dword:1\r\n";
  // The body runs in the child, so its setenv calls leave this process's environment alone.
  // Nothing has created /scratch in the new root.
  const std::optional<std::string> output = RunInRoot(root.path(), [] {
    ::setenv("VX_REGISTRY", "/registry.reg", 1);
    ::setenv("TMPDIR", "/scratch", 1);
    std::string text =
        "app data: " + std::string(TaskMemString(GetCommonAppDataDirectory()).View());
    try {
      GetVXSharedDir();
      text += "\nshared: no exception";
    } catch (const vx::qsa::exception::NotFound& e) {
      text += "\nshared: " + std::string(e.what()) + " at " + e.GetSourceFile() + " " +
              std::to_string(e.GetSourceLine());
    }
    return text;
  });
  if (!output) GTEST_SKIP() << "the child cannot enter a user namespace of its own here";
  // The assertion text comes first because it is written to standard error while the body is still
  // building its result.
  EXPECT_EQ(*output,
            "Unexpected Program Condition!\n"
            "An unexpected condition occurred. Contact Vextron with this information.\n"
            "    Module: <unknown>:\n"
            "    File: vx/qsa/osdep/GetCommonAppDataDirectory\n"
            "    Line: 61\n\n"
            "    Message: failed to get common appdata directory from both registry and "
            "SHGetFolderPath()\n"
            "app data: /scratch/Vextron Common App Data\n"
            "shared: Not found: Vextron Shared Directory at vx/qsa/osdep/GetVXSharedDir 67");
}

}  // namespace
}  // namespace vx::qsa::osdep
