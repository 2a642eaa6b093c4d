/*
 * Reads a reply and finishes its connection in one call; a publish is then judged from the buffer
 * alone.
 */
#include "servicelocator/internal/Reply.h"

#include <cstring>

namespace vx::servicelocator {

int clientSocketReadReply(ClientSocket& s, char (&reply)[kReplyBufferBytes + 1]) {
  const int length = clientSocketReceive(s, reply, kReplyBufferBytes, kReplyLimitMs);
  // At the full 255 bytes this writes the extra last element.
  reply[length] = '\0';
  clientSocketFinish(s, true);
  return length;
}

bool IsPublishAccepted(const char* reply, int length) {
  constexpr int kPrefixLength = sizeof kPublishSuccessPrefix - 1;
  return length >= kPrefixLength && std::memcmp(reply, kPublishSuccessPrefix, kPrefixLength) == 0;
}

}  // namespace vx::servicelocator
