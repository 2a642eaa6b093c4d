/*
 * Compiles an access log format into a list of pieces, then writes one line per record by walking
 * that list. Parsing does all the validation, so formatting has no failure path and only appends
 * to the caller's buffer. Text from the exchange passes through AppendEscaped, whereas literal
 * text from the format is copied as it stands.
 */
#include "appweb/runtime/internal/AccessFormat.h"

#include <array>
#include <charconv>
#include <ctime>
#include <iterator>

namespace appweb {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One lookup per byte: values are scanned on every line.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x7f || c == '"' || c == '\\';
  return table;
}();

void AppendNumber(std::string& out, int64 value) {
  // The longest int64 takes 20 characters, sign included, so the conversion cannot run out of
  // room.
  char digits[24];
  auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

void AppendTextOrDash(std::string& out, std::string_view value) {
  if (value.empty()) {
    out += '-';
  } else {
    AppendEscaped(out, value);
  }
}

// Unlike AppendTextOrDash, this keeps absent and empty apart: a missing header logs '-', a header
// with an empty value logs nothing.
void AppendField(std::string& out, std::optional<std::string_view> value) {
  if (value) {
    AppendEscaped(out, *value);
  } else {
    out += '-';
  }
}

// Lines of one second share their time text: localtime_r is not cheap at this rate.
void AppendTime(std::string& out, std::chrono::system_clock::time_point at) {
  // The cache is per thread, so workers reuse their own text without a lock and never see another
  // thread's half-written buffer.
  thread_local time_t cachedSecond = -1;
  thread_local char cached[40];
  thread_local int cachedLength = 0;
  time_t second = std::chrono::system_clock::to_time_t(at);
  if (second != cachedSecond) {
    tm local{};
    localtime_r(&second, &local);
    // The offset is reduced to minutes and its sign taken off first, so that the division and
    // remainder below both work on a non-negative number: -12600 seconds becomes 210 minutes and
    // prints as -0330.
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    cachedLength =
        std::snprintf(cached, sizeof cached, "[%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld]",
                      local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                      local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
    cachedSecond = second;
  }
  out.append(cached, static_cast<size_t>(cachedLength));
}

void AppendRequestLine(std::string& out, const AccessRecord& record) {
  // The buffer may already hold earlier fields of the line, so "nothing written yet" is judged
  // against this starting size and not against an empty buffer. A record with method GET, target
  // "/" and no protocol gives "GET /", without a trailing space.
  size_t start = out.size();
  for (std::string_view piece : {record.method, record.target, record.protocol}) {
    if (piece.empty()) continue;
    if (out.size() > start) out += ' ';
    AppendEscaped(out, piece);
  }
  if (out.size() == start) out += '-';
}

std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string_view QueryOf(std::string_view target) {
  // The question mark stays with the query, so path and query written side by side restore the
  // target: "/a?b=1" splits into "/a" and "?b=1".
  size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark);
}

}  // namespace

// Copies unescaped stretches in one append each and breaks only at a byte that needs escaping;
// start marks the first byte not yet copied. A newline becomes \x0a and the byte 0xE9 becomes
// \xe9. Since the backslash is itself escaped, an escape sequence in the output cannot be confused
// with the same characters in the input.
void AppendEscaped(std::string& out, std::string_view value) {
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(value.substr(start, i - start));
    out += '\\';
    if (c == '"' || c == '\\') {
      out += static_cast<char>(c);
    } else {
      out += 'x';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    // Moves past the escaped byte, which would otherwise be copied a second time in raw form by
    // the next append.
    start = i + 1;
  }
  out.append(value.substr(start));
}

// Scans the text once, with at always pointing to the next unread character. Plain characters and
// "%%" gather in literal until a code flushes them, so "%h - %s" becomes three pieces: the remote
// address, the literal " - " and the status. The first error ends the parse and no partial format
// is returned.
std::optional<AccessFormat> AccessFormat::parse(std::string_view text, std::string* error) {
  struct Letter {
    char letter;
    Code code;
  };
  static constexpr Letter kLetters[] = {
      {'h', Code::kRemoteAddress}, {'a', Code::kRemoteAddress}, {'l', Code::kIdent},
      {'u', Code::kRemoteUser},    {'t', Code::kTime},          {'r', Code::kRequestLine},
      {'m', Code::kMethod},        {'U', Code::kPath},          {'q', Code::kQuery},
      {'H', Code::kProtocol},      {'s', Code::kStatus},        {'b', Code::kBytesOrDash},
      {'B', Code::kBytes},         {'D', Code::kMicroseconds},  {'T', Code::kSeconds},
  };
  auto failed = [error](std::string reason) -> std::optional<AccessFormat> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  AccessFormat format;
  std::string literal;
  auto add = [&](Code code, std::string name) {
    if (!literal.empty()) format.pieces_.push_back({Code::kLiteral, std::move(literal)});
    // A moved-from string has no guaranteed content, so it is cleared before more literal text is
    // gathered.
    literal.clear();
    format.pieces_.push_back({code, std::move(name)});
  };
  size_t at = 0;
  while (at < text.size()) {
    char c = text[at++];
    if (c != '%') {
      literal += c;
      continue;
    }
    if (at == text.size()) return failed("the format ends with a lone '%'");
    char next = text[at++];
    if (next == '%') {
      literal += '%';
    } else if (next == '{') {
      size_t close = text.find('}', at);
      // The checks on close reject a missing brace, an empty name such as "%{}i", and a brace that
      // ends the text; the last one also makes reading text[close + 1] valid.
      if (close == std::string_view::npos || close == at || close + 1 >= text.size())
        return failed("%{Name} must name a header and end in i or o");
      char kind = text[close + 1];
      if (kind != 'i' && kind != 'o') return failed("%{Name} must be followed by i or o");
      add(kind == 'i' ? Code::kRequestHeader : Code::kResponseHeader,
          std::string(text.substr(at, close - at)));
      at = close + 2;
    } else if (next == '>' && at < text.size() && text[at] == 's') {
      ++at;
      add(Code::kStatus, {});
    } else {
      const Letter* found = nullptr;
      for (const Letter& letter : kLetters) {
        if (letter.letter == next) found = &letter;
      }
      if (!found) return failed(std::string("unknown format code %") + next);
      add(found->code, {});
    }
  }
  // Text after the last code has no later code to flush it, so it is added here.
  if (!literal.empty()) format.pieces_.push_back({Code::kLiteral, std::move(literal)});
  return format;
}

void AccessFormat::format(const AccessRecord& record, std::string& out) const {
  for (const Piece& piece : pieces_) {
    switch (piece.code) {
      case Code::kLiteral:
        out += piece.text;
        break;
      case Code::kRemoteAddress:
        AppendTextOrDash(out, record.remoteAddress);
        break;
      case Code::kIdent:
        out += '-';
        break;
      case Code::kRemoteUser:
        AppendTextOrDash(out, record.remoteUser);
        break;
      case Code::kTime:
        AppendTime(out, record.started);
        break;
      case Code::kRequestLine:
        AppendRequestLine(out, record);
        break;
      case Code::kMethod:
        AppendTextOrDash(out, record.method);
        break;
      case Code::kPath:
        AppendTextOrDash(out, PathOf(record.target));
        break;
      case Code::kQuery:
        // An absent query adds nothing, not '-', which would otherwise run on from the path in a
        // format such as "%U%q".
        AppendEscaped(out, QueryOf(record.target));
        break;
      case Code::kProtocol:
        AppendTextOrDash(out, record.protocol);
        break;
      case Code::kStatus:
        AppendNumber(out, record.status);
        break;
      case Code::kBytesOrDash:
        if (record.bodyBytes > 0) {
          AppendNumber(out, record.bodyBytes);
        } else {
          out += '-';
        }
        break;
      case Code::kBytes:
        AppendNumber(out, record.bodyBytes);
        break;
      case Code::kMicroseconds:
        AppendNumber(out, record.duration.count());
        break;
      case Code::kSeconds:
        // The cast truncates toward zero: 1999999 microseconds are logged as 1 second.
        AppendNumber(out,
                     std::chrono::duration_cast<std::chrono::seconds>(record.duration).count());
        break;
      case Code::kRequestHeader:
        AppendField(out, record.requestHeaders(piece.text));
        break;
      case Code::kResponseHeader:
        AppendField(out, record.responseHeaders(piece.text));
        break;
    }
  }
  out += '\n';
}

}  // namespace appweb
