#include "appweb/config/internal/State.h"

#include <filesystem>

#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

MaState::MaState()
    : appweb(nullptr),
      server(nullptr),
      host(nullptr),
      route(nullptr),
      filename(nullptr),
      lineNumber(0),
      data(std::make_unique<appweb::StateData>()) {}

MaState::~MaState() = default;

namespace appweb {

int fail(MaState* state, int code, std::string reason) {
  state->data->reason = std::move(reason);
  return code;
}

std::string resolvePath(const MaState* state, std::string_view path) {
  std::filesystem::path resolved(path);
  if (resolved.is_relative()) resolved = std::filesystem::path(state->data->base) / resolved;
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string origin(const MaState* state) {
  return std::string(state->filename ? state->filename : "") + ":" +
         std::to_string(state->lineNumber);
}

HttpLimits& routeLimits(MaState* state) {
  RouteData& route = *state->route->data;
  if (!route.ownsLimits) {
    route.limits = std::make_shared<HttpLimits>(*route.limits);
    route.ownsLimits = true;
  }
  return *route.limits;
}

std::shared_ptr<MprSsl> hostSsl(MaState* state) {
  auto& ssl = state->host->data->ssl;
  if (!ssl) {
    ssl = std::make_shared<MprSsl>();
    ssl->origin = origin(state);
  }
  return ssl;
}

void pushBlock(MaState* state, Block::Kind kind, std::string name) {
  Block block{kind,
              std::move(name),
              state->host,
              state->route,
              state->filename ? state->filename : "",
              state->lineNumber};
  block.outerSkipping = state->data->skipping;
  state->data->blocks.push_back(std::move(block));
}

int popBlock(MaState* state, std::string_view name) {
  auto& blocks = state->data->blocks;
  if (blocks.size() <= state->data->fileDepth || blocks.back().name != name) {
    return fail(state, MPR_ERR_BAD_SYNTAX, "closing tag without a matching open block");
  }
  state->host = blocks.back().outerHost;
  state->route = blocks.back().outerRoute;
  state->data->skipping = blocks.back().outerSkipping;
  blocks.pop_back();
  return 0;
}

HttpHost* stagedDefaultHost(MaState* state) {
  return state->data->hosts.front().get();
}

}  // namespace appweb
