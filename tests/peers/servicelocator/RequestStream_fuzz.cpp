// The daemon's side of connections, fed as a socket delivers them: the input is a run of
// connections separated by NUL bytes (a byte no request may carry), each handed to the request
// reader in pieces whose sizes come from the input, so heads are split at arbitrary points and a
// connection may carry several requests. Checked for each connection:
//   - the reply does not depend on how the bytes were split, and only the first head counts;
//   - every reply is a well-formed response (or a stored value, for a lookup), and each piece of
//     a list stays within its bound;
//   - a request that is refused or only reads changes nothing, and the same head sent with an
//     Origin field (as a browser would) is refused and changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peers/servicelocator/Listing.h"
#include "peers/servicelocator/RequestHandler.h"
#include "peers/servicelocator/RequestReader.h"
#include "peers/servicelocator/TextEscape.h"

namespace {

using namespace servicelocatord;

constexpr std::size_t kMaxHead = 512;
constexpr RequestLimits kLimits{64, 64};
constexpr char kLocalAddress[] = "127.0.0.1";
// The largest piece: a full piece plus one entry of a maximal name, escaped.
constexpr std::size_t kPieceBound =
    kListingPieceBytes + kLimits.maxNameBytes * kMaxEscapedBytesPerByte + 256;

void Check(bool condition) {
  if (!condition) std::abort();
}

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries Snapshot(const ServiceTree& tree) {
  Entries entries;
  tree.VisitAfter(nullptr, [&](const std::string& name, const std::string& value) {
    entries.emplace_back(name, value);
    return true;
  });
  return entries;
}

// The reply as it goes out; list pieces are checked against their bound on the way.
std::string Send(const ServiceTree& tree, const Reply& reply) {
  Check(reply.status == 200 || reply.status == 400 || reply.status == 403 || reply.status == 404 ||
        reply.status == 503);
  for (const char c : reply.summary) Check(c >= 0x20 && c <= 0x7E);
  // Anything but the list is a short status reply or a stored value, itself within its limit.
  if (!reply.listing) {
    Check(reply.bytes.size() <= kLimits.maxValueBytes + 256);
    return reply.bytes;
  }
  Listing listing(*reply.listing);
  std::string all;
  std::string piece;
  while (listing.NextPiece(tree, piece)) {
    Check(piece.size() <= kPieceBound);
    all += piece;
    piece.clear();
  }
  Check(all.rfind("HTTP/1.0 200 OK\r\n", 0) == 0);
  return all;
}

// Where the first head of `bytes` ends, found in one go rather than piece by piece.
std::size_t FirstHeadEnd(std::string_view bytes) {
  const std::size_t crlf = bytes.find("\r\n\r\n");
  const std::size_t lf = bytes.find("\n\n");
  return crlf < lf ? crlf : lf;
}

void CheckRefusedFromBrowser(const ServiceTree& tree, std::string_view head) {
  const std::size_t lineEnd = head.find('\n');
  std::string browserHead(head.substr(0, lineEnd));
  browserHead += "\r\nOrigin: http://example.test";
  if (lineEnd != std::string_view::npos) browserHead += head.substr(lineEnd);
  ServiceTree copy = tree;
  const Reply reply = HandleRequest(copy, browserHead, kLimits, kLocalAddress);
  Check(reply.status == 403 || reply.status == 400);
  Check(Snapshot(copy) == Snapshot(tree));
}

void RunConnection(ServiceTree& tree, std::string_view bytes, std::uint32_t& split) {
  RequestReader reader(kMaxHead);
  std::size_t fed = 0;
  while (fed < bytes.size() && reader.state() == RequestReader::State::kNeedMore) {
    split = split * 1103515245u + 12345u;
    const std::size_t piece = 1 + (split >> 16) % 97;
    reader.Feed(bytes.substr(fed, piece));
    fed += piece;
  }
  const std::size_t end = FirstHeadEnd(bytes);
  const Entries before = Snapshot(tree);
  if (reader.state() == RequestReader::State::kNeedMore) {
    // The peer closed before the end of its head: nothing is answered or changed.
    Check(end == std::string_view::npos && bytes.size() < kMaxHead + 4);
    return;
  }
  const bool complete = reader.state() == RequestReader::State::kComplete;
  if (complete) {
    Check(end != std::string_view::npos && reader.head() == bytes.substr(0, end));
    CheckRefusedFromBrowser(tree, reader.head());
  } else {
    Check(end == std::string_view::npos || end > kMaxHead);
  }
  ServiceTree whole = tree;
  const Reply reply =
      complete ? HandleRequest(tree, reader.head(), kLimits, kLocalAddress) : OversizeReply();
  const std::string sent = Send(tree, reply);
  const bool found = reply.status == 200 && reply.summary.rfind("get ", 0) == 0;
  if (found) {
    // A lookup answers with the stored value as it was published, whatever that is.
    const Entries entries = Snapshot(tree);
    Check(std::any_of(entries.begin(), entries.end(),
                      [&](const auto& entry) { return entry.second == sent; }));
  } else {
    Check(sent.rfind("HTTP/1.0 ", 0) == 0);
  }
  if (complete) {
    const Reply once = HandleRequest(whole, bytes.substr(0, end), kLimits, kLocalAddress);
    Check(Send(whole, once) == sent && Snapshot(whole) == Snapshot(tree));
  }
  if (reply.status != 200 || reply.listing || found) {
    Check(Snapshot(tree) == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ServiceTree tree(8);
  tree.Publish("keep", "HTTP/1.0 200 OK\r\n\r\nMapping=1\r\n");
  tree.Publish("a/<b>", "Mapping=65535");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint32_t split = size;
  while (!input.empty()) {
    const std::size_t separator = input.find('\0');
    RunConnection(tree, input.substr(0, separator), split);
    input.remove_prefix(separator == std::string_view::npos ? input.size() : separator + 1);
  }
  return 0;
}
