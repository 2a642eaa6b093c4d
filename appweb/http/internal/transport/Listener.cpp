#include "appweb/http/internal/transport/Listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>

#include "appweb/appweb.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/runtime/internal/Log.h"
#include "appweb/runtime/internal/Runtime.h"
#include "appweb/tls/internal/TlsContext.h"

using tcp = boost::asio::ip::tcp;

namespace appweb {
namespace asio = boost::asio;

namespace {

constexpr int kMaxPendingAccepts = 8;
// Timeouts are enforced to within this interval.
constexpr auto kSweepInterval = std::chrono::milliseconds(50);
// How long a stop waits for the loops to look at their idle connections.
constexpr auto kSettleTime = std::chrono::milliseconds(500);

std::string AddressText(const HttpEndpoint& endpoint) {
  std::string ip = endpoint.ip != nullptr ? endpoint.ip : "";
  if (ip.find(':') != std::string::npos && ip.front() != '[') ip = "[" + ip + "]";
  return ip + ":" + std::to_string(endpoint.port);
}

std::vector<std::shared_ptr<EndpointState>> Endpoints(const std::weak_ptr<HttpState>& weak) {
  std::vector<std::shared_ptr<EndpointState>> endpoints;
  auto service = weak.lock();
  if (!service) return endpoints;
  std::lock_guard<std::mutex> guard(service->lock);
  for (auto& e : service->endpoints) {
    if (auto s = e.lock()) endpoints.push_back(std::move(s));
  }
  return endpoints;
}

std::shared_ptr<HttpState> ServiceState(Http* http) {
  if (http == nullptr || !http->data) return nullptr;
  if (!http->data->state) {
    auto state = std::make_shared<HttpState>();
    if (Runtime* runtime = Runtime::get()) {
      std::weak_ptr<HttpState> weak = state;
      state->shutdownHook = runtime->addShutdownHook([weak] {
        for (auto& s : Endpoints(weak)) {
          {
            std::lock_guard<std::mutex> guard(s->lock);
            s->StopAccepting();
            s->shutDown.store(true);
          }
          s->CloseConnections();
        }
      });
      runtime->addResizeHook([weak, runtime] {
        for (auto& s : Endpoints(weak)) {
          std::lock_guard<std::mutex> guard(s->lock);
          s->Rearm(*runtime);
        }
      });
    }
    http->data->state = std::move(state);
  }
  return http->data->state;
}

// The address to bind: "" and "*" mean every address (IPv6 and IPv4 together when the host has
// IPv6), "[::]" and "::" IPv6 with IPv4-mapped addresses too, otherwise a literal address.
bool ResolveAddress(const HttpEndpoint& endpoint, tcp::endpoint& out, bool& dualStack,
                    std::string& error) {
  std::string ip = endpoint.ip != nullptr ? endpoint.ip : "";
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  auto port = static_cast<unsigned short>(endpoint.port);
  dualStack = false;
  if (ip.empty() || ip == "*") {
    out = tcp::endpoint(tcp::v6(), port);
    dualStack = true;
    return true;
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(ip, ec);
  if (ec) {
    if (ip == "localhost") {
      address = asio::ip::address_v4::loopback();
    } else {
      error = "not an IP address";
      return false;
    }
  }
  out = tcp::endpoint(address, port);
  dualStack = address.is_v6() && address.to_v6().is_unspecified();
  return true;
}

// Whether candidate is configured for the address that `where` and `dualStack` describe.
bool SameAddress(const HttpEndpoint& candidate, const tcp::endpoint& where, bool dualStack) {
  tcp::endpoint other;
  bool otherDualStack = false;
  std::string ignored;
  return ResolveAddress(candidate, other, otherDualStack, ignored) && other == where &&
         otherDualStack == dualStack;
}

// The listening state at `where` of the server that endpoint's server replaces, if any. A port
// of 0 asks for a new port, which is never handed over.
// REQUIRES: runs on the main thread.
std::shared_ptr<EndpointState> Predecessor(const HttpEndpoint& endpoint, const tcp::endpoint& where,
                                           bool dualStack) {
  MaServer* server = endpoint.data->server;
  if (server == nullptr || server->appweb == nullptr || where.port() == 0) return nullptr;
  int next = 0;
  while (auto* old = static_cast<MaServer*>(mprGetNextItem(server->appweb->servers, &next))) {
    if (old->data->successor != server || old->endpoints == nullptr) continue;
    int index = 0;
    while (auto* candidate = static_cast<HttpEndpoint*>(mprGetNextItem(old->endpoints, &index))) {
      if (candidate->data && candidate->data->listener && SameAddress(*candidate, where, dualStack))
        return candidate->data->listener;
    }
  }
  return nullptr;
}

// An acceptor on a duplicate descriptor of predecessor's listening socket; null (ec clear)
// when the predecessor no longer listens.
// REQUIRES: state.lock is held.
std::unique_ptr<tcp::acceptor> ShareListeningSocket(EndpointState& state,
                                                    EndpointState& predecessor, Runtime& runtime,
                                                    boost::system::error_code& ec) {
  std::lock_guard<std::mutex> guard(predecessor.lock);
  if (!predecessor.acceptor) return nullptr;
  const auto protocol = predecessor.acceptor->local_endpoint(ec).protocol();
  if (ec) return nullptr;
  const int descriptor = ::fcntl(predecessor.acceptor->native_handle(), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) {
    ec.assign(errno, boost::system::system_category());
    return nullptr;
  }
  auto acceptor = std::make_unique<tcp::acceptor>(runtime.io());
  acceptor->assign(protocol, descriptor, ec);
  if (ec) {
    ::close(descriptor);
    return nullptr;
  }
  state.holders = predecessor.holders;
  predecessor.successor = state.weak_from_this();
  // From here on the replacement takes every new connection, so the connections the old
  // endpoint took have the whole start of the replacement to deliver their first request
  // before the old one stops and closes its idle connections.
  predecessor.Pause();
  return acceptor;
}

// A new listening socket bound to where.
std::unique_ptr<tcp::acceptor> Listen(EndpointState& state, Runtime& runtime, tcp::endpoint where,
                                      bool dualStack, boost::system::error_code& ec) {
  auto acceptor = std::make_unique<tcp::acceptor>(runtime.io());
  acceptor->open(where.protocol(), ec);
  if (ec && dualStack) {
    // No IPv6 on this host: every address means every IPv4 address.
    where = tcp::endpoint(tcp::v4(), where.port());
    dualStack = false;
    acceptor->open(where.protocol(), ec);
  }
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && where.protocol() == tcp::v6()) {
    acceptor->set_option(boost::asio::ip::v6_only(!dualStack), ec);
  }
  if (!ec) acceptor->bind(where, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  state.holders = std::make_shared<EndpointState::SocketHolders>();
  return acceptor;
}

}  // namespace

void EndpointState::Accept() {
  Runtime* runtime = Runtime::get();
  if (!acceptor || runtime == nullptr) return;
  uint64_t current = generation;
  // The accepted socket is made on the loop that will serve it and the completion runs there,
  // so the connection starts on its own loop and never moves.
  asio::io_context& target = runtime->nextLoop();
  acceptor->async_accept(
      target,
      asio::bind_executor(target, [self = shared_from_this(), current](
                                      const boost::system::error_code& ec, LoopSocket socket) {
        std::shared_ptr<Connection> connection;
        std::shared_ptr<EndpointState> heir;
        {
          std::lock_guard<std::mutex> guard(self->lock);
          const bool armed = current == self->generation && self->acceptor;
          if (armed) {
            if (self->endpoint.expired()) return;
            // Errors such as EMFILE are transient: keep accepting.
            self->Accept();
          }
          if (ec) return;
          // An accept re-aimed or stopped after the client had connected: the client is
          // served here while this endpoint accepts, else by the one that took the socket.
          if (armed || (self->acceptor && !self->paused)) {
            connection = self->Admit(std::move(socket));
          } else {
            heir = self->successor.lock();
          }
        }
        if (heir) {
          std::lock_guard<std::mutex> guard(heir->lock);
          if (heir->acceptor) connection = heir->Admit(std::move(socket));
        }
        if (connection) connection->Start();
      }));
}

EndpointState::Shard& EndpointState::ShardOf(asio::io_context& loop) {
  for (auto& shard : shards) {
    if (&shard->loop == &loop) return *shard;
  }
  shards.push_back(std::make_unique<Shard>(loop));
  return *shards.back();
}

std::shared_ptr<Connection> EndpointState::Admit(LoopSocket socket) {
  std::shared_ptr<HttpEndpoint> owner = endpoint.lock();
  if (!owner) return nullptr;
  int refusal = 0;
  int64_t limit = owner->limits != nullptr ? owner->limits->connectionsMax : 0;
  if (limit > 0 && limit < HTTP_UNLIMITED && open.load() >= limit) {
    refusal = http::kServiceUnavailable;
  }
  // Client addresses are counted only when their limit can bind before the connection limit
  // does: it costs a getpeername per connection.
  std::optional<asio::ip::address> client;
  int64_t clientLimit = owner->limits != nullptr ? owner->limits->clientMax : 0;
  if (clientLimit > 0 && clientLimit < HTTP_UNLIMITED && (limit <= 0 || clientLimit < limit)) {
    boost::system::error_code remoteError;
    auto remote = socket.remote_endpoint(remoteError);
    client = remoteError ? asio::ip::address() : remote.address();
    if (clients.find(*client) == clients.end() &&
        static_cast<int64_t>(clients.size()) >= clientLimit) {
      refusal = http::kServiceUnavailable;
    }
    ++clients[*client];
  }
  open.fetch_add(1);
  Shard& shard = ShardOf(socket.get_executor().context());
  std::shared_ptr<const ConnectionContext> shared = context.lock();
  if (!shared) {
    std::shared_ptr<Http> http = owner->data->http;
    shared = std::make_shared<const ConnectionContext>(
        ConnectionContext{std::move(owner), shared_from_this(), std::move(http), limits});
    context = shared;
  }
  auto connection =
      http::MakeConnection(std::move(socket), std::move(shared), shard, client, refusal);
  connection->next = shard.first;
  if (shard.first != nullptr) shard.first->prev = connection.get();
  shard.first = connection.get();
  shard.served.fetch_add(1, std::memory_order_relaxed);
  Runtime::addLoad(1);
  if (!shard.sweeping) Sweep(shard);
  return connection;
}

void EndpointState::Release(Connection& connection, Shard& shard, const asio::ip::address* client) {
  if (connection.prev != nullptr) {
    connection.prev->next = connection.next;
  } else if (shard.first == &connection) {
    shard.first = connection.next;
  }
  if (connection.next != nullptr) connection.next->prev = connection.prev;
  connection.prev = connection.next = nullptr;
  open.fetch_sub(1);
  Runtime::addLoad(-1);
  if (client == nullptr) return;
  std::lock_guard<std::mutex> guard(lock);
  auto it = clients.find(*client);
  if (it != clients.end() && --it->second <= 0) clients.erase(it);
}

void EndpointState::Sweep(Shard& shard) {
  shard.sweeping = true;
  shard.sweeper.expires_after(kSweepInterval);
  shard.sweeper.async_wait(
      [self = shared_from_this(), &shard](const boost::system::error_code& ec) {
        shard.sweeping = false;
        if (ec) return;
        int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (Connection* c = shard.first; c != nullptr;) {
          Connection* next = c->next;
          if (c->deadline <= now) c->shared_from_this()->Expire();
          c = next;
        }
        // Keep sweeping while the loop has connections of the endpoint: a retiring loop's thread
        // ends once the last one is gone.
        if (shard.first != nullptr) self->Sweep(shard);
      });
}

void EndpointState::Pause() {
  ++generation;
  paused = true;
  boost::system::error_code ignored;
  if (acceptor) acceptor->cancel(ignored);
}

void EndpointState::Resume(Runtime& runtime) {
  ++generation;
  paused = false;
  // Several accepts in flight let a burst of new connections be taken by several workers.
  for (int i = 0; i < std::clamp(runtime.workerCount(), 1, kMaxPendingAccepts); ++i) Accept();
}

void EndpointState::Rearm(Runtime& runtime) {
  if (!acceptor || paused) return;
  boost::system::error_code ignored;
  acceptor->cancel(ignored);
  Resume(runtime);
}

void EndpointState::StopAccepting() {
  ++generation;
  paused = false;
  if (!acceptor) return;
  // close() alone may leave the port listening for a moment: while the reactor polls the socket
  // on a worker, that worker holds the last reference and the kernel closes the socket only when
  // the worker lets go, so a new listener on the port would fail with EADDRINUSE. Shutting the
  // read side takes it out of the listening state here and now; it acts on the socket, not the
  // descriptor, so it is left out while a successor still listens on the same socket.
  const bool shared = holders.use_count() > 1;
  holders.reset();
  boost::system::error_code ignored;
  if (shared) {
    // The reactor leaves a socket it opened itself to close() to drop from its poll set, which
    // close() does only with the last descriptor of the socket: release() removes it first.
    const int descriptor = acceptor->release(ignored);
    if (descriptor >= 0) ::close(descriptor);
  } else {
    ::shutdown(acceptor->native_handle(), SHUT_RD);
    acceptor->close(ignored);
  }
  acceptor.reset();
}

void EndpointState::SettleConnections() {
  Runtime* runtime = Runtime::get();
  if (runtime == nullptr || !runtime->loopsRun()) return;
  struct Latch {
    std::mutex lock;
    std::condition_variable done;
    size_t left = 0;
  };
  auto latch = std::make_shared<Latch>();
  // A retired loop that has ended runs nothing posted to it, but it has no connections either.
  std::vector<Shard*> loops = Shards();
  std::erase_if(loops, [](Shard* shard) { return shard->loop.stopped(); });
  latch->left = loops.size();
  for (Shard* shard : loops) {
    asio::post(shard->loop, [self = shared_from_this(), shard, latch] {
      for (Connection* c = shard->first; c != nullptr; c = c->next) c->NoteUnreadInput();
      std::lock_guard<std::mutex> guard(latch->lock);
      if (--latch->left == 0) latch->done.notify_all();
    });
  }
  std::unique_lock<std::mutex> guard(latch->lock);
  latch->done.wait_for(guard, kSettleTime, [&latch] { return latch->left == 0; });
}

std::vector<EndpointState::Shard*> EndpointState::Shards() {
  std::vector<Shard*> loops;
  std::lock_guard<std::mutex> guard(lock);
  for (auto& shard : shards) loops.push_back(shard.get());
  return loops;
}

void EndpointState::CloseConnections() {
  for (Shard* shard : Shards()) {
    asio::post(shard->loop, [self = shared_from_this(), shard] {
      for (Connection* c = shard->first; c != nullptr;) {
        Connection* next = c->next;
        c->shared_from_this()->CloseFromOutside();
        c = next;
      }
    });
  }
}

}  // namespace appweb

using appweb::EndpointState;
using appweb::Runtime;

// REQUIRES: runs on the runtime's main thread.
int httpStartEndpoint(HttpEndpoint* endpoint) {
  if (endpoint == nullptr || !endpoint->data) return MPR_ERR_BAD_ARGS;
  Runtime* runtime = Runtime::get();
  if (runtime == nullptr) return MPR_ERR_BAD_STATE;
  auto service = appweb::ServiceState(endpoint->http);
  auto& slot = endpoint->data->listener;
  if (!slot) {
    slot = std::make_shared<EndpointState>();
    slot->endpoint = endpoint->data->self;
    if (service) {
      std::lock_guard<std::mutex> guard(service->lock);
      service->endpoints.push_back(slot);
    }
  }
  std::shared_ptr<EndpointState> state = slot;
  const std::string address = appweb::AddressText(*endpoint);
  const std::string& origin = endpoint->data->origin;
  std::lock_guard<std::mutex> guard(state->lock);
  if (state->acceptor) {
    // A replacement that could not start gives the accepting back.
    if (state->paused) state->Resume(*runtime);
    return MPR_ERR_OK;
  }

  std::shared_ptr<boost::asio::ssl::context> tls = endpoint->data->tls;
  if (endpoint->ssl != nullptr && !tls) {
    std::string error;
    tls = appweb::tls::BuildTlsContext(*endpoint->ssl, error);
    endpoint->data->tls = tls;
    if (!tls) {
      mprError("Cannot start secure endpoint %s%s%s: %s", address.c_str(),
               origin.empty() ? "" : " at ", origin.c_str(), error.c_str());
      return MPR_ERR_CANT_INITIALIZE;
    }
  }

  tcp::endpoint where;
  bool dualStack = false;
  std::string error;
  if (!appweb::ResolveAddress(*endpoint, where, dualStack, error)) {
    mprError("Cannot listen on %s: %s", address.c_str(), error.c_str());
    return MPR_ERR_BAD_ARGS;
  }
  boost::system::error_code ec;
  std::unique_ptr<tcp::acceptor> acceptor;
  if (auto predecessor = appweb::Predecessor(*endpoint, where, dualStack)) {
    acceptor = appweb::ShareListeningSocket(*state, *predecessor, *runtime, ec);
  }
  if (!acceptor && !ec) acceptor = appweb::Listen(*state, *runtime, where, dualStack, ec);
  if (ec) {
    mprError("Cannot listen on %s: %s (errno %d)%s%s", address.c_str(), ec.message().c_str(),
             ec.value(), origin.empty() ? "" : ", set at ", origin.c_str());
    return MPR_ERR_CANT_OPEN;
  }
  if (endpoint->port == 0) {
    endpoint->port = acceptor->local_endpoint(ec).port();
  }
  state->tls = std::move(tls);
  if (endpoint->limits != nullptr) state->limits = appweb::DecodeLimits(*endpoint->limits);
  state->context.reset();
  state->acceptor = std::move(acceptor);
  state->Resume(*runtime);
  mprLog(2, "Started %s at %s", endpoint->ssl != nullptr ? "HTTPS" : "HTTP",
         appweb::AddressText(*endpoint).c_str());
  return MPR_ERR_OK;
}

// REQUIRES: runs on the runtime's main thread.
void httpStopEndpoint(HttpEndpoint* endpoint) {
  if (endpoint == nullptr || !endpoint->data || !endpoint->data->listener) return;
  auto state = endpoint->data->listener;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->StopAccepting();
  }
  state->SettleConnections();
}

// REQUIRES: runs on the runtime's main thread.
void httpDestroyEndpoint(HttpEndpoint* endpoint) {
  if (endpoint == nullptr || !endpoint->data) return;
  httpStopEndpoint(endpoint);
  if (auto state = endpoint->data->listener) state->CloseConnections();
  // The server's reference goes; connections still draining keep the endpoint until they end.
  std::shared_ptr<HttpEndpoint> owner = appweb::detachEndpoint(endpoint);
}

// REQUIRES: runs on the runtime's main thread.
int maStartServer(MaServer* server) {
  if (server == nullptr || server->endpoints == nullptr) return MPR_ERR_BAD_ARGS;
  appweb::FailureReport report;
  std::vector<HttpEndpoint*> started;
  int next = 0;
  while (auto* endpoint = static_cast<HttpEndpoint*>(mprGetNextItem(server->endpoints, &next))) {
    int rc = httpStartEndpoint(endpoint);
    if (rc < 0) {
      for (HttpEndpoint* e : started) httpStopEndpoint(e);
      return report.FailWith(rc);
    }
    started.push_back(endpoint);
  }
  return MPR_ERR_OK;
}

// REQUIRES: runs on the runtime's main thread.
void maStopServer(MaServer* server) {
  if (server == nullptr || server->endpoints == nullptr) return;
  int next = 0;
  while (auto* endpoint = static_cast<HttpEndpoint*>(mprGetNextItem(server->endpoints, &next))) {
    httpStopEndpoint(endpoint);
  }
}
