/*
 * Compares against and replaces a single remembered key; an oversized text sets the length to
 * kNone, which no later text's size can equal.
 */
#include "appweb/http/internal/exchange/RememberedText.h"

#include <cstring>

namespace appweb::http {

bool RememberedText::Is(std::string_view text) const {
  return text.size() == length_ && std::memcmp(text.data(), text_, text.size()) == 0;
}

void RememberedText::Remember(std::string_view text) {
  if (text.size() > kMaxLength) {
    length_ = kNone;
    return;
  }
  std::memcpy(text_, text.data(), text.size());
  length_ = text.size();
}

}  // namespace appweb::http
