#pragma once
// A short text kept by value, for the lookups that see the same key request after request (the
// host a client names, the file it asks for): comparing with the last key is cheaper than
// looking it up again. A text too long to keep is never remembered.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace appweb::http {

class RememberedText {
 public:
  static constexpr size_t kMaxLength = 64;

  // Whether `text` is the one remembered last.
  bool Is(std::string_view text) const;
  // Remembers `text`; one longer than kMaxLength leaves nothing remembered.
  void Remember(std::string_view text);

 private:
  static constexpr size_t kNone = SIZE_MAX;

  char text_[kMaxLength];
  size_t length_ = kNone;
};

}  // namespace appweb::http
