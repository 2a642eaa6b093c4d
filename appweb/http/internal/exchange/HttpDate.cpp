/*
 * Converts between time_t and the date texts of HTTP header fields, all in GMT. Format writes one
 * 29-byte layout by fixed offsets, and FormatHttpDate and CurrentHttpDate each put a one-entry
 * cache per thread in front of it, so no lock is needed. ParseHttpDate picks one of three layouts
 * from the comma position and the length, checks the separators, and turns the fields into a time
 * with timegm.
 */
#include "appweb/http/internal/exchange/HttpDate.h"

#include <algorithm>
#include <cstring>

namespace appweb::http {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i) {
    if (m == kMonths[i]) return i;
  }
  return -1;
}

// Accepts decimal digits only, with no sign or space. Callers pass at most four characters, so out
// cannot overflow.
bool Digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Takes exactly HH:MM:SS; a second of 60 passes, which leaves room for a leap second.
bool ParseClock(std::string_view s, std::tm& tm) {
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && Digits(s.substr(0, 2), tm.tm_hour) &&
         Digits(s.substr(3, 2), tm.tm_min) && Digits(s.substr(6, 2), tm.tm_sec) &&
         tm.tm_hour < 24 && tm.tm_min < 60 && tm.tm_sec < 61;
}

void Put2(char* at, int n) {
  at[0] = static_cast<char>('0' + n / 10);
  at[1] = static_cast<char>('0' + n % 10);
}

void Format(std::time_t t, char* out) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  std::memcpy(out, kDays[tm.tm_wday], 3);
  std::memcpy(out + 3, ", ", 2);
  Put2(out + 5, tm.tm_mday);
  out[7] = ' ';
  std::memcpy(out + 8, kMonths[tm.tm_mon], 3);
  out[11] = ' ';
  // Put2 writes two digits per half, so the year is held to 0..9999: 1994 is written as 19 and 94.
  int year = std::max(0, tm.tm_year + 1900) % 10000;
  Put2(out + 12, year / 100);
  Put2(out + 14, year % 100);
  out[16] = ' ';
  Put2(out + 17, tm.tm_hour);
  out[19] = ':';
  Put2(out + 20, tm.tm_min);
  out[22] = ':';
  Put2(out + 23, tm.tm_sec);
  std::memcpy(out + 25, " GMT", 4);
}

}  // namespace

void FormatHttpDate(std::time_t t, char* out) {
  // A busy server formats the same few times over and over (the current second, the
  // modification time of a popular file): the last one is kept per thread.
  thread_local std::time_t lastTime = -1;
  thread_local char last[kHttpDateLength];
  if (t != lastTime) {
    Format(t, last);
    lastTime = t;
  }
  std::memcpy(out, last, kHttpDateLength);
}

bool ParseHttpDate(std::string_view text, std::time_t& out) {
  std::tm tm{};
  int year = 0;
  size_t comma = text.find(',');
  if (comma == 3 && text.size() == kHttpDateLength) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text.substr(25) != " GMT")
      return false;
    if (!Digits(text.substr(5, 2), tm.tm_mday) || !Digits(text.substr(12, 4), year)) return false;
    // An unknown month gives -1, which the check shared by all three layouts refuses further down.
    tm.tm_mon = MonthIndex(text.substr(8, 3));
    if (!ParseClock(text.substr(17, 8), tm)) return false;
  } else if (comma != std::string_view::npos) {
    // "Sunday, 06-Nov-94 08:49:37 GMT"
    std::string_view rest = text.substr(comma + 1);
    if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' ||
        rest[10] != ' ' || rest.substr(19) != " GMT")
      return false;
    if (!Digits(rest.substr(1, 2), tm.tm_mday) || !Digits(rest.substr(8, 2), year)) return false;
    // Two-digit years pivot at 70: 94 becomes 1994, 69 becomes 2069.
    year += year < 70 ? 2000 : 1900;
    tm.tm_mon = MonthIndex(rest.substr(4, 3));
    if (!ParseClock(rest.substr(11, 8), tm)) return false;
  } else if (text.size() == 24) {
    // "Sun Nov  6 08:49:37 1994"
    if (text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') return false;
    std::string_view day = text.substr(8, 2);
    // asctime pads a one-digit day with a space, which Digits would refuse.
    if (day[0] == ' ') day.remove_prefix(1);
    if (!Digits(day, tm.tm_mday) || !Digits(text.substr(20, 4), year)) return false;
    tm.tm_mon = MonthIndex(text.substr(4, 3));
    if (!ParseClock(text.substr(11, 8), tm)) return false;
  } else {
    return false;
  }
  if (tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || year < 1970) return false;
  tm.tm_year = year - 1900;
  out = timegm(&tm);
  // Years before 1970 are refused above, so -1 cannot be a real date here and means that timegm
  // failed.
  return out != static_cast<std::time_t>(-1);
}

// The view points into this thread's buffer, which a call in a later second overwrites, so a
// caller that holds it longer must copy it. The cache is separate from the one in FormatHttpDate,
// so formatting file times does not evict the current second.
std::string_view CurrentHttpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[kHttpDateLength];
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    Format(now, cached);
    cachedSecond = now;
  }
  return {cached, kHttpDateLength};
}

}  // namespace appweb::http
