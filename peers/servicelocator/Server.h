#pragma once

// The Service Locator's network side: accepts TCP connections, reads one request head from
// each, answers it from the tree and closes the connection. Every client has a deadline for its
// request, and each piece of its reply must be taken within the same time, so a client that
// stops reading is dropped; its request is bounded in size, and the entry list is rendered as the
// connection drains (Listing.h), so what a client has pending stays within one piece. One slow
// or hostile client never holds up another. Runs on the thread that runs the io_context (one
// thread; the tree is not locked).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "peers/servicelocator/RequestHandler.h"
#include "peers/servicelocator/ServiceTree.h"

namespace servicelocatord {

struct ServerOptions {
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = 3580;  // 0: the kernel chooses
  std::chrono::milliseconds clientTimeout{5000};
  std::size_t maxRequestBytes = 8192;
  std::size_t maxEntries = 10000;
  RequestLimits limits;
  std::size_t maxClients = 1024;
  std::ostream* log = nullptr;  // one line per request; null: no log
};

class Server {
 public:
  // Binds and listens at once; throws boost::system::system_error when it cannot.
  Server(boost::asio::io_context& io, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port actually listened on.
  std::uint16_t port() const { return port_; }

  // Starts accepting; the work happens while the io_context runs.
  void Start();

  // Stops accepting; connections in progress finish or time out.
  void Stop();

  const ServiceTree& tree() const { return tree_; }

 private:
  class Session;

  void Accept();
  void SessionEnded();
  void Log(const std::string& peer, int status, const std::string& what);

  boost::asio::io_context& io_;
  ServerOptions options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  ServiceTree tree_;
  std::uint16_t port_ = 0;
  std::size_t activeClients_ = 0;
  bool accepting_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace servicelocatord
