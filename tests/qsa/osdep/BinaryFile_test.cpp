/*
 * Checks a binary file wrapper against real files in a temporary folder. Opening reports failure
 * by throwing an error that carries errno, while reading, writing and seeking on a closed file
 * return -1. The first test reuses one object through several open and close rounds, and each
 * round relies on the bytes the previous one left on disk.
 */
#include "qsa/osdep/BinaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qsa/osdep/OSError.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using testing::TempDir;
using vx::qsa::TaskMemWString;

// Widens each byte to one UTF-16 unit, which is right only for ASCII paths.
TaskMemWString Wide(const std::string& s) {
  const std::u16string wide(s.begin(), s.end());
  return TaskMemWString(wide.c_str());
}

// The errno and line of a failed open.
std::pair<std::int32_t, std::int32_t> OpenFailure(BinaryFile& file, const std::string& path,
                                                  BinaryFile::OpenMode mode) {
  // An open that succeeds returns {0, 0}, which matches no expected pair and so fails the caller's
  // comparison.
  try {
    file.Open(Wide(path), mode);
  } catch (const PosixError& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/BinaryFile");
    return {e.GetNativeErrorCode(), e.GetSourceLine()};
  }
  return {0, 0};
}

TEST(BinaryFileTest, OpenModesAndFailures) {
  const TempDir dir;
  const std::string path = dir / "data.bin";
  BinaryFile file;
  EXPECT_EQ(OpenFailure(file, path, BinaryFile::OpenMode::kReadWriteExisting),
            std::make_pair(ENOENT, 239));
  EXPECT_FALSE(file.IsOpen());

  file.Open(Wide(path), BinaryFile::OpenMode::kCreateTruncateReadWrite);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(OpenFailure(file, path, BinaryFile::OpenMode::kReadWriteExisting),
            std::make_pair(EINVAL, 239));
  EXPECT_TRUE(file.IsOpen()) << "a refused second open keeps the first";
  EXPECT_EQ(file.Write("hello world", 11), 11);
  EXPECT_EQ(file.Seek(6, SEEK_SET), 6);
  // The zeros after the 5 bytes read end the string for the comparison below.
  char buffer[32] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5) << "short only at the end of the file";
  EXPECT_STREQ(buffer, "world");
  file.Close();

  file.Open(Wide(path), BinaryFile::OpenMode::kReadWriteExisting);
  EXPECT_EQ(file.Seek(0, SEEK_END), 11) << "opening an existing file keeps its bytes";
  file.Close();
  file.Open(Wide(path), BinaryFile::OpenMode::kCreateTruncateReadWrite);
  EXPECT_EQ(file.Seek(0, SEEK_END), 0);
  file.Close();
  // Creating makes the file only, not the folder above it.
  EXPECT_EQ(OpenFailure(file, dir / "missing/x", BinaryFile::OpenMode::kCreateTruncateReadWrite),
            std::make_pair(ENOENT, 239));
}

TEST(BinaryFileTest, ClosedFileAndOversizedCounts) {
  BinaryFile closed;
  char byte = 0;
  EXPECT_EQ(closed.Read(&byte, 1), -1);
  EXPECT_EQ(closed.Write(&byte, 1), -1);
  EXPECT_EQ(closed.Seek(0, SEEK_SET), -1);

  const TempDir dir;
  BinaryFile file;
  file.Open(Wide(dir / "f"), BinaryFile::OpenMode::kCreateTruncateReadWrite);
  try {
    // 2^32 does not fit a 32-bit count. Only one byte exists behind the pointer, so the count has
    // to be refused before any data is touched.
    file.Write(&byte, std::size_t{1} << 32);
    ADD_FAILURE() << "no exception";
  } catch (const vx::qsa::exception::OutOfRange& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/NumericCast");
    EXPECT_EQ(e.GetSourceLine(), 67);
  }
  // 2^31 fits an unsigned 32-bit count but not a signed result, so here the call returns -1
  // instead of throwing.
  EXPECT_EQ(file.Read(&byte, 0x80000000u), -1) << "the result would not fit 32 bits";
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace vx::qsa::osdep
