/*
 * Applies a route's redirects and method limits before its handler runs, and translates a URL path
 * into a file path. ApplyRouteRules goes in a fixed order: secure connection, redirects, methods,
 * then OPTIONS, and the first that answers ends the phase. MapToFile is separate, for use once a
 * route is chosen, and shares UnderPrefix with the redirects so that both match whole path
 * segments. Redirect targets and Allow lists are put together in `x.scratch` and then kept by the
 * response.
 */
#include "appweb/http/internal/pipeline/RouteRules.h"

#include <algorithm>

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/exchange/Methods.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/http/internal/pipeline/SecureRedirect.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// True when `path` is `prefix` itself or lies below it; `rest` is what follows it.
bool UnderPrefix(std::string_view path, std::string_view prefix, std::string_view& rest) {
  // An empty prefix matches nothing here, so callers test equality separately.
  if (prefix.empty() || path.substr(0, prefix.size()) != prefix) return false;
  rest = path.substr(prefix.size());
  // The match must end at a segment border: "/docs" covers "/docs/a" with rest "/a" but not
  // "/docsx", while "/docs/" gives rest "a". `rest` is already written when this test fails, so
  // use it only on true.
  return prefix.back() == '/' || rest.empty() || rest.front() == '/';
}

// Appends `to` with its ${request:NAME} variables replaced; true when it holds
// ${request:uri}, which carries the path and query itself.
bool AppendTarget(const Exchange& x, std::string_view to, std::string& out) {
  constexpr std::string_view kPrefix = kRequestVariablePrefix;
  bool carriesUri = false;
  size_t at = 0;
  for (size_t open = to.find(kPrefix); open != std::string_view::npos;
       open = to.find(kPrefix, at)) {
    size_t close = to.find('}', open);
    // A variable without its closing brace is ordinary text; the append after the loop copies it.
    if (close == std::string_view::npos) break;
    out.append(to.substr(at, open - at));
    std::string_view name = to.substr(open + kPrefix.size(), close - open - kPrefix.size());
    if (name == "scheme") {
      out += x.endpoint->ssl ? "https" : "http";
    } else if (name == "host") {
      AppendHost(out, RedirectHost(x));
    } else if (name == "port") {
      out += std::to_string(x.endpoint->port);
    } else if (name == "uri") {
      AppendRequestUri(out, x);
      carriesUri = true;
    } else {
      // An unknown name is copied unchanged, braces included.
      out.append(to.substr(open, close + 1 - open));
    }
    at = close + 1;
  }
  out.append(to.substr(at));
  return carriesUri;
}

// What follows the redirected prefix and the query go along, as the client sent them.
Next ApplyRedirect(Exchange& x, const Redirect& redirect, std::string_view rest) {
  // A redirect without a target just answers with its status, with no Location.
  if (redirect.to.empty()) {
    AnswerError(x, redirect.status);
    return Next::kAnswered;
  }
  x.scratch.clear();
  // With ${request:uri} in the target the path and query are already there, and adding them again
  // would double them.
  if (!AppendTarget(x, redirect.to, x.scratch)) {
    if (!rest.empty()) {
      // Avoids a double slash: from "/old" to "/new/", the path "/old/a" gives "/new/a".
      if (!x.scratch.empty() && x.scratch.back() == '/' && rest.front() == '/') {
        rest.remove_prefix(1);
      }
      AppendEscapedPath(x.scratch, rest);
    }
    if (!x.target.query.empty()) x.scratch.append("?").append(x.target.query);
  }
  Response& response = x.response;
  response.status = redirect.status;
  response.Add("Location", response.Keep(x.scratch));
  response.Add("Content-Type", kHtmlType);
  AppendErrorBody(response.body, redirect.status);
  return Next::kAnswered;
}

// An empty list means no limit. Otherwise a method missing from it is refused, with the list in
// Allow, such as "GET, POST".
Next CheckMethods(Exchange& x, const std::vector<std::string>& methods) {
  if (methods.empty() ||
      std::find(methods.begin(), methods.end(), x.request.method) != methods.end()) {
    return Next::kContinue;
  }
  x.scratch.clear();
  for (const auto& m : methods) {
    if (!x.scratch.empty()) x.scratch += ", ";
    x.scratch += m;
  }
  AnswerError(x, kMethodNotAllowed);
  x.response.Add("Allow", x.response.Keep(x.scratch));
  return Next::kAnswered;
}

// OPTIONS for a path: what the route lets its handler serve.
Next AnswerOptions(Exchange& x, const std::vector<std::string>& methods) {
  AllowedByRoute(methods, x.scratch);
  x.response.status = kOk;
  x.response.Add("Allow", x.response.Keep(x.scratch));
  return Next::kAnswered;
}

}  // namespace

Next ApplyRouteRules(Exchange& x) {
  const RouteData& route = *x.route->data;
  if (!x.endpoint->ssl && (route.secureOnly || x.host->data->secureOnly)) {
    return SecureRedirect(x);
  }
  const std::string& path = x.target.path;
  // The first redirect that matches wins, whatever its length, so their order in the route
  // matters. An exact match passes an empty rest.
  for (const auto& redirect : route.redirects) {
    std::string_view rest;
    if (path == redirect.from) return ApplyRedirect(x, redirect, {});
    if (UnderPrefix(path, redirect.from, rest)) return ApplyRedirect(x, redirect, rest);
  }
  if (CheckMethods(x, route.methods) == Next::kAnswered) return Next::kAnswered;
  // OPTIONS gets here only when the method list is empty or names it; otherwise CheckMethods has
  // already refused it.
  if (x.request.IsMethod("OPTIONS")) return AnswerOptions(x, route.methods);
  return Next::kContinue;
}

// Puts the file path for `path` into `file`, from the best alias or else the document root. It
// does not check that the file exists.
bool MapToFile(const Exchange& x, std::string_view path, std::string& file) {
  const RouteData& route = *x.route->data;
  std::string_view rest;
  // Aliases are matched against what follows the route's prefix: under "/app", the path
  // "/app/img/a" is looked up as "/img/a".
  if (!route.prefix.empty() && UnderPrefix(path, route.prefix, rest)) path = rest;
  const Alias* best = nullptr;
  std::string_view bestRest;
  for (const auto& alias : route.aliases) {
    std::string_view aliasRest;
    // The longest alias wins, and the earlier one on a tie. With "/img" and "/img/big", the path
    // "/img/big/a" uses the second and leaves "/a".
    if ((path == alias.prefix || UnderPrefix(path, alias.prefix, aliasRest)) &&
        (best == nullptr || alias.prefix.size() > best->prefix.size())) {
      best = &alias;
      bestRest = path == alias.prefix ? std::string_view() : aliasRest;
    }
  }
  if (best != nullptr) {
    file.assign(best->path);
    path = bestRest;
  } else {
    // Without an alias or a document root there is no file; `file` is then left as it was.
    if (!x.documents || x.documents->empty()) return false;
    file.assign(*x.documents);
  }
  // Leaves one slash at the join: "/srv/www/" and "/a" give "/srv/www/a". A root of "/" is emptied
  // here and gets its slash back from the path.
  while (!file.empty() && file.back() == '/' && !path.empty() && path.front() == '/') {
    file.pop_back();
  }
  // Supplies the slash when neither side has one, as after an alias prefix that ends in a slash.
  // An empty path adds nothing, so the directory itself is named.
  if (!path.empty() && path.front() != '/' && (file.empty() || file.back() != '/')) {
    file.push_back('/');
  }
  file.append(path);
  return true;
}

}  // namespace appweb::http
