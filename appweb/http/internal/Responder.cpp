/*
 * Answers one parsed request by choosing a host, then a route, then a redirect, file, directory
 * index, listing or error page, and describes the result in a Response. Respond drives the steps
 * in that order, and each step either completes the response or passes on to the next. Errors go
 * through Error, which tries the route's own document and then falls back to a built-in page. The
 * chosen host, route, paths and text buffers are members that the steps share, so one Responder
 * handles one request at a time and Respond clears its selections first.
 */
#include "appweb/http/internal/Responder.h"

#include <boost/beast/core/string.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "appweb/http/internal/ByteRange.h"
#include "appweb/http/internal/ErrorPage.h"
#include "appweb/http/internal/HttpDate.h"
#include "appweb/http/internal/MimeTypes.h"
#include "appweb/http/internal/Preconditions.h"
#include "appweb/http/internal/StatusCodes.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kDefaultType = "application/octet-stream";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The host part of a Host header or authority: without port, without IPv6 brackets.
std::string_view HostName(std::string_view host) {
  // "[a:b]:80" gives "a:b", as the colons inside brackets are not a port separator; without a
  // closing bracket the text is returned whole.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    std::string_view suffix = pattern.substr(1);
    return name.size() > suffix.size() &&
           boost::beast::iequals(name.substr(name.size() - suffix.size()), suffix);
  }
  return boost::beast::iequals(pattern, name);
}

// The first host with a matching name wins, wherever unnamed hosts stand in the list. Failing
// that, the first unnamed host is taken, then simply the first host, so the result is null only
// when the endpoint has none.
std::shared_ptr<HttpHost> SelectHost(const HttpEndpoint& endpoint, std::string_view header) {
  const auto& hosts = endpoint.data->hosts;
  if (hosts.empty()) return nullptr;
  std::string_view name = HostName(header);
  std::shared_ptr<HttpHost> unnamed;
  for (const auto& host : hosts) {
    const auto& names = host->data->names;
    if (names.empty()) {
      if (!unnamed) unnamed = host;
      continue;
    }
    for (const auto& candidate : names) {
      if (NameMatches(candidate, name)) return host;
    }
  }
  return unnamed ? unnamed : hosts.front();
}

std::shared_ptr<HttpRoute> SelectRoute(const HttpHost& host, std::string_view path) {
  std::shared_ptr<HttpRoute> best;
  size_t bestLength = 0;
  for (const auto& route : host.data->routes) {
    std::string_view pattern = route->pattern != nullptr ? route->pattern : "";
    bool matches = false;
    if (route->data->matcher) {
      matches = route->data->matcher->Matches(path);
    } else {
      matches = path.substr(0, pattern.size()) == pattern;
    }
    // The longest pattern wins and the earlier route wins a tie. Testing `!best` lets a route with
    // an empty pattern match, since its length of 0 is not greater than bestLength.
    if (matches && (!best || pattern.size() > bestLength)) {
      best = route;
      bestLength = pattern.size();
    }
  }
  return best;
}

// True when `path` is `prefix` itself or lies below it; `rest` is what follows it.
bool UnderPrefix(std::string_view path, std::string_view prefix, std::string_view& rest) {
  if (prefix.empty() || path.substr(0, prefix.size()) != prefix) return false;
  rest = path.substr(prefix.size());
  // The match must end at a segment boundary: "/doc" covers "/doc/a" but not "/docs". `rest` may
  // have been written even when the result is false.
  return prefix.back() == '/' || rest.empty() || rest.front() == '/';
}

bool MethodIs(const Request& request, bhttp::verb verb) {
  return request.method == verb;
}

std::string_view FormatNumber(char* buffer, size_t size, uint64_t n) {
  auto result = std::to_chars(buffer, buffer + size, n);
  return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

int StatusForErrno(int error) {
  // Only permission errors become kForbidden; every other failure to open is reported as
  // kNotFound.
  return error == EACCES || error == EPERM ? kForbidden : kNotFound;
}

}  // namespace

// Without a route, Error goes straight to the built-in page, so a target that fails to parse can't
// pick up the previous request's error document.
void Responder::Clear() {
  host_.reset();
  route_.reset();
  documents_.reset();
}

std::string_view Responder::MimeType(std::string_view name) const {
  if (route_ && !route_->data->mimeTypes.empty()) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    // A dot right after the last slash starts a hidden name, not an extension: in "/a/.b" the
    // slash is at 2 and the dot at 3, which is not above 3.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1)) {
      std::string extension(name.substr(dot + 1));
      // Only the name's extension is lowered, so keys of the route's table must be lower case to
      // be found.
      for (char& c : extension) c = Lower(c);
      auto it = route_->data->mimeTypes.find(extension);
      if (it != route_->data->mimeTypes.end()) return it->second;
    }
  }
  return MimeTypes::System().ForPath(name, kDefaultType);
}

void Responder::Respond(const HttpEndpoint& endpoint, const Request& request, Response& response) {
  Clear();
  if (ParseRequestTarget(request.target, target_) != kTargetOk) {
    Error(kBadRequest, response);
    return;
  }
  // The authority of an absolute-form target takes precedence over the Host field.
  host_ = SelectHost(
      endpoint, target_.authority.empty() ? std::string_view(request.host) : target_.authority);
  if (host_) route_ = SelectRoute(*host_, target_.path);
  if (!route_) {
    Error(kNotFound, response);
    return;
  }
  Route(request, response);
  // Header rules run last, so they see the finished response, including errors and redirects made
  // by the route. Errors returned earlier, before a route is known, don't get them.
  response.ApplyRules(route_->data->headers);
}

void Responder::Route(const Request& request, Response& response) {
  const RouteData& route = *route_->data;
  // Redirects are tried in their listed order, ahead of the method check, and the first match ends
  // the request.
  for (const auto& redirect : route.redirects) {
    std::string_view rest;
    if (target_.path == redirect.from || UnderPrefix(target_.path, redirect.from, rest)) {
      if (redirect.to.empty()) {
        Error(redirect.status, response);
        return;
      }
      scratch_.assign(redirect.to);
      // What follows the matched prefix is carried over. From "/old" to "/new/", the path "/old/a
      // b" leaves "/a b", loses its slash to avoid a double one and yields "/new/a%20b". The rest
      // is escaped because the path was decoded; `to` is used as configured.
      if (!rest.empty() && target_.path != redirect.from) {
        if (!scratch_.empty() && scratch_.back() == '/' && rest.front() == '/')
          rest.remove_prefix(1);
        AppendEscapedPath(scratch_, rest);
      }
      response.status = redirect.status;
      response.Add("Location", response.Keep(scratch_));
      response.Add("Content-Type", "text/html");
      AppendErrorBody(response.body, redirect.status);
      return;
    }
  }
  if (!route.methods.empty()) {
    // An empty list restricts nothing here, and the comparison is case-sensitive. Being listed is
    // not enough to be served, since ServeFile still accepts just GET and HEAD.
    bool allowed = std::any_of(route.methods.begin(), route.methods.end(),
                               [&](const std::string& m) { return m == request.methodText; });
    if (!allowed) {
      scratch_.clear();
      for (const auto& m : route.methods) {
        if (!scratch_.empty()) scratch_ += ", ";
        scratch_ += m;
      }
      Error(kMethodNotAllowed, response);
      response.Add("Allow", response.Keep(scratch_));
      return;
    }
  }
  ServeFile(request, response);
}

bool Responder::MapToFile(std::string_view path, std::string& file) const {
  const RouteData& route = *route_->data;
  std::string_view rest;
  // The route's prefix is removed before aliases are compared, so alias prefixes are relative to
  // it.
  if (!route.prefix.empty() && UnderPrefix(path, route.prefix, rest)) path = rest;
  const Alias* best = nullptr;
  std::string_view bestRest;
  for (const auto& alias : route.aliases) {
    std::string_view aliasRest;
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
    // With neither an alias nor a documents directory there is nothing to map to, which is the
    // only way this method fails.
    if (!documents_ || documents_->empty()) return false;
    file.assign(*documents_);
  }
  // Exactly one slash joins the two parts: "/srv/" and "/a" give "/srv/a", and so do "/srv" and
  // "a", the rest left by a prefix that ends in a slash.
  while (!file.empty() && file.back() == '/' && !path.empty() && path.front() == '/') {
    file.pop_back();
  }
  if (!path.empty() && path.front() != '/' && (file.empty() || file.back() != '/')) {
    file.push_back('/');
  }
  file.append(path);
  return true;
}

void Responder::ServeFile(const Request& request, Response& response) {
  bool get = MethodIs(request, bhttp::verb::get);
  bool head = MethodIs(request, bhttp::verb::head);
  if (!get && !head) {
    Error(kMethodNotAllowed, response);
    response.Add("Allow", "GET, HEAD");
    return;
  }
  response.headOnly = head;
  documents_ = route_->data->documents();
  if (!MapToFile(target_.path, file_)) {
    Error(kNotFound, response);
    return;
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe. The type is checked with fstat on this
  // descriptor, so the file examined is the one that gets sent.
  FileHandle fd(::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    Error(StatusForErrno(errno), response);
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    Error(kNotFound, response);
    return;
  }
  if (S_ISREG(st.st_mode)) {
    // An alias from "/a/" to a regular file gets here with the slash already consumed by the alias
    // prefix; a path in directory form is still not answered with a file.
    if (target_.trailingSlash) {
      Error(kNotFound, response);
      return;
    }
    ServeEntity(request, fd.release(), st, target_.path, response, kOk);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    Error(kNotFound, response);
    return;
  }
  // Relative links in an index page or listing resolve against the last slash, so the client is
  // first sent to the directory form. Location uses the request path, not the mapped file name,
  // and keeps the raw query.
  if (target_.path.back() != '/') {
    scratch_.clear();
    AppendEscapedPath(scratch_, target_.path);
    scratch_ += '/';
    if (!target_.query.empty()) {
      scratch_ += '?';
      scratch_ += target_.query;
    }
    response.status = kMovedPermanently;
    response.Add("Location", response.Keep(scratch_));
    response.Add("Content-Type", "text/html");
    AppendErrorBody(response.body, kMovedPermanently);
    return;
  }
  size_t base = file_.size();
  // Names are tried in order, each after cutting file_ back to the directory. One that can't be
  // opened or isn't a regular file is passed over.
  for (const auto& index : route_->data->indexes) {
    file_.resize(base);
    file_ += index;
    FileHandle indexFd(::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat ist {};
    if (indexFd.get() >= 0 && ::fstat(indexFd.get(), &ist) == 0 && S_ISREG(ist.st_mode)) {
      // The index name is passed instead of the request path, so that the content type follows the
      // file actually sent.
      ServeEntity(request, indexFd.release(), ist, index, response, kOk);
      return;
    }
  }
  file_.resize(base);
  bool listing = route_->data->handler == HandlerKind::kDir;
  auto it = route_->data->extensionHandlers.find("");
  if (it != route_->data->extensionHandlers.end() && it->second == HandlerKind::kDir) {
    listing = true;
  }
  if (!listing) {
    Error(kForbidden, response);
    return;
  }
  ServeListing(request, fd.release(), response);
}

bool Responder::ServeEntity(const Request& request, int rawFd, const struct stat& st,
                            std::string_view name, Response& response, int status) {
  // Ownership of rawFd is taken at once, so each early return gives it up; only a response that
  // sends the file moves it on. The result is false when the entity was replaced by an error.
  FileHandle fd(rawFd);
  auto size = static_cast<uint64_t>(st.st_size);
  std::time_t mtime = st.st_mtime;
  // Tag, date and content range are written to member buffers, so the views given to the response
  // outlast this call.
  std::string_view etag(etag_, FormatEtag(etag_, mtime, size));
  FormatHttpDate(mtime, lastModified_);
  std::string_view lastModified(lastModified_, kHttpDateLength);

  response.status = status;
  response.Add("Content-Type", MimeType(name));
  // Validators, conditions and ranges apply to a normal answer only. An error document arrives
  // with another status and skips them, which also stops a failed precondition from leading back
  // here without end.
  if (status == kOk) {
    response.Add("Last-Modified", lastModified);
    response.Add("ETag", etag);
    response.Add("Accept-Ranges", "bytes");
    ConditionalHeaders conditions{request.ifMatch, request.ifNoneMatch, request.ifModifiedSince,
                                  request.ifUnmodifiedSince, request.ifRange};
    switch (EvaluatePreconditions(conditions, etag, mtime)) {
      case Precondition::kNotModified:
        response.status = kNotModified;
        response.Remove("Content-Type");
        return true;
      case Precondition::kFailed: {
        bool headOnly = response.headOnly;
        // The reset drops the headers already added for the entity, which must not describe the
        // error page; headOnly has to survive it.
        response.Reset();
        response.headOnly = headOnly;
        Error(kPreconditionFailed, response);
        return false;
      }
      case Precondition::kProceed:
        break;
    }
    ByteRange range;
    // Ranges are looked at only after the preconditions pass. If If-Range names another version,
    // the whole file is sent instead.
    if (!request.range.empty() && IfRangeHolds(request.ifRange, etag, mtime)) {
      switch (ParseRange(request.range, size, range)) {
        case RangeResult::kSatisfiable: {
          // Both ends are inclusive: first 0 and last 499 of a 1000-byte file print "bytes
          // 0-499/1000".
          int n = std::snprintf(contentRange_, sizeof contentRange_, "bytes %llu-%llu/%llu",
                                static_cast<unsigned long long>(range.first),
                                static_cast<unsigned long long>(range.last),
                                static_cast<unsigned long long>(size));
          response.status = kPartial;
          response.Add("Content-Range", std::string_view(contentRange_, static_cast<size_t>(n)));
          response.file = std::move(fd);
          response.fileOffset = range.first;
          response.fileLength = range.length();
          return true;
        }
        case RangeResult::kUnsatisfiable: {
          int n = std::snprintf(contentRange_, sizeof contentRange_, "bytes */%llu",
                                static_cast<unsigned long long>(size));
          bool headOnly = response.headOnly;
          response.Reset();
          response.headOnly = headOnly;
          Error(kRangeNotSatisfiable, response);
          // Added after the reset and Error, so that it stays on the final response and tells the
          // client the current size.
          response.Add("Content-Range", std::string_view(contentRange_, static_cast<size_t>(n)));
          return false;
        }
        case RangeResult::kIgnore:
          break;
      }
    }
  }
  response.file = std::move(fd);
  response.fileOffset = 0;
  response.fileLength = size;
  return true;
}

void Responder::ServeListing(const Request& request, int rawFd, Response& response) {
  FileHandle fd(rawFd);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) {
    Error(kForbidden, response);
    return;
  }
  // A successful fdopendir takes over the descriptor and closedir will close it, so the handle
  // must let go or it would be closed twice. On failure the handle still owns it.
  fd.release();
  struct Entry {
    std::string name;
    bool directory;
    uint64_t size;
    std::time_t mtime;
  };
  std::vector<Entry> entries;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Flag 0 follows symbolic links, so a link to a directory is listed as one; dangling links and
    // entries that vanished meanwhile are left out.
    if (::fstatat(::dirfd(dir), d->d_name, &st, 0) != 0) continue;
    entries.push_back(
        {std::string(name), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtime});
  }
  ::closedir(dir);
  // readdir promises no order. Names are compared bytewise, which puts "B" before "a".
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::string& out = response.body;
  out += "<!DOCTYPE html>\r\n<html><head><title>Index of ";
  AppendHtmlEscaped(out, target_.path);
  out += "</title></head>\r\n<body><h1>Index of ";
  AppendHtmlEscaped(out, target_.path);
  out += "</h1>\r\n<table>\r\n<tr><th>Name</th><th>Last modified</th><th>Size</th></tr>\r\n";
  if (target_.path != "/") out += "<tr><td><a href=\"../\">Parent Directory</a></td></tr>\r\n";
  char date[kHttpDateLength];
  // A 64-bit number has at most 20 digits, so it fits.
  char number[24];
  std::string link;
  for (const auto& e : entries) {
    link.clear();
    // The link is escaped for the URL and then for HTML, while the visible name needs only the
    // latter: "a&b" links to "a%26b" and shows as "a&amp;b". The slash after a directory spares
    // the client the redirect in ServeFile.
    AppendEscapedPath(link, e.name);
    if (e.directory) link += '/';
    out += "<tr><td><a href=\"";
    AppendHtmlEscaped(out, link);
    out += "\">";
    AppendHtmlEscaped(out, e.name);
    if (e.directory) out += '/';
    out += "</a></td><td>";
    FormatHttpDate(e.mtime, date);
    out.append(date, kHttpDateLength);
    out += "</td><td>";
    out += e.directory ? std::string_view("-") : FormatNumber(number, sizeof number, e.size);
    out += "</td></tr>\r\n";
  }
  out += "</table></body></html>\r\n";
  response.status = kOk;
  response.Add("Content-Type", "text/html");
  if (MethodIs(request, bhttp::verb::head)) response.headOnly = true;
}

// Every failure returns false without raising an error of its own, so Error can fall back to the
// built-in page. Local target and file variables leave the request's own path untouched.
bool Responder::ErrorDocument(int status, Response& response) {
  if (!route_) return false;
  auto it = route_->data->errorDocuments.find(status);
  if (it == route_->data->errorDocuments.end()) return false;
  RequestTarget target;
  if (ParseRequestTarget(it->second, target) != kTargetOk) return false;
  // An error raised before ServeFile, such as a refused method, finds no documents directory
  // fetched yet.
  if (!documents_) documents_ = route_->data->documents();
  std::string file;
  // The configured document is mapped like a request path, so the route's prefix and aliases apply
  // to it.
  if (!MapToFile(target.path, file)) return false;
  FileHandle fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // An empty request keeps the client's conditions and ranges away from the error document.
  Request none;
  scratch_.assign(target.path);
  return ServeEntity(none, fd.release(), st, scratch_, response, status);
}

void Responder::Error(int status, Response& response) {
  bool headOnly = response.headOnly;
  // Any body or file prepared so far is dropped, but headers are not, so a caller that has already
  // added some must reset the response first.
  response.body.clear();
  response.file.reset();
  response.status = status;
  if (ErrorDocument(status, response)) return;
  response.headOnly = headOnly;
  response.status = status;
  response.Add("Content-Type", "text/html");
  AppendErrorBody(response.body, status);
}

}  // namespace appweb::http
