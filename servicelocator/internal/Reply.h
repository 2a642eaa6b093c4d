#pragma once

// The reply to one Service Locator request: how much of it the client reads, how it judges a
// publish by it, and how the connection is finished afterwards.

#include "servicelocator/internal/ClientSocket.h"
#include "servicelocator/internal/ClientState.h"

namespace vx::servicelocator {

inline constexpr char kPublishSuccessPrefix[] = "HTTP/1.0 200 ";

// Reads up to kReplyBufferBytes of the reply within kReplyLimitMs into `reply`, terminates it,
// then drains and closes the connection. Returns the number of bytes read.
int clientSocketReadReply(ClientSocket& s, char (&reply)[kReplyBufferBytes + 1]);

// Whether the `length` bytes of `reply` report a successful publish: they start with
// kPublishSuccessPrefix.
bool IsPublishAccepted(const char* reply, int length);

}  // namespace vx::servicelocator
