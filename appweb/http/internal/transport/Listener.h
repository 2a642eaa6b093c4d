#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "appweb/http.h"
#include "appweb/http/internal/transport/ConnectionLimits.h"
#include "appweb/http/internal/transport/LoopAcceptor.h"

namespace appweb {

class Runtime;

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
  // The endpoint stopped accepting. A connection that waits for a request is marked busy when
  // the request has arrived but is not read yet, so that a host waiting for idle connections
  // after the stop sees it; an HTTP/2 connection tells its client to open no new stream (the
  // first GOAWAY), answers those in flight, then ends.
  virtual void NoteStop() = 0;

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
  // The endpoint's TLS context at that start (null: plain).
  std::shared_ptr<boost::asio::ssl::context> tls = nullptr;
  // Its replica for the loop these connections are accepted on (see tls::ContextForThisThread),
  // kept alive by `tls`.
  SSL_CTX* loopTls = nullptr;
};

// The listening side of one endpoint: its listening socket (null while stopped), its TLS
// context and the connections it accepted. `lock` guards the listening side and is held only
// for short steps: the main thread takes it to start or stop, a loop to arm its accepting. A
// loop accepts under its shard's own `acceptLock`.
//
// Every active loop accepts for itself, from its own duplicate of the listening socket (see
// LoopAcceptor), so a connection is accepted on the loop that serves it. The main thread opens
// and retires the loops' descriptors under `lock` (ApplyAccepting): a retired one leaves its
// epoll set at once, so when a stop, pause or worker change returns, no loop that should not
// accept takes a connection; the loop arms a new descriptor and closes retired ones itself
// (Reconcile). What is queued on the socket stays queued for the loops that still accept.
//
// Connections are kept per loop (one Shard per loop that accepts or took a connection of the
// endpoint): a shard's list and timers are touched only by its loop, so registering, sweeping
// and closing take no lock. The main thread reaches the connections by posting to the loops.
//
// Hand-over: an endpoint of a server's successor (ServerData::successor) that starts at an
// address where an endpoint of that server listens takes a duplicate descriptor of the same
// listening socket instead of binding anew; the old endpoint stops accepting then but holds
// its descriptor until it stops (a replacement that fails to start gives the accepting back).
// The socket keeps listening as long as one holder remains, so no connection is refused or
// lost in between, while any other socket (another process, an unrelated server of this one)
// still finds the address in use. Only the last holder's stop takes the socket out of the
// listening state, so a stop without a successor frees the port before it returns.
// Lock order: a starting endpoint's lock, then its predecessor's, then a shard's acceptLock; a
// loop that holds an acceptLock takes no other lock.
struct EndpointState : std::enable_shared_from_this<EndpointState> {
  // Shared by the endpoints that hold a descriptor of one listening socket.
  struct SocketHolders {};

  using LoopTimer =
      boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                        boost::asio::wait_traits<std::chrono::steady_clock>,
                                        boost::asio::io_context::executor_type>;

  // The endpoint on one loop: its accepting, its connections, and the one timer that enforces
  // their timeouts (connections need no timer of their own, so no timer work per request).
  struct Shard {
    explicit Shard(boost::asio::io_context& loop) : loop(loop), sweeper(loop), retry(loop) {}
    boost::asio::io_context& loop;
    Connection* first = nullptr;
    LoopTimer sweeper;
    bool sweeping = false;
    // Connections this loop accepted for the endpoint, ever. Read by any thread.
    std::atomic<uint64_t> served{0};

    // Guards what follows: the main thread takes it (inside the endpoint's `lock`) to open or
    // retire the loop's descriptor, the loop alone to accept. Each loop has its own, so loops
    // accepting at the same time never wait for each other.
    std::mutex acceptLock;
    // The loop's descriptor of the listening socket, the generation it was opened for, its
    // number among the descriptors the endpoint opened (which the waits on it carry), and
    // whether its loop waits on it yet.
    std::unique_ptr<LoopAcceptor> acceptor;
    uint64_t acceptorGeneration = 0;
    uint64_t acceptorId = 0;
    bool armed = false;
    // Connections taken since the loop last moved to the back of the wake order.
    unsigned sinceRotation = 0;
    // Descriptors retired by the main thread, for the loop to close.
    std::vector<std::unique_ptr<LoopAcceptor>> retired;
    // What the connections this loop accepts since its descriptor opened share (made by the
    // first of them).
    std::weak_ptr<const ConnectionContext> context;
    // The pause after an accept that failed for want of descriptors or memory (zero while
    // accepts succeed), and the timer that ends it.
    std::chrono::milliseconds backoff{0};
    LoopTimer retry;
  };

  std::mutex lock;
  std::unique_ptr<ListeningSocket> listening;
  std::shared_ptr<SocketHolders> holders;
  // Holds the socket without accepting, since a successor accepts from it.
  bool paused = false;
  // Counts starts, stops and pauses: a loop's descriptor opened before one of them retires.
  uint64_t generation = 0;
  // Loop descriptors opened so far.
  uint64_t acceptorsOpened = 0;
  // The loops that accept while the endpoint listens.
  std::vector<boost::asio::io_context*> accepting;
  std::weak_ptr<HttpEndpoint> endpoint;
  std::shared_ptr<boost::asio::ssl::context> tls;
  ConnectionLimits limits;
  // Made under `lock`, never removed while the endpoint lives.
  std::vector<std::unique_ptr<Shard>> shards;
  std::atomic<int64_t> open{0};
  // Open connections per client address, for LimitClients; guarded by `lock`.
  std::map<boost::asio::ip::address, int64_t> clients;
  std::atomic<bool> shutDown{false};
  // Calls of accept4 and those that failed for want of descriptors or memory, ever (for
  // tests and diagnostics: an accept loop that spins shows here). Read by any thread.
  std::atomic<uint64_t> acceptCalls{0};
  std::atomic<uint64_t> acceptShortages{0};
  // When an accept failure was last logged (steady clock, ms; INT64_MIN: never).
  std::atomic<int64_t> lastAcceptWarning{INT64_MIN};

  // Stops taking connections but keeps the listening socket (for a successor that took it).
  // REQUIRES: `lock` is held.
  void Pause();
  // Has the active loops accept from a new or paused listening socket.
  // REQUIRES: `lock` is held.
  void Resume(Runtime& runtime);
  // Aims the accepting anew at the active loops (after the pool changed), so that a retired
  // loop takes no new connection. REQUIRES: `lock` is held.
  void Rearm(Runtime& runtime);
  // A socket accepted on shard's loop, with what its connection is made of.
  struct Accepted {
    LoopSocket socket;
    boost::asio::ip::tcp::endpoint peer;
    std::shared_ptr<const ConnectionContext> context;
  };
  // Registers an accepted socket as a connection of this endpoint (null when the endpoint is
  // gone). REQUIRES: runs on shard's loop; no lock is held.
  std::shared_ptr<Connection> Admit(Accepted accepted, Shard& shard);
  // Closes the listening socket (the port is free when this returns, unless a successor
  // holds the socket). REQUIRES: `lock` is held.
  void StopAccepting();
  // Closes every connection accepted here (on their loops, after this returns).
  void CloseConnections();
  // Has every loop with connections here note the stop (NoteStop), and waits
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

  // Opens a descriptor for each loop that is to accept and has none, retires those of the loops
  // that are not (out of their epoll sets now), and has every loop concerned Reconcile.
  // REQUIRES: `lock` is held.
  void ApplyAccepting();
  // Arms the loop's new descriptor and closes its retired ones.
  // REQUIRES: runs on loop; `lock` is not held.
  void Reconcile(boost::asio::io_context& loop);
  // Waits for the next connection on shard's descriptor. REQUIRES: shard's `acceptLock` is
  // held; runs on shard's loop.
  void AwaitConnection(Shard& shard);
  // Accepts what is queued, up to a batch. REQUIRES: runs on shard's loop; no lock is held.
  void OnConnectionReady(Shard& shard, uint64_t id, const boost::system::error_code& ec);
  // True while shard's descriptor numbered `id` may accept. REQUIRES: shard's `acceptLock` is
  // held.
  static bool Accepting(const Shard& shard, uint64_t id);
  // Accepts into `batch` until the socket is drained, the batch full, or an accept fails;
  // returns how many were taken. REQUIRES: shard's `acceptLock` is held; runs on shard's loop.
  size_t AcceptBatch(Shard& shard, std::span<std::optional<Accepted>> batch);
  // Moves shard's loop to the back of the wake order once it has taken kRotateAfter
  // connections. REQUIRES: shard's `acceptLock` is held; runs on shard's loop.
  static void RotateWhenDue(Shard& shard);
  // What shard's connections share, made anew after its descriptor opened.
  // REQUIRES: shard's `acceptLock` is held.
  std::shared_ptr<const ConnectionContext> ContextOf(Shard& shard);
  // Pauses shard's accepting after accept4 failed with `error`, logging it at most once a
  // second. REQUIRES: shard's `acceptLock` is held; runs on shard's loop.
  void BackOff(Shard& shard, int error);
};

// The per-service state of the network code: the endpoint states, for the shutdown hook that
// closes every listener and connection when the runtime is destroyed.
struct HttpState {
  std::mutex lock;
  std::vector<std::weak_ptr<EndpointState>> endpoints;
  int shutdownHook = -1;
};

namespace http {

// Makes the connection object for an accepted socket (plain or TLS by `context->loopTls`), whose
// peer is at `peer`. `refusal` non-zero: answer the first request with that status and close
// (connection limit). `client` is the address counted in state.clients for the connection, if
// it was counted.
std::shared_ptr<Connection> MakeConnection(LoopSocket socket,
                                           std::shared_ptr<const ConnectionContext> context,
                                           EndpointState::Shard& shard,
                                           const boost::asio::ip::address& peer,
                                           std::optional<boost::asio::ip::address> client,
                                           int refusal);

}  // namespace http
}  // namespace appweb
