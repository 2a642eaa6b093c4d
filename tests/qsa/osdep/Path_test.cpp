/*
 * Exercises the path helpers with tables of inputs and expected results, in wide strings and, for
 * joining and the absolute test, in narrow ones too. Rejected input is recognised by the
 * exception's source file and line number, so those numbers are part of what is being compared.
 * The directory tests share a fixture that gives each test its own temporary folder and turns a
 * throwing call into a line and text pair. The temporary folder lookup is driven through TMPDIR,
 * which is process-wide state and is put back afterwards.
 */
#include "qsa/osdep/Path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qsa/Exception.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::TaskMemString;
using vx::qsa::TaskMemWString;
using namespace vx::qsa::exception;
using testing::TempDir;

// Widens byte by byte without decoding UTF-8, so the result is right for ASCII text only.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

TEST(PathTest, JoinAndAbsolute) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  // An absolute name replaces the folder, so "/a" and "/b" give "/b". An empty folder adds no
  // separator, while an empty name still leaves one: "/a" and "" give "/a/". A backslash is an
  // ordinary character here, so "/a\" still gets a slash before "b".
  const std::vector<Case> cases = {
      {"/a", "b", "/a/b"},     {"/a/", "b", "/a/b"},    {"", "b", "b"},
      {"/a", "/b", "/b"},      {"a", "b", "a/b"},       {"/a", "", "/a/"},
      {"/a", "b/c", "/a/b/c"}, {"/a\\", "b", "/a\\/b"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    const std::u16string folder = Wide(c.folder);
    const std::u16string name = Wide(c.name);
    EXPECT_EQ(JoinPath(TaskMemWString(folder.c_str()), TaskMemWString(name.c_str())).View(),
              Wide(c.joined));
    EXPECT_EQ(JoinPath(TaskMemString(c.folder), TaskMemString(c.name)).View(), c.joined);
  }
  for (const char16_t* absolute : {u"/", u"/x", u"//server/share"}) {
    EXPECT_TRUE(IsAbsolutePath(absolute));
  }
  // Only a leading slash makes a path absolute; drive letters and backslash server names count as
  // relative.
  for (const char16_t* relative : {u"", u"x", u"x/y", u"C:\\x", u"\\\\server\\share", u"./x"}) {
    EXPECT_FALSE(IsAbsolutePath(relative));
  }
  // The cast selects the wide form, since a bare nullptr carries no character type.
  EXPECT_FALSE(IsAbsolutePath(static_cast<const char16_t*>(nullptr)));
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_FALSE(IsAbsolutePath("x"));
}

TEST(PathTest, TrailingSeparatorAndFileNamePart) {
  TaskMemWString path(u"/a");
  EnsureTrailingBackslash(path);
  EXPECT_EQ(path.View(), u"/a/");
  // The second call finds the separator in place and must not add another.
  EnsureTrailingBackslash(path);
  EXPECT_EQ(path.View(), u"/a/");
  TaskMemWString empty;
  try {
    // A string that was never given a value is refused. If the call returns instead, ADD_FAILURE
    // marks the test as failed.
    EnsureTrailingBackslash(empty);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/path");
    EXPECT_EQ(e.GetSourceLine(), 500);
  }

  // The result is the text after the last slash, so "dir/" gives an empty name and "C:", which has
  // no slash, comes back whole.
  const std::vector<std::pair<const char16_t*, const char16_t*>> parts = {
      {u"dir/name.so", u"name.so"},
      {u"lib", u"lib"},
      {u"dir/", u""},
      {u"/", u""},
      {u"C:", u"C:"},
      {u"a/b/c", u"c"},
      {u"", u""},
  };
  for (const auto& [in, out] : parts) {
    EXPECT_EQ(GetFileNamePart(in).View(), std::u16string_view(out));
  }
}

TEST(PathTest, TempDirectoryFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // The text is copied before the first setenv, because changing the environment may invalidate
  // the pointer from getenv.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(GetTempDirectory().View(), u"/some/where/");
  ::setenv("TMPDIR", "/some/where/", 1);
  EXPECT_EQ(GetTempDirectory().View(), u"/some/where/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(GetTempDirectory().View(), u"/tmp/");
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

class CreateDirectoryPathTest : public ::testing::Test {
 protected:
  std::u16string At(const std::string& relative) const { return Wide(dir_ / relative); }

  // Runs CreateDirectoryPath and returns the line it threw at (0 for none) and the text.
  std::pair<std::int32_t, std::string> Create(const std::u16string& path) const {
    try {
      CreateDirectoryPath(path.c_str());
    } catch (const Exception& e) {
      EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/path");
      return {e.GetSourceLine(), e.what()};
    }
    return {0, ""};
  }

  TempDir dir_;
};

TEST_F(CreateDirectoryPathTest, CreatesEveryLevelButTheLastComponent) {
  // The trailing slash leaves an empty last component, so both a and b are created. In
  // "c/file.txt" below, the last component is file.txt and is left alone.
  EXPECT_EQ(Create(At("a/b/")).first, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a/b"));
  EXPECT_EQ(Create(At("a/b/")).first, 0) << "existing folders are not an error";

  EXPECT_EQ(Create(At("c/file.txt")).first, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c/file.txt"));

  // The empty component between the two slashes is skipped rather than refused.
  EXPECT_EQ(Create(At("d//e/")).first, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "d/e"));
}

TEST_F(CreateDirectoryPathTest, Failures) {
  std::ofstream(dir_ / "plain") << "x";
  // At 300 characters the name exceeds the usual 255-byte limit for one file name, so the system
  // refuses to create it.
  const std::string long_name(300, 'n');
  struct Case {
    std::u16string path;
    std::int32_t line;
    std::string text;  // empty: not checked
  };
  // 586 goes with paths that are not absolute, 667 with a component such as ".." or "x.", 514 with
  // a plain file standing where a folder is needed, and 519 with a folder the system would not
  // create. The last text ends in a slash because the reported path includes the separator.
  const std::vector<Case> cases = {
      {u"rel/dir/", 586, ""},
      {u"", 586, ""},
      {At("a/../b/"), 667, ""},
      {At("x./y/"), 667, ""},
      {At("plain/sub/"), 514, "Object already exists"},
      {At(long_name + "/"), 519, "Access denied: " + (dir_ / long_name) + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto [line, text] = Create(c.path);
    EXPECT_EQ(line, c.line);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
  }
  // For "a/../b/" the folder a is made before ".." is reached, and the throw there keeps b from
  // being made.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a")) << "levels before a failure stay";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b"));
}

TEST_F(CreateDirectoryPathTest, DirectoryExists) {
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_TRUE(DirectoryExists(Wide(dir_.path().string()).c_str()));
  // A plain file has an entry on disk but does not count as a directory.
  EXPECT_FALSE(DirectoryExists(At("plain").c_str()));
  EXPECT_FALSE(DirectoryExists(At("missing").c_str()));
  EXPECT_FALSE(DirectoryExists(u"tmp"));
}

}  // namespace
}  // namespace vx::qsa::osdep
