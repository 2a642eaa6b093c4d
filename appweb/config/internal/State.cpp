/*
 * Keeps the parse state consistent while directives run: it opens and closes blocks, resolves
 * paths, and creates host TLS settings and route limits when first needed. PushBlock saves the
 * current host, route and skipping flag, and PopBlock restores them, so a handler may change these
 * freely in between. Helpers that can fail store a reason through Fail and return its code, which
 * the parser logs with the line.
 */
#include "appweb/config/internal/State.h"

#include <type_traits>
#include <vector>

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

int Fail(MaState* state, int code, std::string reason) {
  state->data->reason = std::move(reason);
  return code;
}

// With base "/etc/app", the path "../x/./y" is joined to "/etc/app/../x/./y" and becomes
// "/etc/x/y". Purely textual: the disk is not consulted, so symbolic links are not followed and
// the path need not exist.
std::string ResolvePath(const MaState* state, std::string_view path) {
  std::string joined;
  if (!path.starts_with('/')) {
    joined = state->data->base;
    joined += '/';
  }
  joined += path;
  // Lexical normalisation: drop empty and "." segments, let ".." remove its parent (never
  // above the root).
  std::vector<std::string_view> segments;
  std::string_view rest(joined);
  bool absolute = rest.starts_with('/');
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    // In an absolute path a ".." at the root is dropped. In a relative one it is kept:
    // "conf/../../a" becomes "../a", and a kept ".." is not removed by the next one.
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  out.reserve(joined.size());
  for (std::string_view segment : segments) {
    if (absolute || !out.empty()) out += '/';
    out += segment;
  }
  if (out.empty()) out.assign(1, absolute ? '/' : '.');
  return out;
}

std::string Origin(const MaState* state) {
  return std::string(state->filename ? state->filename : "") + ":" +
         std::to_string(state->lineNumber);
}

HttpLimits& RouteLimits(MaState* state) {
  RouteData& route = *state->route->data;
  // Until the route owns its limits, the object may be shared with other routes, and writing to it
  // would change theirs as well. The copy starts from the inherited values.
  if (!route.ownsLimits) {
    route.limits = std::make_shared<HttpLimits>(*route.limits);
    route.ownsLimits = true;
  }
  return *route.limits;
}

namespace {

// Bounds the sum over all charged copies in one parse, not the size of a single route.
constexpr size_t kMaxCopied = 128 * 1024 * 1024;
// Rough heap cost of one container entry beyond its text.
constexpr size_t kEntryCost = 64;

size_t TextCost(const std::string& text) {
  return kEntryCost + text.size();
}

// Counts the text of std::string keys and values; entries of other types add only the flat
// kEntryCost.
template <class Map>
size_t MapCost(const Map& map) {
  size_t total = 0;
  for (const auto& [key, value] : map) {
    total += kEntryCost;
    if constexpr (std::is_same_v<std::decay_t<decltype(key)>, std::string>) total += key.size();
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      total += value.size();
    }
  }
  return total;
}

size_t RouteCost(const HttpRoute& route) {
  const RouteData& data = *route.data;
  size_t total = sizeof(HttpRoute) + sizeof(RouteData) + slen(route.pattern) + slen(route.dir) +
                 data.prefix.size() + data.origin.size();
  for (const std::string& method : data.methods) total += TextCost(method);
  for (const Alias& alias : data.aliases) total += TextCost(alias.prefix) + alias.path.size();
  for (const Redirect& redirect : data.redirects)
    total += TextCost(redirect.from) + redirect.to.size();
  for (const HeaderRule& header : data.headers)
    total += TextCost(header.name) + header.value.size();
  for (const std::string& index : data.indexes) total += TextCost(index);
  for (const CacheRule& rule : data.cacheRules) {
    total += kEntryCost;
    for (const auto* words : {&rule.extensions, &rule.types, &rule.methods}) {
      for (const std::string& word : *words) total += TextCost(word);
    }
  }
  return total + MapCost(data.extensionHandlers) + MapCost(data.errorDocuments) +
         MapCost(data.mimeTypes) + MapCost(data.vars);
}

}  // namespace

// The total only grows, even after a block closes, so many small blocks under a large parent reach
// the limit as surely as deep nesting.
int ChargeCopy(MaState* state, const HttpRoute& route) {
  size_t& copied = state->data->copied;
  copied += RouteCost(route);
  if (copied > kMaxCopied) {
    return Fail(state, MPR_ERR_WONT_FIT,
                "the blocks copy more than " + std::to_string(kMaxCopied >> 20) +
                    " MiB of inherited settings");
  }
  return 0;
}

std::shared_ptr<MprSsl> HostSsl(MaState* state) {
  auto& ssl = state->host->data->ssl;
  // On first use the settings record the current line as their origin and take over the host's
  // http2 value as it is at that moment. Later calls return the same object.
  if (!ssl) {
    ssl = std::make_shared<MprSsl>();
    ssl->origin = Origin(state);
    ssl->http2 = state->host->data->http2;
  }
  return ssl;
}

// Call this before changing the host, route or skipping flag, since it saves their current values
// for PopBlock to restore.
void PushBlock(MaState* state, Block::Kind kind, std::string name) {
  Block block{kind, std::move(name), state->host, state->route, state->lineNumber};
  block.outerSkipping = state->data->skipping;
  state->data->blocks.push_back(std::move(block));
}

int PopBlock(MaState* state, std::string_view name) {
  auto& blocks = state->data->blocks;
  // The fileDepth test keeps a file from closing a block its includer opened, and also guards
  // back() against an empty stack. Names compare exactly, so callers pass them in lower case.
  if (blocks.size() <= state->data->fileDepth || blocks.back().name != name) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "closing tag without a matching open block");
  }
  state->host = blocks.back().outerHost;
  state->route = blocks.back().outerRoute;
  state->data->skipping = blocks.back().outerSkipping;
  blocks.pop_back();
  return 0;
}

// The staged default host must already be first in hosts; calling front() on an empty list is
// undefined.
HttpHost* StagedDefaultHost(MaState* state) {
  return state->data->hosts.front().get();
}

}  // namespace appweb
