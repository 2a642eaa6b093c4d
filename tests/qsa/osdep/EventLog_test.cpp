/*
 * Tests an event log kept as an HTML table of fixed-size rows used as a ring. Three counters at
 * the start of the file (entry count, newest row, capacity) say how to read the rows, so a log can
 * be reopened, resized or rejected from the file alone. Most tests open a log, write numbered
 * entries, then read the raw file back and compare bytes at fixed offsets. Because everything has
 * a fixed width, file size and row positions follow from the capacity alone.
 */
#include "qsa/osdep/EventLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using testing::TempDir;
using vx::qsa::TaskMemWString;

// Both row starts are 42 characters long, so the highlight can move to another row by overwriting
// in place, without shifting any byte.
constexpr std::string_view kHighlighted = "<tr bgcolor=\"#FFD700\"><td><a name=\"X\"></a>";
constexpr std::string_view kPlain = "<tr bgcolor=\"#FFFFFF\"><td>                ";

class EventLogTest : public ::testing::Test {
 protected:
  EventLogTest() : file_(dir_ / "tool.html") {}

  TaskMemWString Path() const {
    const std::u16string wide(file_.begin(), file_.end());
    return TaskMemWString(wide.c_str());
  }

  // The last argument is the lowest priority to be logged; 0 lets all the entries of these tests
  // through.
  void Open(InternalEventLog& log, std::uint32_t size) const { log.Open(Path(), size, 0); }

  // Writes entries "entry <first>" .. "entry <last>" with no time, so the rows are exact.
  static void WriteEntries(InternalEventLog& log, int first, int last) {
    for (int i = first; i <= last; ++i) {
      ASSERT_TRUE(log.WriteEntry(kAbsTimeMin, 1000, "mod/file", static_cast<std::uint32_t>(i),
                                 "entry " + std::to_string(i)));
    }
  }

  std::string Contents() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string Row(const std::string& contents, std::uint32_t row) {
    // Rows count from 1, as the newest counter does, so row 1 starts right at the rows offset.
    return contents.substr(kEventLogRowsOffset + (row - 1) * kEventLogRowSize, kEventLogRowSize);
  }

  static std::string Counters(std::uint32_t count, std::uint32_t newest, std::uint32_t capacity) {
    std::string out;
    // Each field is padded to 10 characters and wrapped in 8 more, so a counter takes 18 bytes and
    // the three take 54, the offset where the HTML begins.
    for (std::uint32_t value : {count, newest, capacity}) {
      std::string field = std::to_string(value);
      field.resize(10, ' ');
      out += "<!--" + field + "-->\n";
    }
    return out;
  }

  // The description cell of a row up to its padding.
  static std::string Description(const std::string& row) {
    // The cell starts at 419 and is 255 wide. In a blank row no other character is found, npos + 1
    // wraps to 0, and the result is empty.
    const std::string cell = row.substr(419, 255);
    return cell.substr(0, cell.find_last_not_of(' ') + 1);
  }

  // Checks the whole file: size, counters, head, footer, and that exactly `newest` is
  // highlighted, with the expected entry number in each listed row.
  void ExpectLog(std::uint32_t count, std::uint32_t newest, std::uint32_t capacity,
                 const std::vector<std::pair<std::uint32_t, int>>& entries) const {
    const std::string contents = Contents();
    // Stops here on a wrong size, because the offsets used below are meaningful only in a file of
    // the right length.
    ASSERT_EQ(contents.size(), EventLogFileSize(capacity));
    EXPECT_EQ(contents.substr(0, 54), Counters(count, newest, capacity));
    EXPECT_EQ(contents.substr(54, 7), "<html>\n");
    EXPECT_EQ(contents.substr(contents.size() - 25), "</table>\n</body>\n</html>\n");
    for (std::uint32_t r = 1; r <= capacity; ++r) {
      const std::string start = Row(contents, r).substr(0, 42);
      EXPECT_EQ(start, r == newest && count > 0 ? kHighlighted : kPlain) << "row " << r;
    }
    for (const auto& [row, entry] : entries) {
      EXPECT_EQ(Description(Row(contents, row)), "entry " + std::to_string(entry)) << "row " << row;
    }
  }

  // Must stay above file_: members are built in this order, and the file's path is made from the
  // folder's.
  TempDir dir_;
  std::string file_;
};

TEST(EventLogFileNameTest, CutAtTheFirstDot) {
  // Only dots in the last path component count: "tool.beta.exe" is cut to "tool", while the dot in
  // the folder "a.b" does no harm.
  const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
      {u"/usr/bin/tool.beta.exe", u"tool.html"},
      {u"/usr/bin/tool", u"tool.html"},
      {u"/opt/a.b/prog", u"prog.html"},
      {u"relative.x", u"relative.html"},
  };
  for (const auto& [module, name] : cases) {
    EXPECT_EQ(EventLogFileName(module).View(), std::u16string_view(name));
  }
}

TEST_F(EventLogTest, NewLogAndFirstEntry) {
  InternalEventLog log;
  Open(log, 1000);
  ASSERT_TRUE(log.IsOpen());
  // An empty log has its newest row at the capacity, so that the first entry steps past the end
  // and lands in row 1.
  ExpectLog(0, 1000, 1000, {});
  // 643 bytes of fixed text plus 1000 rows of 685 bytes.
  EXPECT_EQ(Contents().size(), 685643u);
  EXPECT_EQ(Row(Contents(), 1000), Row(Contents(), 1)) << "blank rows are identical";

  ASSERT_TRUE(log.WriteEntry(kAbsTimeMin, 1000, "vx/qsa/osdep/GetCommonAppDataDirectory", 61,
                             "failed to get common appdata directory"));
  ExpectLog(1, 1, 1000, {});
  const std::string row = Row(Contents(), 1);
  // kAbsTimeMin leaves the 48 characters of the time cell blank. Module and description are 38
  // characters each, padded to 255.
  const std::string expected =
      std::string(kHighlighted) + std::string(48, ' ') + "</td><td align=center>1000  </td><td>" +
      "vx/qsa/osdep/GetCommonAppDataDirectory" + std::string(255 - 38, ' ') +
      "</td><td align=center>61    </td><td>failed to get common appdata directory" +
      std::string(255 - 38, ' ') + "</td></tr>\n";
  EXPECT_EQ(row, expected);
}

TEST_F(EventLogTest, RingOverwritesTheOldestRow) {
  InternalEventLog log;
  Open(log, 1000);
  WriteEntries(log, 1, 1001);
  EXPECT_EQ(log.Count(), 1000u);
  EXPECT_EQ(log.Newest(), 1u);
  // Entry 1001 has wrapped round to row 1 and replaced entry 1, so the oldest entry left is number
  // 2, in row 2.
  ExpectLog(1000, 1, 1000, {{1, 1001}, {2, 2}, {1000, 1000}});
}

TEST_F(EventLogTest, ReopenWithTheSameCapacityKeepsEntries) {
  {
    // The inner scope ends this log before another object opens the same file; the tests below do
    // the same.
    InternalEventLog log;
    Open(log, 10);
    WriteEntries(log, 1, 3);
  }
  InternalEventLog log;
  Open(log, 10);
  EXPECT_EQ(log.Count(), 3u);
  WriteEntries(log, 4, 4);
  ExpectLog(4, 4, 10, {{1, 1}, {3, 3}, {4, 4}});
}

TEST_F(EventLogTest, ShrinkKeepsTheNewestEntries) {
  {
    InternalEventLog log;
    Open(log, 1000);
    WriteEntries(log, 1, 25);
  }
  InternalEventLog log;
  Open(log, 10);
  EXPECT_EQ(log.Capacity(), 10u);
  // The ten newest of 25 entries are 16 to 25. They move to the front in order, so row r holds
  // entry 15 + r.
  ExpectLog(10, 10, 10, {{1, 16}, {5, 20}, {10, 25}});
}

TEST_F(EventLogTest, ShrinkAWrappedRing) {
  {
    InternalEventLog log;
    Open(log, 10);
    WriteEntries(log, 1, 25);  // rows 1-5 hold 21-25, rows 6-10 hold 16-20
  }
  InternalEventLog log;
  Open(log, 8);
  // The eight newest, 18 to 25, begin in old row 8 and run on through row 10 to rows 1-5.
  // Shrinking straightens the ring: 18 goes to row 1 and 25 to row 8. The next entry then wraps to
  // row 1 and replaces 18, the oldest.
  ExpectLog(8, 8, 8, {{1, 18}, {3, 20}, {4, 21}, {8, 25}});
  WriteEntries(log, 26, 26);
  ExpectLog(8, 1, 8, {{1, 26}, {2, 19}, {8, 25}});
}

TEST_F(EventLogTest, GrowAppendsBlankRows) {
  {
    InternalEventLog log;
    Open(log, 10);
    WriteEntries(log, 1, 10);
  }
  InternalEventLog log;
  Open(log, 20);
  // Newest stays at 10, which is no longer the last row, so the next entry goes to row 11 instead
  // of wrapping.
  ExpectLog(10, 10, 20, {{1, 1}, {10, 10}});
  EXPECT_EQ(Row(Contents(), 11), Row(Contents(), 20));
  EXPECT_EQ(Description(Row(Contents(), 11)), "");
  WriteEntries(log, 11, 11);
  ExpectLog(11, 11, 20, {{10, 10}, {11, 11}});
}

TEST_F(EventLogTest, CapacityZeroAndLimits) {
  {
    InternalEventLog log;
    Open(log, 0);
    ASSERT_TRUE(log.IsOpen());
    // With no rows the entry is dropped, yet the call still reports success.
    EXPECT_TRUE(log.WriteEntry(kAbsTimeMin, 1000, "m", 1, "never written"));
    ExpectLog(0, 0, 0, {});
    EXPECT_EQ(Contents().size(), 643u);
  }
  InternalEventLog big;
  Open(big, 200000);
  // The capacity asked for is cut to 99999 rows.
  EXPECT_EQ(big.Capacity(), 99999u);
  EXPECT_EQ(std::filesystem::file_size(file_), EventLogFileSize(99999));
}

TEST_F(EventLogTest, PriorityAndClosedFile) {
  InternalEventLog log;
  log.Open(Path(), 5, 500);
  // The threshold is inclusive: 499 is skipped and 500 is stored. Both return true, so true does
  // not mean that a row was written.
  EXPECT_TRUE(log.WriteEntry(kAbsTimeMin, 499, "m", 1, "below"));
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_TRUE(log.WriteEntry(kAbsTimeMin, 500, "m", 1, "entry 1"));
  ExpectLog(1, 1, 5, {{1, 1}});

  InternalEventLog nowhere;
  const std::u16string missing = u"/nonexistent-osdep-dir/x.html";
  // Opening in a missing folder does not throw. The log just stays closed, and each write then
  // returns false.
  nowhere.Open(TaskMemWString(missing.c_str()), 5, 0);
  EXPECT_FALSE(nowhere.IsOpen());
  EXPECT_FALSE(nowhere.WriteEntry(kAbsTimeMin, 1000, "m", 1, "lost"));
}

TEST_F(EventLogTest, CellsAreCutToTheirWidth) {
  InternalEventLog log;
  Open(log, 3);
  const std::string long_text(300, 'd');
  const std::string long_module(300, 'm');
  ASSERT_TRUE(log.WriteEntry(GetCurrentAbsTime(), 1234567, long_module, 4294967295u, long_text));
  const std::string row = Row(Contents(), 1);
  EXPECT_EQ(row.substr(0, 42), kHighlighted);
  // Offsets add up from the cell widths: 42 + 48 = 90, + 22 of markup = 112, + 6 + 9 = 127, + 255
  // + 22 = 404, + 6 + 9 = 419, + 255 = 674, and 11 closing characters make 685. Numbers are cut
  // too: 1234567 becomes 123456.
  EXPECT_NE(row.substr(42, 48), std::string(48, ' ')) << "the time is shown";
  EXPECT_EQ(row.substr(90, 22), "</td><td align=center>");
  EXPECT_EQ(row.substr(112, 6), "123456");
  EXPECT_EQ(row.substr(127, 255), std::string(255, 'm'));
  EXPECT_EQ(row.substr(404, 6), "429496");
  EXPECT_EQ(row.substr(419, 255), std::string(255, 'd'));
  EXPECT_EQ(row.substr(674), "</td></tr>\n");
  EXPECT_EQ(Contents().size(), EventLogFileSize(3));
}

TEST_F(EventLogTest, DamagedFilesAreReplaced) {
  const std::string valid_counters = Counters(2, 2, 10);
  // The two rows with inconsistent counters are padded to the exact size for capacity 10, so
  // length alone cannot give them away. "too long" is 54 bytes over that size.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"garbage", std::string(2000, '\x7f')},
      {"no digits", "<!--x         -->\n<!--y         -->\n<!--z         -->\n"},
      {"truncated", valid_counters + "<html>\n"},
      {"count above capacity", Counters(11, 2, 10) + std::string(EventLogFileSize(10) - 54, ' ')},
      {"newest above count", Counters(2, 5, 10) + std::string(EventLogFileSize(10) - 54, ' ')},
      {"huge capacity", Counters(1, 1, 4000000000u) + "<html>"},
      {"too long", valid_counters + std::string(EventLogFileSize(10), ' ')},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the log opens the file.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    InternalEventLog log;
    Open(log, 10);
    ASSERT_TRUE(log.IsOpen());
    ExpectLog(0, 10, 10, {});
    WriteEntries(log, 1, 1);
    ExpectLog(1, 1, 10, {{1, 1}});
  }
}

}  // namespace
}  // namespace vx::qsa::osdep
