#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "appweb/http.h"
#include "appweb/http/internal/transport/ConnectionLimits.h"

namespace appweb {

class Runtime;

// A socket bound to one loop: its plain executor is a pointer, where a polymorphic one would
// cost a connection tens of bytes more.
using LoopSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// A connection as the listener and the shutdown path see it. The concrete classes (plain and
// TLS) live in Connection.cpp. A connection lives on the loop its socket was accepted on from
// accept to close; every member below runs there.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  // Starts the handshake or the first read.
  virtual void Start() = 0;
  // Closes the connection unless its first request is under way (an endpoint stop).
  virtual void CloseFromOutside() = 0;
  // Closes the connection if its deadline has passed.
  virtual void Expire() = 0;
  // Marks a connection that waits for a request busy when the request has arrived but is not
  // read yet, so that a host waiting for idle connections after a stop sees it.
  virtual void NoteUnreadInput() = 0;

  // When the connection times out (steady clock, nanoseconds since its epoch).
  int64_t deadline = INT64_MAX;

  // The links of the loop's list of this endpoint's connections (see EndpointState::Shard).
  Connection* prev = nullptr;
  Connection* next = nullptr;
};

struct EndpointState;

// What every connection accepted during one start of an endpoint holds, in one block: the
// endpoint, its listening state, the service and the limits of that start.
struct ConnectionContext {
  std::shared_ptr<HttpEndpoint> endpoint;
  std::shared_ptr<EndpointState> state;
  std::shared_ptr<Http> http;
  ConnectionLimits limits;
};

// The listening side of one endpoint: its acceptor (null while stopped), its TLS context and
// the connections it accepted. `lock` guards the acceptor side and is held only for short
// steps: the main thread takes it to start or stop, workers to re-arm accepts.
//
// Connections are kept per loop (one Shard per loop that took a connection of the endpoint):
// a shard's list and timer are touched only by its loop, so registering, sweeping and closing
// take no lock. The main thread reaches the connections by posting to the shards' loops.
//
// Hand-over: an endpoint of a server's successor (ServerData::successor) that starts at an
// address where an endpoint of that server listens takes a duplicate descriptor of the same
// listening socket instead of binding anew; the old endpoint stops accepting then but holds
// its descriptor until it stops (a replacement that fails to start gives the accepting back).
// The socket keeps listening as long as one holder remains, so no connection is refused in
// between, while any other socket (another process, an unrelated server of this
// one) still finds the address in use. Only the last holder's stop takes the socket out of
// the listening state, so a stop without a successor frees the port before it returns.
// Lock order: a starting endpoint's lock, then its predecessor's; a worker never holds two.
struct EndpointState : std::enable_shared_from_this<EndpointState> {
  // Shared by the acceptors that hold a descriptor of one listening socket.
  struct SocketHolders {};

  // The endpoint's connections on one loop, and the one timer that enforces their timeouts
  // (connections need no timer of their own, so no timer work per request).
  struct Shard {
    explicit Shard(boost::asio::io_context& loop) : loop(loop), sweeper(loop) {}
    boost::asio::io_context& loop;
    Connection* first = nullptr;
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>,
                                      boost::asio::io_context::executor_type>
        sweeper;
    bool sweeping = false;
    // Connections this loop accepted for the endpoint, ever. Read by any thread.
    std::atomic<uint64_t> served{0};
  };

  std::mutex lock;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::shared_ptr<SocketHolders> holders;
  // The endpoint that took this one's listening socket over: connections accepted here after
  // the stop (the accept had completed but not yet run) are handed to it, since the client is
  // already connected and no other acceptor would serve it.
  std::weak_ptr<EndpointState> successor;
  // Holds the socket without accepting, since a successor accepts from it.
  bool paused = false;
  // Counts acceptors, so that an accept completing after a stop or restart is recognised.
  uint64_t generation = 0;
  std::weak_ptr<HttpEndpoint> endpoint;
  std::shared_ptr<boost::asio::ssl::context> tls;
  ConnectionLimits limits;
  // What the connections accepted since the last start share (made by the first of them).
  std::weak_ptr<const ConnectionContext> context;
  // Made under `lock`, never removed while the endpoint lives.
  std::vector<std::unique_ptr<Shard>> shards;
  std::atomic<int64_t> open{0};
  // Open connections per client address, for LimitClients; guarded by `lock`.
  std::map<boost::asio::ip::address, int64_t> clients;
  std::atomic<bool> shutDown{false};

  // REQUIRES: `lock` is held.
  void Accept();
  // Stops taking connections but keeps the listening socket (for a successor that took it).
  // REQUIRES: `lock` is held.
  void Pause();
  // Arms the accepts of a new or paused acceptor. REQUIRES: `lock` is held.
  void Resume(Runtime& runtime);
  // Aims the accepts in flight anew at the active loops (after the pool changed), so that a
  // retired loop gets no new connection. REQUIRES: `lock` is held.
  void Rearm(Runtime& runtime);
  // Registers an accepted socket as a connection of this endpoint (null when the endpoint is
  // gone). REQUIRES: `lock` is held; runs on the socket's loop.
  std::shared_ptr<Connection> Admit(LoopSocket socket);
  // Closes the acceptor.
  // REQUIRES: `lock` is held.
  void StopAccepting();
  // Closes every connection accepted here (on their loops, after this returns).
  void CloseConnections();
  // Has every loop with connections here note their unread input (NoteUnreadInput), and waits
  // (boundedly) until they have. Another loop may be slow to notice a request that reached it
  // before one a second loop has already answered; after this, both are seen.
  // REQUIRES: runs on the main thread; `lock` is not held.
  void SettleConnections();
  // Takes a connection out of its shard's list and the endpoint's counts.
  // REQUIRES: runs on the connection's loop (or after the loops have stopped).
  // `client`: the address counted in `clients` for it, if one was.
  void Release(Connection& connection, Shard& shard, const boost::asio::ip::address* client);

 private:
  // The shard of `loop`, made on first use. REQUIRES: `lock` is held.
  Shard& ShardOf(boost::asio::io_context& loop);
  // The shards made so far. REQUIRES: `lock` is not held.
  std::vector<Shard*> Shards();
  // REQUIRES: runs on shard's loop.
  void Sweep(Shard& shard);
};

// The per-service state of the network code: the endpoint states, for the shutdown hook that
// closes every listener and connection when the runtime is destroyed.
struct HttpState {
  std::mutex lock;
  std::vector<std::weak_ptr<EndpointState>> endpoints;
  int shutdownHook = -1;
};

namespace http {

// Makes the connection object for an accepted socket (plain or TLS by `state.tls`).
// `refusal` non-zero: answer the first request with that status and close (connection limit).
// `client` is the address counted in state.clients for the connection, if it was counted.
std::shared_ptr<Connection> MakeConnection(LoopSocket socket,
                                           std::shared_ptr<const ConnectionContext> context,
                                           EndpointState::Shard& shard,
                                           std::optional<boost::asio::ip::address> client,
                                           int refusal);

}  // namespace http
}  // namespace appweb
