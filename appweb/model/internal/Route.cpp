/*
 * Sets default limits, makes and copies routes, expands their variables and publishes the
 * documents directory. httpSetRouteDir updates both the public dir string and, through
 * SetDocuments, an immutable string that workers take under a lock.
 */
#include "appweb/model/internal/Route.h"

#include <cstdlib>

HttpLimits::HttpLimits()
    : receiveBodySize(64LL * 1024 * 1024),
      headerSize(32 * 1024),
      headerCount(100),
      uriSize(8 * 1024),
      keepAliveMax(200),
      connectionsMax(10000),
      clientMax(10000),
      workerMax(0),
      requestTimeout(5 * 60 * 1000),
      inactivityTimeout(60 * 1000),
      requestParseTimeout(30 * 1000),
      rangesMax(32) {}

HttpRoute::HttpRoute()
    : pattern(nullptr), dir(nullptr), data(std::make_unique<appweb::RouteData>()) {}

HttpRoute::~HttpRoute() {
  mprFree(pattern);
  mprFree(dir);
}

namespace appweb {

// The returned owner keeps the string alive even if SetDocuments replaces it right after the lock
// is released.
std::shared_ptr<const std::string> RouteData::documents() const {
  std::lock_guard held(documentsLock_);
  return documents_;
}

void RouteData::SetDocuments(std::shared_ptr<const std::string> dir) {
  // One counter for all routes: the first call anywhere gives 1, so 0 is left to mean never set.
  static std::atomic<uint64_t> lastVersion{0};
  std::lock_guard held(documentsLock_);
  documents_ = std::move(dir);
  // Stored after the directory. A reader that caches should load the version first and then the
  // directory: a change in between leaves it with an outdated number, and it reads again next
  // time.
  documentsVersion_.store(lastVersion.fetch_add(1) + 1, std::memory_order_release);
}

std::shared_ptr<HttpRoute> MakeRoute(cchar* pattern, std::shared_ptr<HttpLimits> limits) {
  auto route = std::make_shared<HttpRoute>();
  route->pattern = sclone(pattern);
  route->data->self = route;
  route->data->limits = std::move(limits);
  return route;
}

std::shared_ptr<HttpRoute> CopyRoute(const HttpRoute& parent, cchar* pattern) {
  // The limits object is shared with the parent, and ownsLimits stays false to record that.
  auto route = MakeRoute(pattern, parent.data->limits);
  RouteData& to = *route->data;
  const RouteData& from = *parent.data;
  to.prefix = from.prefix;
  to.methods = from.methods;
  to.handler = from.handler;
  to.extensionHandlers = from.extensionHandlers;
  to.aliases = from.aliases;
  to.redirects = from.redirects;
  to.secureOnly = from.secureOnly;
  to.headers = from.headers;
  to.errorDocuments = from.errorDocuments;
  to.indexes = from.indexes;
  to.mimeTypes = from.mimeTypes;
  to.vars = from.vars;
  to.origin = from.origin;
  to.accessLog = from.accessLog;
  to.mapCompressed = from.mapCompressed;
  to.compress = from.compress;
  to.compressCacheSize = from.compressCacheSize;
  to.cacheRules = from.cacheRules;
  to.defaultCharset = from.defaultCharset;
  to.auth = from.auth.Inherited();
  if (parent.dir) httpSetRouteDir(route.get(), parent.dir);
  return route;
}

std::shared_ptr<HttpRoute> ShareRoute(HttpRoute* route) {
  return route ? route->data->self.lock() : nullptr;
}

// One pass from left to right. With A set to "x" and B unknown, "/${A}/${B}" appends "/" and "x",
// goes on at index 5, and ends as "/x/${B}". Inserted values are not scanned again, so a "${"
// inside one stays literal.
std::string ExpandRouteVars(const HttpRoute& route, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find("${", at);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    std::string name(text.substr(open + 2, close - open - 2));
    auto found = route.data->vars.find(name);
    // A route variable whose full name is "env.HOME" wins over the environment's HOME.
    cchar* env = name.starts_with("env.") ? std::getenv(name.c_str() + 4) : nullptr;
    if (found != route.data->vars.end()) {
      out += found->second;
    } else if (env) {
      out += env;
    } else {
      // Keeps the braces as well, so ${request:uri} passes through for later replacement unless a
      // variable has that name.
      out.append(text.substr(open, close + 1 - open));
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace appweb

void httpSetRouteVar(HttpRoute* route, cchar* key, cchar* value) {
  if (!route || !key || !*key) return;
  // A null value is stored as empty, so ${NAME} then expands to nothing instead of staying as
  // written.
  route->data->vars[key] = value ? value : "";
}

// The pointer is valid only until the next httpSetRouteDir on this route, which frees it; workers
// use documents() instead.
cchar* httpGetRouteDir(HttpRoute* route) {
  return route ? route->dir : nullptr;
}

void httpSetRouteDir(HttpRoute* route, cchar* dir) {
  if (!route) return;
  char* previous = route->dir;
  route->dir = dir ? sclone(dir) : nullptr;
  mprFree(previous);
  route->data->SetDocuments(dir ? std::make_shared<const std::string>(dir) : nullptr);
}
