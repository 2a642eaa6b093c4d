#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "appweb/http/internal/exchange/Request.h"

namespace appweb::http {

// The limits that bound one request while it is read.
struct RequestLimits {
  uint64_t maxBody = 0;       // 0: no limit
  uint32_t maxHeader = 8192;  // request line and fields, in bytes
  uint32_t maxHeaderLines = 64;
  uint32_t maxUri = 4096;
};

// Frames HTTP/1.0 and 1.1 requests from a byte stream, strictly: whatever could be framed in
// more than one way (conflicting or unknown transfer codings, folded or malformed lines, bad
// chunk syntax) is a failure with its status, decided on the first byte that shows it. After
// a failure the connection must be closed: the reader cannot know where the next request
// would begin. Bodies are counted and discarded.
class Http1Reader {
 public:
  enum class Progress {
    kNeedMore,  // everything usable was consumed; call again with more bytes
    kHeader,    // the header section just ended (consumption stops right after it)
    kComplete,  // the request, body included, is complete
    kFailed,    // see status()
  };

  // Starts the next request of the connection, filling `request` (which is reset).
  void Begin(Request& request, const RequestLimits& limits);

  // Consumes a prefix of `bytes` and returns its length. Header lines are consumed only when
  // complete: the caller keeps the unconsumed rest and calls again with more bytes after it.
  // A caller that can offer `limits.maxHeader + 1` unconsumed bytes always gets a decision.
  size_t Read(std::string_view bytes, Progress& progress);

  // The status to answer with after kFailed.
  int status() const { return status_; }
  bool HeaderDone() const { return state_ > State::kFields; }
  bool complete() const { return state_ == State::kDone; }
  // True once a byte of the request line arrived (empty lines before it do not count).
  bool started() const { return state_ != State::kRequestLine || startedLine_; }

 private:
  enum class State {
    kRequestLine,
    kFields,
    kLengthBody,
    kChunkSize,
    kChunkSizeSpace,  // blanks after the size or an extension: only ';' may follow
    kChunkExtBeforeName,
    kChunkExtName,
    kChunkExtAfterName,
    kChunkExtBeforeValue,
    kChunkExtValue,
    kChunkQuoted,
    kChunkQuotedPair,
    kChunkQuotedEnd,
    kChunkSizeLf,
    kChunkData,
    kChunkDataCr,
    kChunkDataLf,
    kTrailerLineStart,
    kTrailerLine,
    kTrailerLineLf,
    kTrailerEndLf,
    kDone,
    kFailed,
  };

  size_t ReadHeader(std::string_view bytes, Progress& progress);
  int CheckPartialLine(std::string_view partial) const;
  int CompleteLine(std::string_view line, Progress& progress);
  int RequestLine(std::string_view line);
  int FieldLine(std::string_view line);
  // Keeps what the server acts on of one well-formed field.
  void KeepField(std::string_view name, std::string_view value);
  int EndOfHeader();
  size_t ReadBody(std::string_view bytes, Progress& progress);
  bool ChunkByte(char c);
  static State NextInSizeLine(State state, char c);
  static State EndOfExtensionPart(char c, State afterBlank);
  bool EndOfChunkLine();
  bool ChunkFrameByte(char c);
  bool AddChunkDigit(char c);
  bool Fail(int status);

  Request* request_ = nullptr;
  RequestLimits limits_;
  State state_ = State::kRequestLine;
  int status_ = 0;
  bool startedLine_ = false;
  uint64_t headerBytes_ = 0;
  int lengthFields_ = 0;
  bool lengthConflict_ = false;
  bool connectionClose_ = false;
  bool connectionKeepAlive_ = false;
  std::string transferEncoding_;
  bool sawTransferEncoding_ = false;
  uint64_t chunkRemaining_ = 0;
  uint32_t chunkLine_ = 0;
  uint32_t chunkDigits_ = 0;
  uint64_t trailerBytes_ = 0;
};

}  // namespace appweb::http
