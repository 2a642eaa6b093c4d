#pragma once
// What the connection's streams do to their TCP socket beyond reading and writing, written
// once for the plain and the TLS stream.

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>

#include "appweb/http/internal/transport/Listener.h"

namespace appweb::http {

// Makes `socket` non-blocking in asio's sense too, unless it is already (a read after a
// readiness wake that finds nothing then reports would_block instead of waiting on the loop).
void EnsureNonBlocking(LoopSocket& socket);

// Sends every segment at once (no Nagle delay); errors are ignored, as the answer goes out
// either way.
void SetNoDelay(LoopSocket& socket);

// Whether bytes wait to be read on `socket`, without reading them.
bool HasUnreadInput(LoopSocket& socket);

// The peer's address, or `error` set.
boost::asio::ip::address RemoteAddress(LoopSocket& socket, boost::system::error_code& error);

// Sends up to `length` bytes of the open file `file` from `offset` by sendfile(2): the count
// sent, or 0 with `error` set (would_block when the socket is full).
size_t SendFile(LoopSocket& socket, int file, uint64_t offset, size_t length,
                boost::system::error_code& error);

}  // namespace appweb::http
