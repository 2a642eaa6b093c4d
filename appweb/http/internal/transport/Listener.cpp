#include "appweb/http/internal/transport/Listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <string>

#include "appweb/appweb.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/runtime/internal/Log.h"
#include "appweb/runtime/internal/Runtime.h"
#include "appweb/tls/internal/ContextFamily.h"
#include "appweb/tls/internal/TlsContext.h"

using tcp = boost::asio::ip::tcp;

namespace appweb {
namespace asio = boost::asio;

namespace {

// Accept failures are logged at most this often (milliseconds), however many loops see them.
constexpr int64_t kAcceptWarningInterval = 1000;
constexpr int64_t kNeverWarned = INT64_MIN;
// Connections one loop accepts in a row before the other loops get their turn. One: a loop
// that took several would run their TLS handshakes one after another while another loop
// sleeps (with 8, new TLS connections waited 2 ms at the median instead of 0.4 ms).
constexpr size_t kAcceptBatch = 1;
// Connections a loop takes before it moves to the back of the order in which idle loops are
// woken. A loop busy with one connection is passed over by the next wake anyway; the order
// decides only among idle loops, so moving after every connection (two epoll_ctl calls) buys
// no spread that moving after a few does not.
constexpr unsigned kRotateAfter = 4;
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
      state->shutdownHook = runtime->AddShutdownHook([weak] {
        for (auto& s : Endpoints(weak)) {
          {
            std::lock_guard<std::mutex> guard(s->lock);
            s->StopAccepting();
            s->shutDown.store(true);
          }
          s->CloseConnections();
        }
      });
      runtime->AddResizeHook([weak, runtime] {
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

// A duplicate descriptor of predecessor's listening socket; null (ec clear) when the
// predecessor no longer listens.
// REQUIRES: state.lock is held.
std::unique_ptr<ListeningSocket> ShareListeningSocket(EndpointState& state,
                                                      EndpointState& predecessor,
                                                      boost::system::error_code& ec) {
  std::lock_guard<std::mutex> guard(predecessor.lock);
  if (!predecessor.listening) return nullptr;
  const int descriptor = ::fcntl(predecessor.listening->descriptor(), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) {
    ec.assign(errno, boost::system::system_category());
    return nullptr;
  }
  state.holders = predecessor.holders;
  // From here on the replacement takes every new connection, so the connections the old
  // endpoint took have the whole start of the replacement to deliver their first request
  // before the old one stops and closes its idle connections.
  predecessor.Pause();
  return std::make_unique<ListeningSocket>(descriptor, predecessor.listening->protocol());
}

// A new listening socket bound to where.
std::unique_ptr<ListeningSocket> Listen(EndpointState& state, Runtime& runtime, tcp::endpoint where,
                                        bool dualStack, boost::system::error_code& ec) {
  tcp::acceptor acceptor(runtime.io());
  acceptor.open(where.protocol(), ec);
  if (ec && dualStack) {
    // No IPv6 on this host: every address means every IPv4 address.
    where = tcp::endpoint(tcp::v4(), where.port());
    dualStack = false;
    acceptor.open(where.protocol(), ec);
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && where.protocol() == tcp::v6()) {
    acceptor.set_option(boost::asio::ip::v6_only(!dualStack), ec);
  }
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  // Passed on to every accepted socket. Refused, requests are served as they were without it:
  // each looks at its file itself.
  EnableReceiveStamps(acceptor.native_handle());
  // Out of loop 0's reactor: the loops wait on duplicates of their own.
  const int descriptor = acceptor.release(ec);
  if (ec) return nullptr;
  state.holders = std::make_shared<EndpointState::SocketHolders>();
  return std::make_unique<ListeningSocket>(descriptor, where.protocol());
}

bool Contains(const std::vector<asio::io_context*>& loops, const asio::io_context* loop) {
  return std::find(loops.begin(), loops.end(), loop) != loops.end();
}

int64_t SteadyMilliseconds() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void EndpointState::ApplyAccepting() {
  const bool listens = listening && !paused && !shutDown.load();
  for (asio::io_context* loop : accepting) ShardOf(*loop);
  for (auto& shard : shards) {
    const bool wanted = listens && Contains(accepting, &shard->loop);
    std::lock_guard<std::mutex> guard(shard->acceptLock);
    if (shard->acceptor && (!wanted || shard->acceptorGeneration != generation)) {
      shard->acceptor->Detach();
      shard->retired.push_back(std::move(shard->acceptor));
    }
    if (wanted && !shard->acceptor) {
      // Opened here rather than on the loop, so that the endpoint's descriptors are all open
      // when a start returns; the loop attaches it to its epoll set as it starts to wait.
      boost::system::error_code ec;
      shard->acceptor = LoopAcceptor::Open(shard->loop, *listening, ec);
      if (!shard->acceptor) {
        // The other loops still accept; this one serves what it has.
        mprError("Cannot accept on a worker loop: %s (errno %d)", ec.message().c_str(), ec.value());
      } else {
        shard->acceptorGeneration = generation;
        shard->acceptorId = ++acceptorsOpened;
        shard->armed = false;
        // This start's limits and TLS context for the connections it accepts.
        shard->context.reset();
      }
    }
    asio::post(shard->loop,
               [self = shared_from_this(), loop = &shard->loop] { self->Reconcile(*loop); });
  }
}

void EndpointState::Reconcile(asio::io_context& loop) {
  std::vector<std::unique_ptr<LoopAcceptor>> closing;
  std::lock_guard<std::mutex> guard(lock);
  Shard& shard = ShardOf(loop);
  std::lock_guard<std::mutex> accepting(shard.acceptLock);
  closing.swap(shard.retired);
  if (!shard.acceptor) {
    // A pause in progress would keep a retiring loop alive.
    shard.retry.cancel();
    return;
  }
  if (shard.armed) return;
  shard.armed = true;
  shard.backoff = std::chrono::milliseconds(0);
  shard.sinceRotation = 0;
  shard.acceptor->Attach();
  AwaitConnection(shard);
}

bool EndpointState::Accepting(const Shard& shard, uint64_t id) {
  return shard.acceptor && shard.armed && shard.acceptorId == id;
}

void EndpointState::AwaitConnection(Shard& shard) {
  shard.acceptor->Wait([self = shared_from_this(), &shard,
                        id = shard.acceptorId](const boost::system::error_code& ec) {
    self->OnConnectionReady(shard, id, ec);
  });
}

void EndpointState::OnConnectionReady(Shard& shard, uint64_t id,
                                      const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return;
  std::array<std::optional<Accepted>, kAcceptBatch> batch;
  size_t taken = 0;
  {
    std::lock_guard<std::mutex> guard(shard.acceptLock);
    if (!Accepting(shard, id)) return;
    taken = AcceptBatch(shard, batch);
  }
  // Admitted and started outside the lock: admitting may take the endpoint's lock (client
  // counts), and a start may complete at once and call back into the endpoint.
  for (size_t i = 0; i < taken; ++i) {
    if (auto connection = Admit(std::move(*batch[i]), shard)) connection->Start();
  }
}

size_t EndpointState::AcceptBatch(Shard& shard, std::span<std::optional<Accepted>> batch) {
  size_t tries = 0;
  size_t taken = 0;
  while (tries < batch.size()) {
    int error = 0;
    tcp::endpoint peer;
    acceptCalls.fetch_add(1, std::memory_order_relaxed);
    const int descriptor = shard.acceptor->AcceptOne(error, peer);
    if (descriptor < 0) {
      switch (ClassifyAcceptError(error)) {
        case AcceptFailure::kTryNext:
          ++tries;
          continue;
        case AcceptFailure::kBackOff:
          BackOff(shard, error);
          return taken;
        case AcceptFailure::kDrained:
          // Another loop takes the next connection if this one is busy then.
          if (tries > 0) RotateWhenDue(shard);
          AwaitConnection(shard);
          return taken;
      }
    }
    ++tries;
    shard.backoff = std::chrono::milliseconds(0);
    LoopSocket socket(shard.loop);
    boost::system::error_code ec;
    socket.assign(peer.protocol(), descriptor, ec);
    if (ec) {
      ::close(descriptor);
      continue;
    }
    AdoptAccepted(socket);
    ++shard.sinceRotation;
    batch[taken++].emplace(Accepted{std::move(socket), peer, ContextOf(shard)});
  }
  // A full batch: the rest waits for the next turn, which the level-triggered registration
  // reports as soon as this loop (or another) waits again.
  RotateWhenDue(shard);
  AwaitConnection(shard);
  return taken;
}

void EndpointState::RotateWhenDue(Shard& shard) {
  if (shard.sinceRotation < kRotateAfter) return;
  shard.sinceRotation = 0;
  shard.acceptor->Rotate();
}

std::shared_ptr<const ConnectionContext> EndpointState::ContextOf(Shard& shard) {
  std::shared_ptr<const ConnectionContext> shared = shard.context.lock();
  if (shared) return shared;
  std::shared_ptr<HttpEndpoint> owner = endpoint.lock();
  if (!owner) return nullptr;
  std::shared_ptr<Http> http = owner->data->http;
  // Made here, on the loop, so that the TLS context is this loop's own.
  SSL_CTX* loopTls = tls ? tls::ContextForThisThread(tls->native_handle()) : nullptr;
  shared = std::make_shared<const ConnectionContext>(ConnectionContext{
      std::move(owner), shared_from_this(), std::move(http), limits, tls, loopTls});
  shard.context = shared;
  return shared;
}

void EndpointState::BackOff(Shard& shard, int error) {
  acceptShortages.fetch_add(1, std::memory_order_relaxed);
  shard.backoff = NextAcceptBackoff(shard.backoff);
  const int64_t now = SteadyMilliseconds();
  int64_t last = lastAcceptWarning.load();
  const bool due = last == kNeverWarned || now - last >= kAcceptWarningInterval;
  if (due && lastAcceptWarning.compare_exchange_strong(last, now)) {
    auto owner = endpoint.lock();
    mprWarn("Cannot accept connections on %s: accept4 failed: %s (errno %d); retrying in %lld ms",
            owner ? AddressText(*owner).c_str() : "an endpoint", std::strerror(error), error,
            static_cast<long long>(shard.backoff.count()));
  }
  // No wakes while descriptors are short: the timer retries, and the connections already
  // open are served meanwhile.
  shard.acceptor->Detach();
  shard.retry.expires_after(shard.backoff);
  shard.retry.async_wait([self = shared_from_this(), &shard,
                          id = shard.acceptorId](const boost::system::error_code& ec) {
    if (ec) return;
    std::lock_guard<std::mutex> guard(shard.acceptLock);
    if (!Accepting(shard, id)) return;
    shard.acceptor->Attach();
    self->AwaitConnection(shard);
  });
}

EndpointState::Shard& EndpointState::ShardOf(asio::io_context& loop) {
  for (auto& shard : shards) {
    if (&shard->loop == &loop) return *shard;
  }
  shards.push_back(std::make_unique<Shard>(loop));
  return *shards.back();
}

std::shared_ptr<Connection> EndpointState::Admit(Accepted accepted, Shard& shard) {
  if (!accepted.context) return nullptr;
  const HttpEndpoint& owner = *accepted.context->endpoint;
  int refusal = 0;
  int64_t limit = owner.limits != nullptr ? owner.limits->connectionsMax : 0;
  if (limit > 0 && limit < HTTP_UNLIMITED && open.load() >= limit) {
    refusal = http::kServiceUnavailable;
  }
  // Client addresses are counted only when their limit can bind before the connection limit
  // does.
  std::optional<asio::ip::address> client;
  int64_t clientLimit = owner.limits != nullptr ? owner.limits->clientMax : 0;
  if (clientLimit > 0 && clientLimit < HTTP_UNLIMITED && (limit <= 0 || clientLimit < limit)) {
    client = accepted.peer.address();
    std::lock_guard<std::mutex> guard(lock);
    if (clients.find(*client) == clients.end() &&
        static_cast<int64_t>(clients.size()) >= clientLimit) {
      refusal = http::kServiceUnavailable;
    }
    ++clients[*client];
  }
  open.fetch_add(1);
  auto connection = http::MakeConnection(std::move(accepted.socket), std::move(accepted.context),
                                         shard, accepted.peer.address(), client, refusal);
  connection->next = shard.first;
  if (shard.first != nullptr) shard.first->prev = connection.get();
  shard.first = connection.get();
  shard.served.fetch_add(1, std::memory_order_relaxed);
  Runtime::AddLoad(1);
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
  Runtime::AddLoad(-1);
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
  ApplyAccepting();
}

void EndpointState::Resume(Runtime& runtime) {
  ++generation;
  paused = false;
  accepting = runtime.ActiveLoops();
  ApplyAccepting();
}

void EndpointState::Rearm(Runtime& runtime) {
  if (!listening || paused) return;
  accepting = runtime.ActiveLoops();
  ApplyAccepting();
}

void EndpointState::StopAccepting() {
  ++generation;
  paused = false;
  if (!listening) return;
  accepting.clear();
  const bool shared = holders.use_count() > 1;
  holders.reset();
  // Every loop stops waiting on the socket first: one that woke to the shutdown below would
  // take the accept4 failure it gets then (EINVAL) for a shortage, and warn of one.
  ApplyAccepting();
  // The loops' duplicates keep the socket open until they close them, after this returns.
  // Shutting the read side takes it out of the listening state here and now; it acts on the
  // socket, not the descriptor, so it is left out while a successor still listens on it.
  if (!shared) listening->StopListening();
  listening.reset();
}

void EndpointState::SettleConnections() {
  Runtime* runtime = Runtime::get();
  if (runtime == nullptr || !runtime->LoopsRun()) return;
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
      for (Connection* c = shard->first; c != nullptr; c = c->next) c->NoteStop();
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
  if (state->listening) {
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
  std::unique_ptr<appweb::ListeningSocket> listening;
  if (auto predecessor = appweb::Predecessor(*endpoint, where, dualStack)) {
    listening = appweb::ShareListeningSocket(*state, *predecessor, ec);
  }
  if (!listening && !ec) listening = appweb::Listen(*state, *runtime, where, dualStack, ec);
  if (ec) {
    mprError("Cannot listen on %s: %s (errno %d)%s%s", address.c_str(), ec.message().c_str(),
             ec.value(), origin.empty() ? "" : ", set at ", origin.c_str());
    return MPR_ERR_CANT_OPEN;
  }
  if (endpoint->port == 0) endpoint->port = listening->port();
  state->tls = std::move(tls);
  if (endpoint->limits != nullptr) state->limits = appweb::DecodeLimits(*endpoint->limits);
  state->listening = std::move(listening);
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
  std::shared_ptr<HttpEndpoint> owner = appweb::DetachEndpoint(endpoint);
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
