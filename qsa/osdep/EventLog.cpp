/*
 * Keeps a ring of fixed-size HTML table rows in one file by overwriting bytes at computed offsets.
 * Open checks the counters stored at the top of the file and then reuses, rebuilds or recreates
 * it. After that, WriteEntry turns the previous row plain, writes the next one highlighted and
 * stores the counters again. The members count_, newest_ and capacity_ mirror the stored counters,
 * and rows are numbered from 1. A failure while creating the file leaves it closed, and WriteEntry
 * then returns false at once.
 */
#include "qsa/osdep/EventLog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "qsa/osdep/OSError.h"
#include "qsa/osdep/Path.h"
#include "qsa/osdep/TimeFormatting.h"

namespace vx::qsa::osdep {
namespace {

constexpr std::string_view kHead =
    "<html>\n<head><meta name=\"GENERATOR\" content=\"VX Internal Event Log for Quorell\">"
    "<title>Internal Event Log </title></head>\n<body>\n<a href=\"#X\"><font "
    "color=\"#912B65\"><center><b>Click here to view the most recent Internal "
    "Event.</b></center></font></a>\n<table border>\n<tr bgcolor=\"#006696\" "
    "align=center><td><font color=\"#FFFFFF\"><b>Time</b></font></td><td><font "
    "color=\"#FFFFFF\"><b>Priority</b></font></td><td><font "
    "color=\"#FFFFFF\"><b>Module</b></font></td><td><font "
    "color=\"#FFFFFF\"><b>Line</b></font></td><td><font "
    "color=\"#FFFFFF\"><b>Description</b></font></td></tr>\n";
constexpr std::string_view kFooter = "</table>\n</body>\n</html>\n";
// The ten spaces hold the longest 32-bit number, 4294967295.
constexpr std::string_view kCounterLine = "<!--          -->\n";
// Both starts are 42 bytes long, which is where the time text begins, so a row can change between
// highlighted and plain without touching its cells. The spaces in the plain start cover the
// 16-byte anchor.
constexpr std::string_view kHighlightedStart = "<tr bgcolor=\"#FFD700\"><td><a name=\"X\"></a>";
constexpr std::string_view kPlainStart = "<tr bgcolor=\"#FFFFFF\"><td>                ";
static_assert(kHead.size() == kEventLogHeadSize);
static_assert(kFooter.size() == kEventLogFooterSize);
static_assert(kCounterLine.size() == kEventLogCounterLineSize);
static_assert(kHighlightedStart.size() == kPlainStart.size());

// Where each cell's text starts in a row, and how much of it the cell holds.
struct Cell {
  std::size_t offset;
  std::size_t width;
};
// Each cell ends where MakeBlankRow puts its closing tag: the time text runs from 42 to 90, the
// module text from 127 to 382.
constexpr Cell kTimeCell{42, 48};
constexpr Cell kPriorityCell{112, 6};
constexpr Cell kModuleCell{127, 255};
constexpr Cell kLineCell{404, 6};
constexpr Cell kDescriptionCell{419, 255};

constexpr std::size_t kCounterNumberOffset = 4;
constexpr std::size_t kCounterReadSize = 32;
constexpr std::uint32_t kBlankRowsPerWrite = 256;

using Row = std::array<char, kEventLogRowSize>;

// Spaces fill what the tags do not cover, so an empty cell keeps its full width. The last tag ends
// at 679 + 6 = 685, the row size.
Row MakeBlankRow() {
  Row row;
  row.fill(' ');
  const auto put = [&row](std::size_t offset, std::string_view piece) {
    std::memcpy(row.data() + offset, piece.data(), piece.size());
  };
  put(0, "<tr bgcolor=\"#FFFFFF\">");
  put(22, "<td>");
  put(90, "</td>");
  put(95, "<td align=center>");
  put(118, "</td>");
  put(123, "<td>");
  put(382, "</td>");
  put(387, "<td align=center>");
  put(410, "</td>");
  put(415, "<td>");
  put(674, "</td>");
  put(679, "</tr>\n");
  return row;
}

const Row& BlankRow() {
  static const Row row = MakeBlankRow();
  return row;
}

// Row 1 lies at 618 and row 3 at 618 + 2 * 685 = 1988. Row 0 must not be passed, since row - 1
// would wrap around.
std::uint64_t RowOffset(std::uint32_t row) {
  return kEventLogRowsOffset + std::uint64_t{row - 1} * kEventLogRowSize;
}

// Adds no padding, so the cell must still be blank, or the tail of a longer text would remain.
void PutCell(Row& row, Cell cell, std::string_view text) {
  text = text.substr(0, cell.width);
  std::memcpy(row.data() + cell.offset, text.data(), text.size());
}

std::string Decimal(std::uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// Leading spaces, then digits up to the first other byte; nothing when there are no digits or
// the number does not fit 32 bits.
bool ParseCounter(std::string_view text, std::uint32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data();
}

}  // namespace

vx::qsa::TaskMemWString EventLogFileName(const vx::qsa::TaskMemWString& module_path) {
  const vx::qsa::TaskMemWString file = GetFileNamePart(module_path);
  const std::u16string_view name = file.View().substr(0, file.View().find(u'.'));
  vx::qsa::TaskMemWString html(name.data(), static_cast<std::uint32_t>(name.size()));
  html.Append(u".html");
  return html;
}

void InternalEventLog::Open(const vx::qsa::TaskMemWString& path, std::uint32_t size,
                            std::uint32_t minimum_priority) {
  capacity_ = std::min(size, kEventLogMaxCapacity);
  count_ = 0;
  newest_ = 0;
  minimum_priority_ = minimum_priority;
  path_ = path;
  try {
    file_.Open(path_, BinaryFile::OpenMode::kReadWriteExisting);
  } catch (const PosixError&) {
  }
  Counters stored{};
  if (!ReadCounters(stored)) {
    CreateEmpty();
  } else if (stored.capacity == capacity_) {
    count_ = stored.count;
    newest_ = stored.newest;
  } else if (!Rebuild(stored)) {
    CreateEmpty();
  }
}

// Accepts the counters only if they fit each other and the file's length. With a capacity of 10,
// count 3 and newest 5 are refused because rows fill from 1 upwards, while count 0 and newest 10
// pass because CreateEmpty stores just that.
bool InternalEventLog::ReadCounters(Counters& counters) {
  std::uint32_t* const fields[] = {&counters.count, &counters.newest, &counters.capacity};
  for (std::size_t i = 0; i < 3; ++i) {
    char text[kCounterReadSize];
    if (file_.Seek(static_cast<std::int64_t>(i * kEventLogCounterLineSize + kCounterNumberOffset),
                   SEEK_SET) < 0) {
      return false;
    }
    // The 32 bytes start at the number and can run into the following line; ParseCounter stops at
    // the first byte after the digits. A short read is enough if it holds digits.
    const std::int32_t n = file_.Read(text, sizeof text);
    if (n <= 0 || !ParseCounter(std::string_view(text, static_cast<std::size_t>(n)), *fields[i])) {
      return false;
    }
  }
  // Counters that no log of ours can hold, or a file cut short or grown, mean a damaged file;
  // trusting them would read and write rows outside the file's fixed size.
  if (counters.capacity > kEventLogMaxCapacity || counters.count > counters.capacity ||
      counters.newest > counters.capacity ||
      (counters.count != 0 && (counters.newest == 0 || counters.newest > counters.count))) {
    return false;
  }
  const std::int64_t end = file_.Seek(0, SEEK_END);
  return end >= 0 && static_cast<std::uint64_t>(end) == EventLogFileSize(counters.capacity);
}

// Reads the rows to keep into memory before Recreate truncates the file. False means that this
// reading failed, and Open then makes an empty log. From Recreate on the result is true even on
// failure, with the file left closed.
bool InternalEventLog::Rebuild(const Counters& stored) {
  const std::uint32_t keep = std::min(stored.count, capacity_);
  std::string older;
  std::string newer;
  const auto read_rows = [this](std::uint32_t first_row, std::uint32_t rows, std::string& out) {
    out.resize(std::size_t{rows} * kEventLogRowSize);
    if (rows == 0) return true;
    return file_.Seek(static_cast<std::int64_t>(RowOffset(first_row)), SEEK_SET) >= 0 &&
           file_.Read(out.data(), out.size()) == static_cast<std::int32_t>(out.size());
  };
  // The kept rows either end at the newest one without a wrap or continue from the end of the ring
  // to its start. With 5 rows stored, newest 2 and room for 4, rows 1 and 2 are read as newer and,
  // from 5 - 4 + 2 + 1 = 4, rows 4 and 5 as older.
  if (keep <= stored.newest) {
    if (!read_rows(stored.newest - keep + 1, keep, newer)) return false;
  } else if (!read_rows(1, stored.newest, newer) ||
             !read_rows(stored.count - keep + stored.newest + 1, keep - stored.newest, older)) {
    return false;
  }
  if (!Recreate()) return true;
  count_ = keep;
  newest_ = keep;
  // These writes carry on from byte 54, where WriteCounters leaves the file position, so their
  // order is the layout of the file.
  const bool written = WriteCounters() && file_.Write(kHead.data(), kHead.size()) >= 0 &&
                       file_.Write(older.data(), older.size()) >= 0 &&
                       file_.Write(newer.data(), newer.size()) >= 0 &&
                       WriteBlankRows(capacity_ - keep) && WriteFooter();
  if (!written) file_.Close();
  return true;
}

void InternalEventLog::CreateEmpty() {
  if (!Recreate()) return;
  count_ = 0;
  // Marking the last row as newest makes the first entry wrap to row 1.
  newest_ = capacity_;
  const bool written = WriteCounters() && file_.Write(kHead.data(), kHead.size()) >= 0 &&
                       WriteBlankRows(capacity_) && WriteFooter();
  if (!written) file_.Close();
}

bool InternalEventLog::Recreate() {
  file_.Close();
  try {
    file_.Open(path_, BinaryFile::OpenMode::kCreateTruncateReadWrite);
  } catch (const PosixError&) {
    return false;
  }
  return true;
}

bool InternalEventLog::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  return file_.Seek(static_cast<std::int64_t>(offset), SEEK_SET) ==
             static_cast<std::int64_t>(offset) &&
         file_.Write(data, size) == static_cast<std::int32_t>(size);
}

bool InternalEventLog::WriteCounters() {
  std::array<char, 3 * kEventLogCounterLineSize> lines;
  const std::uint32_t values[] = {count_, newest_, capacity_};
  for (std::size_t i = 0; i < 3; ++i) {
    char* line = lines.data() + i * kEventLogCounterLineSize;
    std::memcpy(line, kCounterLine.data(), kCounterLine.size());
    const std::string number = Decimal(values[i]);
    std::memcpy(line + kCounterNumberOffset, number.data(), number.size());
  }
  return WriteAt(0, lines.data(), lines.size());
}

bool InternalEventLog::WriteBlankRows(std::uint32_t rows) {
  std::string chunk;
  chunk.reserve(std::size_t{std::min(rows, kBlankRowsPerWrite)} * kEventLogRowSize);
  for (std::uint32_t i = 0; i < std::min(rows, kBlankRowsPerWrite); ++i) {
    chunk.append(BlankRow().data(), BlankRow().size());
  }
  // For 600 rows the same chunk is written as 256, 256 and then 88 rows.
  while (rows > 0) {
    const std::uint32_t now = std::min(rows, kBlankRowsPerWrite);
    const std::size_t bytes = std::size_t{now} * kEventLogRowSize;
    if (file_.Write(chunk.data(), bytes) != static_cast<std::int32_t>(bytes)) return false;
    rows -= now;
  }
  return true;
}

bool InternalEventLog::WriteFooter() {
  return file_.Write(kFooter.data(), kFooter.size()) == static_cast<std::int32_t>(kFooter.size());
}

bool InternalEventLog::WriteEntry(AbsTime time, std::uint32_t priority, std::string_view module,
                                  std::uint32_t line, std::string_view description) {
  if (!file_.IsOpen()) return false;
  if (priority < minimum_priority_ || capacity_ == 0) return true;

  std::string time_text;
  if (time != kAbsTimeMin) {
    const vx::qsa::TaskMemString narrow(AbsTimeToString(
        time, nullptr, nullptr, 3, kTimeZoneLocalRuntime, false, nullptr, kDecimalSeparatorUser));
    time_text.assign(narrow.View());
  }

  // Takes the highlight and the anchor off the previous row, so that the link at the top of the
  // page finds only the new one. In a log just made by CreateEmpty this rewrites the blank last
  // row with the bytes it already has.
  if (newest_ != 0 && !WriteAt(RowOffset(newest_), kPlainStart.data(), kPlainStart.size())) {
    return false;
  }
  // With a capacity of 3 the entries go to rows 1, 2, 3, 1 and so on, while count_ stays at 3.
  newest_ = newest_ >= capacity_ ? 1 : newest_ + 1;
  if (count_ < capacity_) ++count_;

  Row row = BlankRow();
  std::memcpy(row.data(), kHighlightedStart.data(), kHighlightedStart.size());
  PutCell(row, kTimeCell, time_text);
  PutCell(row, kPriorityCell, Decimal(priority));
  PutCell(row, kModuleCell, module);
  PutCell(row, kLineCell, Decimal(line));
  PutCell(row, kDescriptionCell, description);
  return WriteAt(RowOffset(newest_), row.data(), row.size()) && WriteCounters();
}

}  // namespace vx::qsa::osdep
