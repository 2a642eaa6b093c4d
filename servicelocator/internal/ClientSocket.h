#pragma once

// The connection of one Service Locator request: a non-blocking IPv4 TCP socket whose every
// wait is bounded and also ends when the client's abort handle is signalled.

#include <cstddef>
#include <cstdint>

#include "servicelocator/internal/ClientState.h"

namespace vx::servicelocator {

// Owned by one operation on one thread; never shared.
struct ClientSocket {
  int socket = kInvalidSocket;
  std::uint32_t remoteAddress = 0;  // host byte order
  std::uint16_t remotePort = 0;     // host byte order
};

// Creates the TCP socket and makes it non-blocking. On failure the socket stays invalid (the
// connection step then fails).
void clientSocketCreate(ClientSocket& s);

// Closes the socket if it is open and marks it invalid.
void clientSocketClose(ClientSocket& s);

// Connects within `limitMs`. False for an invalid socket or address 0; a failed wait (refused,
// timed out, aborted) also closes the socket.
bool clientSocketConnect(ClientSocket& s, std::uint32_t address, std::uint16_t port, int limitMs);

// Send or receive `length` bytes within `limitMs` for all of them (negative: no limit).
// Return the number of bytes moved; receiving stops early when the peer closes.
int clientSocketSend(ClientSocket& s, const char* data, int length, int limitMs);
int clientSocketReceive(ClientSocket& s, char* data, int length, int limitMs);

// Sends a terminated text without its terminator; true only when all of it went out.
bool clientSocketSendText(ClientSocket& s, const char* text, int limitMs);

// Waits up to `limitMs` (negative: no limit). Each passed flag is cleared first and then set
// from what the wait saw; when the abort handle fires, only `aborted` is set.
void clientSocketWait(const ClientSocket& s, int limitMs, bool* readable, bool* writable,
                      bool* error, bool* timedOut, bool* aborted);
bool clientSocketWaitReadable(const ClientSocket& s, int limitMs);
bool clientSocketWaitWritable(const ClientSocket& s, int limitMs);

// Reads and discards bytes one at a time until the peer closes, a read fails, one byte takes
// longer than `byteLimitMs`, or `totalLimitMs` have passed in all. Returns the bytes discarded.
int clientSocketDrain(ClientSocket& s, int byteLimitMs, int totalLimitMs);

// Optionally drains (kDrainByteLimitMs per byte, kDrainTotalLimitMs in all), then closes the
// socket. Never half-closes: the peer is expected to close first.
void clientSocketFinish(ClientSocket& s, bool drain);

}  // namespace vx::servicelocator
