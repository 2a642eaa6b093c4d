// A byte stream of pipelined requests, read once whole and once split at points the input
// chooses, as a socket may deliver it: both readings must frame the same requests with the
// same outcomes, and after a refusal nothing more may be read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "appweb/http/internal/transport/Http1Reader.h"

namespace {

using appweb::http::Http1Reader;
using appweb::http::Request;
using appweb::http::RequestLimits;

struct Outcome {
  int status;  // 0: complete
  std::string method;
  std::string target;
  uint64_t bodyBytes;

  bool operator==(const Outcome&) const = default;
};

// Pieces of the stream: sizes from the input's first bytes (1 to 64 bytes), or all at once.
class Splitter {
 public:
  Splitter(std::string_view sizes, bool whole) : sizes_(sizes), whole_(whole) {}
  size_t Next(size_t left) {
    if (whole_ || sizes_.empty()) return left;
    size_t size = 1 + static_cast<unsigned char>(sizes_[next_++ % sizes_.size()]) % 64;
    return std::min(size, left);
  }

 private:
  std::string_view sizes_;
  bool whole_;
  size_t next_ = 0;
};

constexpr size_t kMaxOutcomes = 32;

// Reads `stream` as a connection does: what the reader leaves unconsumed stays in front of
// the next piece. Stops at the first refusal, after checking the reader stays refused, or
// after kMaxOutcomes requests, counted per request: a whole stream arrives as one piece, so
// counting per piece would let that reading frame requests the split one never reaches.
std::vector<Outcome> ReadAll(std::string_view stream, Splitter splitter) {
  RequestLimits limits;
  limits.maxBody = 4096;
  limits.maxHeader = 512;
  limits.maxHeaderLines = 16;
  limits.maxUri = 128;
  std::vector<Outcome> outcomes;
  Request request;
  Http1Reader reader;
  reader.Begin(request, limits);
  std::string pending;
  while (!stream.empty() && outcomes.size() < kMaxOutcomes) {
    size_t piece = splitter.Next(stream.size());
    pending.append(stream.substr(0, piece));
    stream.remove_prefix(piece);
    while (outcomes.size() < kMaxOutcomes) {
      Http1Reader::Progress progress;
      pending.erase(0, reader.Read(pending, progress));
      if (progress == Http1Reader::Progress::kFailed) {
        if (reader.Read("GET / HTTP/1.1\r\nHost: h\r\n\r\n", progress) != 0 ||
            progress != Http1Reader::Progress::kFailed) {
          std::abort();
        }
        outcomes.push_back({reader.status(), request.method, request.target, request.bodyBytes});
        return outcomes;
      }
      if (progress == Http1Reader::Progress::kNeedMore) break;
      if (reader.complete()) {
        outcomes.push_back({0, request.method, request.target, request.bodyBytes});
        reader.Begin(request, limits);
      }
    }
  }
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line of the input chooses the split points; the rest is the stream.
  size_t newline = input.find('\n');
  std::string_view sizes = newline == std::string_view::npos ? "" : input.substr(0, newline);
  std::string_view stream = newline == std::string_view::npos ? input : input.substr(newline + 1);
  if (ReadAll(stream, Splitter(sizes, true)) != ReadAll(stream, Splitter(sizes, false))) {
    std::abort();
  }
  return 0;
}
