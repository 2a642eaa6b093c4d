#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

namespace appweb::http {

// The conditional request headers of one request (empty when absent).
struct ConditionalHeaders {
  std::string_view ifMatch{};
  std::string_view ifNoneMatch{};
  std::string_view ifModifiedSince{};
  std::string_view ifUnmodifiedSince{};
  std::string_view ifRange{};
};

enum class Precondition {
  kProceed,
  kNotModified,  // 304
  kFailed,       // 412
};

inline constexpr size_t kMaxEtagSuffix = 8;
inline constexpr size_t kMaxEtagLength = 40 + kMaxEtagSuffix;

// Writes the strong entity tag of a file ("\"<mtime hex>-<size hex><suffix>\"") and returns its
// length. The suffix (at most kMaxEtagSuffix bytes) tells apart encodings of one file.
size_t FormatEtag(char* out, std::time_t mtime, uint64_t size, std::string_view suffix = {});

// Evaluates the conditional headers for a GET or HEAD of an entity with `etag` and `mtime`,
// in the order the protocol gives them precedence.
Precondition EvaluatePreconditions(const ConditionalHeaders& headers, std::string_view etag,
                                   std::time_t mtime);

// True when a Range may be honoured: there is no If-Range, or it names the current entity.
bool IfRangeHolds(std::string_view ifRange, std::string_view etag, std::time_t mtime);

}  // namespace appweb::http
