#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "appweb/http.h"
#include "appweb/http/internal/ConnectionLimits.h"

namespace appweb {

class Runtime;

// A connection as the listener and the shutdown path see it. The concrete classes (plain and
// TLS) live in Connection.cpp.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  // Starts the handshake or the first read.
  // REQUIRES: runs on the connection's strand (the accept completion runs there).
  virtual void Start() = 0;
  // Closes the connection from any thread: the close runs on the connection's strand.
  virtual void CloseFromOutside() = 0;
  // Closes the connection if its deadline has passed by the time its strand looks. Any thread.
  virtual void Expire() = 0;

  // When the connection times out (steady clock, nanoseconds since its epoch). Written by the
  // connection's strand, read by the endpoint's sweeper.
  std::atomic<int64_t> deadline{INT64_MAX};
};

// The listening side of one endpoint: its acceptor (null while stopped), its TLS context and
// the connections it accepted. Everything here is guarded by `lock`, which is held only for
// short steps: the main thread takes it to start or stop, workers to re-arm accepts and to
// register connections.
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
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  std::atomic<int64_t> open{0};
  // Open connections per client address, for LimitClients.
  std::map<boost::asio::ip::address, int64_t> clients;
  // One timer per endpoint enforces every connection's timeouts, so that connections need no
  // timer of their own (no timer work per request).
  std::unique_ptr<boost::asio::steady_timer> sweeper;
  bool sweeping = false;
  bool shutDown = false;

  // Starts the sweeper unless it runs.
  // REQUIRES: `lock` is held.
  void StartSweeping();

  // REQUIRES: `lock` is held.
  void Accept();
  // Stops taking connections but keeps the listening socket (for a successor that took it).
  // REQUIRES: `lock` is held.
  void Pause();
  // Arms the accepts of a new or paused acceptor. REQUIRES: `lock` is held.
  void Resume(Runtime& runtime);
  // Registers an accepted socket as a connection of this endpoint (null when the endpoint is
  // gone). REQUIRES: `lock` is held.
  std::shared_ptr<Connection> Admit(boost::asio::ip::tcp::socket socket);
  // Closes the acceptor.
  // REQUIRES: `lock` is held.
  void StopAccepting();
  // Closes every connection accepted here.
  void CloseConnections();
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
std::shared_ptr<Connection> MakeConnection(boost::asio::ip::tcp::socket socket,
                                           std::shared_ptr<HttpEndpoint> endpoint,
                                           std::shared_ptr<EndpointState> state,
                                           std::optional<boost::asio::ip::address> client,
                                           int refusal);

}  // namespace http
}  // namespace appweb
