#pragma once

// The response to "GET /": the entry list, as HTML or JSON, rendered a piece at a time as the
// connection drains. The whole list never exists in memory: a piece holds whole entries up to
// kListingPieceBytes (one entry alone when it is larger), so what one client has pending is
// bounded by the size of a piece, not by the size of the tree.
//
// A listing remembers the last name it wrote and resumes after it, so entries published or
// deleted while it is being sent appear or not, and never break it. Each entry is written once.

#include <cstddef>
#include <optional>
#include <string>

#include "peers/servicelocator/ServiceTree.h"

namespace servicelocatord {

enum class ListFormat { kHtml, kJson };

inline constexpr std::size_t kListingPieceBytes = 16 * 1024;

class Listing {
 public:
  explicit Listing(ListFormat format) : format_(format) {}

  // Appends the next piece to `out`: first the response head and the opening of the list, then
  // entries, then the closing. False, with `out` unchanged, once the closing has been written.
  bool NextPiece(const ServiceTree& tree, std::string& out);

 private:
  enum class Stage { kHead, kEntries, kDone };

  void AppendEntry(std::string& out, const std::string& name, const std::string& value);

  ListFormat format_;
  Stage stage_ = Stage::kHead;
  std::optional<std::string> lastName_;  // where the next piece resumes
  std::size_t written_ = 0;
};

}  // namespace servicelocatord
