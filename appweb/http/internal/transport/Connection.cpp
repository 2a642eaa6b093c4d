/*
 * Builds the connection for an accepted socket, choosing the stream type by whether the context
 * carries a TLS context for the loop. Callers get the common Connection type either way, with the
 * peer address already set.
 */
#include "appweb/http/internal/transport/PlainStream.h"
#include "appweb/http/internal/transport/SecureStream.h"
#include "appweb/http/internal/transport/StreamConnection.h"

namespace appweb::http {

std::shared_ptr<Connection> MakeConnection(LoopSocket socket,
                                           std::shared_ptr<const ConnectionContext> context,
                                           EndpointState::Shard& shard,
                                           const boost::asio::ip::address& peer,
                                           std::optional<boost::asio::ip::address> client,
                                           int refusal) {
  // The raw pointer is read out before the context is moved into the connection, since `context`
  // must not be used after that.
  if (SSL_CTX* native = context->loopTls) {
    auto connection = std::make_shared<StreamConnection<SecureStream>>(
        std::in_place, std::move(context), shard, client, refusal, std::move(socket), native);
    connection->SetPeer(peer);
    return connection;
  }
  auto connection = std::make_shared<StreamConnection<PlainStream>>(
      PlainStream(std::move(socket)), std::move(context), shard, client, refusal);
  connection->SetPeer(peer);
  return connection;
}

}  // namespace appweb::http
