#include "appweb/http/internal/transport/Http1Reader.h"

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <utility>

#include "appweb/http/internal/exchange/RequestFields.h"
#include "appweb/http/internal/exchange/RequestPath.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "qsa/Text.h"

namespace appweb::http {
namespace {

// A chunk-size line (size and extensions) longer than this is not a real client's.
constexpr uint32_t kMaxChunkLine = 1024;
constexpr uint32_t kMaxChunkDigits = 15;  // keeps the size below 2^60

// tchar of the field and method grammar, as a table: it is consulted for every byte of every
// method, field name and coding.
constexpr std::array<bool, 256> kTokenChars = AlphanumericTable("!#$%&'*+-.^_`|~");

bool IsTokenChar(char c) {
  return kTokenChars[static_cast<unsigned char>(c)];
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Field values: visible characters, blanks and obs-text; no control character, no bare CR.
bool IsFieldValueChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

// Request-target bytes: visible characters; obs-text is left to the target's own checks.
bool IsTargetChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F;
}

using vx::qsa::text::IsBlank;
using vx::qsa::text::TrimBlanks;

// Calls `each` with every trimmed element of a comma-separated list, empty ones included.
template <class Each>
void ForEachElement(std::string_view list, Each each) {
  while (true) {
    size_t comma = list.find(',');
    each(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Parses a Content-Length value ("12" or the list "12, 12"); false when malformed or when
// its elements disagree. Values past 2^63 saturate: they exceed every body limit anyway.
bool ParseContentLength(std::string_view value, uint64_t& out, bool& seen) {
  bool ok = true;
  ForEachElement(value, [&](std::string_view element) {
    if (element.empty() ||
        !std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      ok = false;
      return;
    }
    uint64_t n = 0;
    for (char c : element) n = n > (UINT64_MAX >> 4) ? UINT64_MAX >> 1 : n * 10 + (c - '0');
    if (seen && n != out) ok = false;
    out = n;
    seen = true;
  });
  return ok;
}

// The status for a Transfer-Encoding list: 0 when it ends in exactly one "chunked", 501 when
// codings we do not decode come before it, 400 for anything else (not ending in chunked,
// chunked twice, empty, malformed).
int CheckTransferCodings(std::string_view list) {
  int codings = 0;
  int chunked = 0;
  bool lastChunked = false;
  bool malformed = false;
  ForEachElement(list, [&](std::string_view element) {
    if (element.empty()) return;
    ++codings;
    lastChunked = boost::beast::iequals(element, "chunked");
    if (lastChunked) {
      ++chunked;
      return;
    }
    std::string_view name = TrimBlanks(element.substr(0, element.find(';')));
    if (!IsToken(name)) malformed = true;
  });
  if (malformed || codings == 0 || !lastChunked || chunked != 1) return kBadRequest;
  return codings > 1 ? kNotImplemented : 0;
}

}  // namespace

void Http1Reader::Begin(Request& request, const RequestLimits& limits) {
  request.Reset();
  request_ = &request;
  limits_ = limits;
  state_ = State::kRequestLine;
  status_ = 0;
  startedLine_ = false;
  headerBytes_ = 0;
  lengthFields_ = 0;
  lengthConflict_ = false;
  connectionClose_ = false;
  connectionKeepAlive_ = false;
  transferEncoding_.clear();
  sawTransferEncoding_ = false;
  chunkRemaining_ = 0;
  chunkLine_ = 0;
  chunkDigits_ = 0;
  trailerBytes_ = 0;
}

bool Http1Reader::Fail(int status) {
  status_ = status;
  state_ = State::kFailed;
  return false;
}

size_t Http1Reader::Read(std::string_view bytes, Progress& progress) {
  if (state_ == State::kFailed) {
    progress = Progress::kFailed;
    return 0;
  }
  if (state_ == State::kDone) {
    progress = Progress::kComplete;
    return 0;
  }
  if (!HeaderDone()) return ReadHeader(bytes, progress);
  return ReadBody(bytes, progress);
}

size_t Http1Reader::ReadHeader(std::string_view bytes, Progress& progress) {
  size_t pos = 0;
  progress = Progress::kNeedMore;
  while (progress == Progress::kNeedMore) {
    size_t lf = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    if (state_ == State::kRequestLine && !line.empty() && line != "\r") startedLine_ = true;
    int status = CheckPartialLine(line);
    if (status == 0 && lf == std::string_view::npos) return pos;
    if (status == 0) status = CompleteLine(line, progress);
    pos = lf == std::string_view::npos ? pos : lf + 1;
    if (status != 0) {
      Fail(status);
      progress = Progress::kFailed;
    }
  }
  return pos;
}

// One line of the header section with its CR (the LF removed); sets kHeader at its end.
int Http1Reader::CompleteLine(std::string_view line, Progress& progress) {
  if (line.empty() || line.back() != '\r') return kBadRequest;  // a bare LF
  line.remove_suffix(1);
  headerBytes_ += line.size() + 2;
  if (state_ == State::kRequestLine) return RequestLine(line);
  if (!line.empty()) return FieldLine(line);
  if (headerBytes_ > limits_.maxHeader) return kHeaderTooLarge;
  int status = EndOfHeader();
  if (status == 0) progress = Progress::kHeader;
  return status;
}

// Decides on an incomplete line as soon as it cannot become acceptable any more. Complete
// lines pass here first too, so a line gets the same answer however it arrived.
int Http1Reader::CheckPartialLine(std::string_view partial) const {
  if (state_ != State::kRequestLine) {
    return headerBytes_ + partial.size() > limits_.maxHeader ? kHeaderTooLarge : 0;
  }
  // Only what fits the header limit is looked at: every longer line is refused by it.
  std::string_view text = partial.substr(0, limits_.maxHeader + 1);
  bool tooLong = text.size() > limits_.maxHeader;
  size_t first = text.find(' ');
  if (first == std::string_view::npos) return tooLong ? kBadRequest : 0;
  size_t second = text.find(' ', first + 1);
  size_t targetEnd = second == std::string_view::npos ? text.size() : second;
  if (targetEnd - first - 1 > limits_.maxUri) return kUriTooLong;
  // A target still running at the header limit is what made the line too long.
  if (tooLong) return second == std::string_view::npos ? kUriTooLong : kBadRequest;
  return 0;
}

int Http1Reader::RequestLine(std::string_view line) {
  if (line.empty()) {
    // Empty lines before a request are skipped (a client may end a body with an extra CRLF).
    return headerBytes_ > limits_.maxHeader ? kBadRequest : 0;
  }
  headerBytes_ = line.size() + 2;
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return kBadRequest;
  size_t second = line.find(' ', first + 1);
  std::string_view target = line.substr(first + 1, second - first - 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return kBadRequest;
  }
  std::string_view method = line.substr(0, first);
  std::string_view version = line.substr(second + 1);
  if (!IsToken(method) || target.empty() ||
      !std::all_of(target.begin(), target.end(), IsTargetChar)) {
    return kBadRequest;
  }
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return kBadRequest;
  }
  if (headerBytes_ > limits_.maxHeader) return kBadRequest;
  if (version[5] != '1') return kVersionNotSupported;
  Request& r = *request_;
  r.method.assign(method);
  r.target.assign(target);
  // A later 1.x minor version is answered as 1.1.
  r.version = version[7] == '0' ? 10 : 11;
  state_ = State::kFields;
  return 0;
}

int Http1Reader::FieldLine(std::string_view line) {
  if (headerBytes_ > limits_.maxHeader) return kHeaderTooLarge;
  if (++request_->headerLines > limits_.maxHeaderLines) return kHeaderTooLarge;
  // A line starting with a blank continues the previous one (obs-fold): refused, since a
  // peer that unfolds differently would frame the request differently.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return kBadRequest;
  std::string_view name = line.substr(0, colon);
  std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (!std::all_of(value.begin(), value.end(), IsFieldValueChar)) return kBadRequest;
  KeepField(name, value);
  return 0;
}

void Http1Reader::KeepField(std::string_view name, std::string_view value) {
  Request& r = *request_;
  RequestField field = ClassifyRequestField(name);
  switch (field) {
    case RequestField::kHost:
      ++r.hostFields;
      r.host.assign(value);
      break;
    case RequestField::kContentLength: {
      ++lengthFields_;
      bool seen = lengthFields_ > 1;
      if (!ParseContentLength(value, r.contentLength, seen)) lengthConflict_ = true;
      break;
    }
    case RequestField::kTransferEncoding:
      sawTransferEncoding_ = true;
      transferEncoding_ += ',';
      transferEncoding_.append(value);
      break;
    case RequestField::kConnection:
      ForEachElement(value, [&](std::string_view token) {
        if (boost::beast::iequals(token, "close")) connectionClose_ = true;
        if (boost::beast::iequals(token, "keep-alive")) connectionKeepAlive_ = true;
      });
      break;
    case RequestField::kExpect:
      (boost::beast::iequals(value, "100-continue") ? r.expectContinue : r.badExpect) = true;
      break;
    default:
      KeepRequestField(r, field, value);
      break;
  }
}

int Http1Reader::EndOfHeader() {
  Request& r = *request_;
  if (sawTransferEncoding_) {
    // Both framings at once, or chunked from a 1.0 client, cannot be framed with certainty.
    if (lengthFields_ > 0 || r.version == 10) return kBadRequest;
    if (int status = CheckTransferCodings(transferEncoding_); status != 0) return status;
    r.framing = BodyFraming::kChunked;
  } else if (lengthFields_ > 0) {
    if (lengthConflict_) return kBadRequest;
    r.framing = r.contentLength > 0 ? BodyFraming::kLength : BodyFraming::kNone;
  }
  if (r.hostFields > 1 || (r.version == 11 && r.hostFields == 0)) return kBadRequest;
  if (limits_.maxBody != 0 && r.framing == BodyFraming::kLength &&
      r.contentLength > limits_.maxBody) {
    return kPayloadTooLarge;
  }
  if (r.badExpect) return kExpectationFailed;
  r.keepAlive = !connectionClose_ && (r.version == 11 || connectionKeepAlive_);
  chunkRemaining_ = r.contentLength;
  switch (r.framing) {
    case BodyFraming::kNone:
      state_ = State::kDone;
      break;
    case BodyFraming::kLength:
      state_ = State::kLengthBody;
      break;
    case BodyFraming::kChunked:
      state_ = State::kChunkSize;
      break;
  }
  return 0;
}

size_t Http1Reader::ReadBody(std::string_view bytes, Progress& progress) {
  size_t pos = 0;
  while (pos < bytes.size() && state_ != State::kDone && state_ != State::kFailed) {
    if (state_ == State::kLengthBody || state_ == State::kChunkData) {
      auto take = static_cast<size_t>(std::min<uint64_t>(chunkRemaining_, bytes.size() - pos));
      pos += take;
      chunkRemaining_ -= take;
      request_->bodyBytes += take;
      if (chunkRemaining_ == 0) {
        state_ = state_ == State::kLengthBody ? State::kDone : State::kChunkDataCr;
      }
      continue;
    }
    if (!ChunkByte(bytes[pos++])) break;
  }
  if (state_ == State::kFailed) {
    progress = Progress::kFailed;
  } else {
    progress = state_ == State::kDone ? Progress::kComplete : Progress::kNeedMore;
  }
  return pos;
}

bool Http1Reader::AddChunkDigit(char c) {
  if (++chunkDigits_ > kMaxChunkDigits) return Fail(kBadRequest);
  chunkRemaining_ = chunkRemaining_ * 16 + static_cast<uint64_t>(HexValue(c));
  return true;
}

// One byte of chunked framing outside chunk data. Every byte is checked as it arrives, so a
// malformed chunk fails at once instead of waiting for more input.
bool Http1Reader::ChunkByte(char c) {
  if (state_ > State::kChunkSizeLf) return ChunkFrameByte(c);
  if (++chunkLine_ > kMaxChunkLine) return Fail(kBadRequest);
  if (state_ == State::kChunkSizeLf) return c == '\n' ? EndOfChunkLine() : Fail(kBadRequest);
  if (state_ == State::kChunkSize && HexValue(c) >= 0) return AddChunkDigit(c);
  if (chunkDigits_ == 0) return Fail(kBadRequest);
  state_ = NextInSizeLine(state_, c);
  return state_ == State::kFailed ? Fail(kBadRequest) : true;
}

// Where a byte after the digits of a chunk-size line leads. Extensions follow RFC 9112
// section 7.1.1 exactly: blanks may stand only before a ';' or around an '=', every ';'
// introduces a name, and an '=' a value, so "a \r\n" and "2;\r\n" are refused as the
// strictest parsers refuse them (a lenient reading here is what request smuggling feeds on).
Http1Reader::State Http1Reader::NextInSizeLine(State state, char c) {
  const bool blank = IsBlank(c);
  const bool token = IsTokenChar(c);
  switch (state) {
    case State::kChunkSize:
      if (c == '\r') return State::kChunkSizeLf;
      [[fallthrough]];
    case State::kChunkSizeSpace:
      if (c == ';') return State::kChunkExtBeforeName;
      return blank ? State::kChunkSizeSpace : State::kFailed;
    case State::kChunkExtBeforeName:
      if (blank) return state;
      return token ? State::kChunkExtName : State::kFailed;
    case State::kChunkExtName:
      if (token) return state;
      if (c == '=') return State::kChunkExtBeforeValue;
      return EndOfExtensionPart(c, State::kChunkExtAfterName);
    case State::kChunkExtAfterName:
      if (blank) return state;
      if (c == '=') return State::kChunkExtBeforeValue;
      return c == ';' ? State::kChunkExtBeforeName : State::kFailed;
    case State::kChunkExtBeforeValue:
      if (blank) return state;
      if (c == '"') return State::kChunkQuoted;
      return token ? State::kChunkExtValue : State::kFailed;
    case State::kChunkExtValue:
      if (token) return state;
      [[fallthrough]];
    case State::kChunkQuotedEnd:
      return EndOfExtensionPart(c, State::kChunkSizeSpace);
    case State::kChunkQuoted:
      if (c == '"') return State::kChunkQuotedEnd;
      if (c == '\\') return State::kChunkQuotedPair;
      return IsFieldValueChar(c) ? state : State::kFailed;
    case State::kChunkQuotedPair:
      return IsFieldValueChar(c) ? State::kChunkQuoted : State::kFailed;
    default:
      return State::kFailed;
  }
}

// After an extension's name or value: the line ends, another extension begins, or blanks
// lead to `afterBlank`.
Http1Reader::State Http1Reader::EndOfExtensionPart(char c, State afterBlank) {
  if (c == '\r') return State::kChunkSizeLf;
  if (c == ';') return State::kChunkExtBeforeName;
  return IsBlank(c) ? afterBlank : State::kFailed;
}

bool Http1Reader::EndOfChunkLine() {
  chunkLine_ = 0;
  chunkDigits_ = 0;
  if (chunkRemaining_ == 0) {
    state_ = State::kTrailerLineStart;
    return true;
  }
  if (limits_.maxBody != 0 && chunkRemaining_ > limits_.maxBody - request_->bodyBytes) {
    return Fail(kPayloadTooLarge);
  }
  state_ = State::kChunkData;
  return true;
}

// The CRLF after chunk data and the trailer section.
bool Http1Reader::ChunkFrameByte(char c) {
  if (state_ >= State::kTrailerLineStart && ++trailerBytes_ > limits_.maxHeader) {
    return Fail(kHeaderTooLarge);
  }
  auto expect = [&](char want, State next) {
    if (c != want) return Fail(kBadRequest);
    state_ = next;
    return true;
  };
  switch (state_) {
    case State::kChunkDataCr:
      return expect('\r', State::kChunkDataLf);
    case State::kChunkDataLf:
      return expect('\n', State::kChunkSize);
    case State::kTrailerLineStart:
      if (c == '\r') {
        state_ = State::kTrailerEndLf;
        return true;
      }
      // A folded trailer line is refused like a folded field.
      if (IsBlank(c) || !IsFieldValueChar(c)) return Fail(kBadRequest);
      state_ = State::kTrailerLine;
      return true;
    case State::kTrailerLine:
      if (c == '\r') {
        state_ = State::kTrailerLineLf;
        return true;
      }
      return IsFieldValueChar(c) ? true : Fail(kBadRequest);
    case State::kTrailerLineLf:
      return expect('\n', State::kTrailerLineStart);
    case State::kTrailerEndLf:
      return expect('\n', State::kDone);
    default:
      return Fail(kBadRequest);
  }
}

}  // namespace appweb::http
