#include "appweb/http/internal/handlers/MultipartRanges.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>

#include "appweb/http/internal/exchange/StatusCodes.h"

namespace appweb::http {
namespace {

constexpr size_t kBoundaryLength = 32;  // hex digits: 128 random bits
constexpr int kBoundaryAttempts = 4;
constexpr size_t kScanChunk = 64 * 1024;

using Boundary = std::array<char, kBoundaryLength>;

Boundary RandomBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr char kHex[] = "0123456789abcdef";
  Boundary boundary;
  for (size_t i = 0; i < kBoundaryLength; i += 16) {
    uint64_t bits = random();
    for (size_t j = 0; j < 16; ++j, bits >>= 4) boundary[i + j] = kHex[bits & 15];
  }
  return boundary;
}

// Whether `needle` occurs in the bytes of `range` of the open file; nullopt when it cannot be
// read. The pieces overlap by the needle's length so that no occurrence falls between them.
std::optional<bool> FileContains(int fd, const ByteRange& range, std::string_view needle,
                                 std::string& buffer) {
  buffer.resize(kScanChunk + needle.size());
  uint64_t at = range.first;
  size_t carried = 0;
  while (at <= range.last) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kScanChunk, range.last - at + 1));
    ssize_t n = ::pread(fd, buffer.data() + carried, want, static_cast<off_t>(at));
    if (n <= 0) return std::nullopt;
    size_t filled = carried + static_cast<size_t>(n);
    if (std::string_view(buffer.data(), filled).find(needle) != std::string_view::npos) {
      return true;
    }
    carried = std::min(filled, needle.size() - 1);
    std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
    at += static_cast<uint64_t>(n);
  }
  return false;
}

// Whether `needle` occurs in any of the ranges; nullopt when the file cannot be read.
std::optional<bool> RangesContain(const std::vector<ByteRange>& ranges, std::string_view needle,
                                  int fd, const std::string* content, std::string& buffer) {
  for (const ByteRange& range : ranges) {
    if (content != nullptr) {
      std::string_view part(content->data() + range.first, range.length());
      if (part.find(needle) != std::string_view::npos) return true;
      continue;
    }
    std::optional<bool> found = FileContains(fd, range, needle, buffer);
    if (found != false) return found;
  }
  return false;
}

void AppendNumber(std::string& out, uint64_t n) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// The delimiter and fields that open a part; the first one has no CRLF before it.
void AppendPartHead(std::string& out, std::string_view boundary, std::string_view type,
                    const ByteRange& range, uint64_t size) {
  if (!out.empty()) out += "\r\n";
  out += "--";
  out += boundary;
  if (!type.empty()) {
    out += "\r\nContent-Type: ";
    out += type;
  }
  out += "\r\nContent-Range: bytes ";
  AppendNumber(out, range.first);
  out += '-';
  AppendNumber(out, range.last);
  out += '/';
  AppendNumber(out, size);
  out += "\r\n\r\n";
}

// Writes the body as pieces (the text of each part head, then the part's bytes of the file)
// and returns its length.
uint64_t BuildPieces(Response& response, const std::vector<ByteRange>& ranges,
                     std::string_view boundary, std::string_view type, uint64_t size) {
  std::string& text = response.body;
  text.clear();
  response.pieces.clear();
  uint64_t length = 0;
  for (const ByteRange& range : ranges) {
    size_t at = text.size();
    AppendPartHead(text, boundary, type, range, size);
    response.pieces.push_back({at, text.size() - at, range.first, range.length()});
    length += text.size() - at + range.length();
  }
  size_t at = text.size();
  text += "\r\n--";
  text += boundary;
  text += "--\r\n";
  response.pieces.push_back({at, text.size() - at, 0, 0});
  return length + text.size() - at;
}

// The same body as one text, for a file the cache holds.
void Flatten(Response& response, const std::string& content) {
  std::string flat;
  flat.reserve(response.ContentLength());
  for (const BodyPiece& piece : response.pieces) {
    flat.append(response.body, piece.textAt, piece.textLength);
    flat.append(content, piece.fileOffset, piece.fileLength);
  }
  response.pieces.clear();
  response.body = std::move(flat);
}

}  // namespace

bool AnswerRanges(Exchange& x, const std::vector<ByteRange>& ranges, uint64_t size, FileHandle& fd,
                  const std::string* content) {
  Response& response = x.response;
  std::string buffer;
  std::optional<Boundary> boundary;
  for (int attempt = 0; attempt < kBoundaryAttempts && !boundary; ++attempt) {
    Boundary candidate = RandomBoundary();
    std::string_view needle(candidate.data(), candidate.size());
    std::optional<bool> found = RangesContain(ranges, needle, fd.get(), content, buffer);
    if (!found) return false;
    if (!*found) boundary = candidate;
  }
  if (!boundary) return false;
  std::string_view delimiter(boundary->data(), boundary->size());
  std::string_view type = response.Find("Content-Type");
  if (BuildPieces(response, ranges, delimiter, type, size) >= size) {
    response.body.clear();
    response.pieces.clear();
    return false;
  }
  if (content != nullptr) {
    Flatten(response, *content);
  } else {
    response.file = std::move(fd);
  }
  response.status = kPartial;
  x.scratch.assign("multipart/byteranges; boundary=");
  x.scratch.append(delimiter);
  response.Set("Content-Type", response.Keep(x.scratch));
  return true;
}

}  // namespace appweb::http
