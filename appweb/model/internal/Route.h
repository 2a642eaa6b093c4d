#pragma once
// What a route holds beyond HttpRoute's public fields, and the race-free documents directory.
//
// Routes are made with MakeRoute/CopyRoute and held by shared_ptr (their host holds them; a
// request in flight may too). Everything but the documents directory is fixed once the server
// has started; the directory may be changed on the main thread while workers read it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "appweb/auth/internal/AuthPolicy.h"
#include "appweb/http.h"
#include "appweb/model/internal/RoutePattern.h"

namespace appweb {

class AccessLog;

enum class HandlerKind { kFile, kDir };

struct Alias {
  std::string prefix;  // URL prefix, e.g. "/icons/"
  std::string path;    // absolute directory or file it maps to
};

// The names of the ${request:NAME} variables a Redirect target may hold.
inline constexpr std::string_view kRequestVariables[] = {"scheme", "host", "port", "uri"};
inline constexpr std::string_view kRequestVariablePrefix = "${request:";

struct Redirect {
  int status;        // 301, 302, ...
  std::string from;  // URL path prefix (or exact path)
  // Target URL; may hold ${request:scheme}, ${request:host}, ${request:port} and
  // ${request:uri}, replaced for each request.
  std::string to;
};

struct HeaderRule {
  enum class Op { kAdd, kSet, kRemove };
  Op op;
  std::string name;
  std::string value;  // empty for kRemove
};

// Compress: which codings a route makes on the fly, and for which bodies.
struct CompressRule {
  bool gzip = true;
  bool brotli = true;
  int level = 6;  // 1 (fastest) to 9 (smallest), for both codings
  uint64_t minSize = 256;
  uint64_t maxSize = 4 * 1024 * 1024;
  // Media types compressed beyond the built-in text-like ones (lower case, no parameters).
  std::vector<std::string> types;
};

// Cache client=...: the lifetime browsers may keep a matching answer for.
struct CacheRule {
  int64_t maxAgeSeconds = 0;
  // Each list empty matches everything; extensions lower case without the dot, types lower
  // case without parameters, methods upper case.
  std::vector<std::string> extensions;
  std::vector<std::string> types;
  std::vector<std::string> methods;
};

struct RouteData {
  std::weak_ptr<HttpRoute> self;
  // Pattern as written in <Route pattern>: a literal URL prefix, or a regular expression when it
  // starts with '^' (then matcher is set and decides whether a path belongs to the route).
  std::shared_ptr<const RoutePattern> matcher;
  // Prefix directive: stripped from the URL path before mapping to documents ("" for none).
  std::string prefix;
  // Allowed methods (upper case); empty means every method.
  std::vector<std::string> methods;
  HandlerKind handler = HandlerKind::kFile;
  // AddHandler: extension (lower case, no dot) -> handler; "" key means "all extensions".
  std::map<std::string, HandlerKind> extensionHandlers;
  std::vector<Alias> aliases;
  std::vector<Redirect> redirects;
  // Redirect secure inside a route: its plain HTTP requests go to the same URL over HTTPS.
  bool secureOnly = false;
  std::vector<HeaderRule> headers;
  // ErrorDocument: status -> URL path served in its place.
  std::map<int, std::string> errorDocuments;
  // DirectoryIndex, in order of preference.
  std::vector<std::string> indexes{"index.html"};
  // AddType and TypesConfig: extension (lower case, no dot) -> MIME type. Consulted before the
  // built-in table.
  std::map<std::string, std::string> mimeTypes;
  // Route variables (${NAME}).
  std::map<std::string, std::string> vars;
  // Limits for requests of this route; shared with the endpoint unless the route set its own.
  std::shared_ptr<HttpLimits> limits;
  // False while limits is the parent's object (copied on the first Limit* of the route).
  bool ownsLimits = false;
  // Where the route was defined ("file:line"), for log lines.
  std::string origin;
  // AccessLog: where the route's exchanges are logged (shared with the blocks that inherit
  // it); null for none.
  std::shared_ptr<AccessLog> accessLog;
  // Map compressed: NAME.br and NAME.gz beside NAME are served in its place when accepted.
  bool mapCompressed = false;
  // Compress: null when the route compresses nothing on the fly.
  std::shared_ptr<const CompressRule> compress;
  // CompressCache: the most bytes of compressed bodies kept once this route stored one.
  uint64_t compressCacheSize = 32 * 1024 * 1024;
  // Cache client=...: the first rule that matches an answer gives its lifetime.
  std::vector<CacheRule> cacheRules;
  // AddDefaultCharset: added to the text types the engine assigns itself; empty for none.
  std::string defaultCharset = "utf-8";
  // Who may see the route: address rules, Require secure, authentication.
  auth::AuthPolicy auth;

  // Race-free view of HttpRoute::dir for workers (null when unset). Any thread.
  std::shared_ptr<const std::string> documents() const;
  // REQUIRES: runs on the main thread (only through httpSetRouteDir).
  void SetDocuments(std::shared_ptr<const std::string> dir);
  // Takes a value never used before (by any route) each time the folder is set: a reader that
  // keeps the folder it read may go on using it while the route and this number stay the same,
  // without the lock. 0 until a folder is set. Any thread.
  uint64_t DocumentsVersion() const { return documentsVersion_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex documentsLock_;
  std::atomic<uint64_t> documentsVersion_{0};
  std::shared_ptr<const std::string> documents_;
};

// A route with the given pattern and limits, no directory.
std::shared_ptr<HttpRoute> MakeRoute(cchar* pattern, std::shared_ptr<HttpLimits> limits);
// A copy of parent (everything but self) with a new pattern: how blocks inherit.
std::shared_ptr<HttpRoute> CopyRoute(const HttpRoute& parent, cchar* pattern);
// A shared owner of route (for a request that keeps it).
std::shared_ptr<HttpRoute> ShareRoute(HttpRoute* route);
// Expands ${NAME} from the route's variables; unknown names are left as written.
std::string ExpandRouteVars(const HttpRoute& route, std::string_view text);

}  // namespace appweb
