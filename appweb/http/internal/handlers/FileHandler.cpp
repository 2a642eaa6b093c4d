/*
 * Answers GET and HEAD requests from the file system. RunHandler maps the URL path to a file,
 * opens it through the thread's file cache or as a descriptor, and picks the file, directory or
 * error answer. A directory ends in a redirect, an index file, a listing or a 403. ServeEntity
 * sets the entity fields of an opened file, lets the preconditions and then the byte ranges decide
 * or narrow the answer, and attaches the body last. Cached content is valid only until the next
 * Find on the thread, so ServeEntity copies it into the response.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/exchange/HttpDate.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/ByteRange.h"
#include "appweb/http/internal/handlers/CacheLifetime.h"
#include "appweb/http/internal/handlers/ContentType.h"
#include "appweb/http/internal/handlers/EncodedFile.h"
#include "appweb/http/internal/handlers/FileCache.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/http/internal/handlers/MultipartRanges.h"
#include "appweb/http/internal/handlers/Preconditions.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

int StatusForErrno(int error) {
  // Every errno but the two permission errors, such as ENOENT or ENOTDIR, is answered as 404.
  return error == EACCES || error == EPERM ? kForbidden : kNotFound;
}

// A file or directory as a request found it: the content of a small file from the file
// cache, else an open descriptor, else the reason it could not be opened.
struct OpenedFile {
  struct stat st {};
  // Belongs to the thread's FileCache and must be used before the next OpenFile on this thread.
  const std::string* content = nullptr;
  FileHandle fd;
  int error = 0;

  bool IsRegular() const { return content != nullptr || (fd.get() >= 0 && S_ISREG(st.st_mode)); }
};

// `arrived`: when the request arrived (see FileCache::Find).
OpenedFile OpenFile(const std::string& path, ReceiveTime arrived) {
  OpenedFile file;
  FileCache::Found found = FileCache::ForThisThread().Find(path, file.st, arrived);
  file.content = found.content;
  file.error = found.error;
  if (file.content != nullptr || file.error != 0) return file;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block the worker thread.
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // The path may have been replaced since Find's stat, so the status is taken again from the
  // descriptor whose bytes will be sent.
  if (file.fd.get() >= 0 && ::fstat(file.fd.get(), &file.st) != 0) file.fd.reset();
  if (file.fd.get() < 0) file.error = errno;
  return file;
}

// Answers a precondition or range failure: the entity's fields give way to the error's.
void FailEntity(Exchange& x, int status) {
  // Saved around Reset so that a failed HEAD request is still answered as one.
  bool headOnly = x.response.headOnly;
  x.response.Reset();
  x.response.headOnly = headOnly;
  AnswerError(x, status);
}

std::string_view Kept(Response& response, const char* format, uint64_t a, uint64_t b = 0,
                      uint64_t c = 0) {
  // The longest text is three 20-digit numbers and 8 other characters, 68 in all, so nothing is
  // cut off and `n` is the true length.
  char text[80];
  int n = std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a),
                        static_cast<unsigned long long>(b), static_cast<unsigned long long>(c));
  return response.Keep(std::string_view(text, static_cast<size_t>(n)));
}

// Narrows the response to the requested byte range or ranges, or fails it; false when the
// response is decided (failed, or a multipart answer that holds the file now).
bool ApplyRange(Exchange& x, std::string_view etag, std::time_t mtime, uint64_t size,
                FileHandle& fd, const std::string* content) {
  const Request& request = x.request;
  // With no Range, or an If-Range that no longer matches, the caller goes on to send the whole
  // file.
  if (request.range.empty() || !IfRangeHolds(request.ifRange, etag, mtime)) return true;
  thread_local RangeRequest asked;
  const auto& limits = x.route->data->limits;
  auto maxRanges = static_cast<uint64_t>(limits ? limits->rangesMax : HttpLimits().rangesMax);
  switch (ParseRanges(request.range, size, maxRanges, asked)) {
    case RangeResult::kSatisfiable: {
      // AnswerRanges returns false when it finds no usable boundary, cannot read the file, or
      // would send at least as many bytes as the file has. The negation turns that into true, and
      // the whole file goes out with the 200 already set.
      if (asked.multipart) return !AnswerRanges(x, asked.ranges, size, fd, content);
      const ByteRange& range = asked.ranges.front();
      x.response.status = kPartial;
      // The last position is inclusive: bytes 100 to 199 of a 1000-byte file give "bytes
      // 100-199/1000", offset 100 and length 100.
      x.response.Add("Content-Range",
                     Kept(x.response, "bytes %llu-%llu/%llu", range.first, range.last, size));
      x.response.fileOffset = range.first;
      x.response.fileLength = range.length();
      return true;
    }
    case RangeResult::kUnsatisfiable: {
      // Must come before the Add, since its Reset would drop a Content-Range set earlier.
      FailEntity(x, kRangeNotSatisfiable);
      x.response.Add("Content-Range", Kept(x.response, "bytes */%llu", size));
      return false;
    }
    case RangeResult::kIgnore:
      return true;
  }
  return true;
}

// A regular file: in a content coding when the route offers one that the request accepts, else
// as it is.
void ServeFile(Exchange& x, OpenedFile file, std::string_view name) {
  Encoded encoded = ServeEncoded(x, file.st, name);
  if (encoded == Encoded::kAnswered) return;
  // Even an unencoded answer may need Vary, or a shared cache could reuse it for clients that
  // would have been given another coding.
  EntityCoding identity{{}, {}, encoded == Encoded::kIdentityVaried};
  ServeEntity(x, std::move(file.fd), file.st, name, kOk, file.content, identity);
}

// A directory: redirect to add the slash, else its index file, else a listing if allowed.
void ServeDirectory(Exchange& x, FileHandle fd) {
  const RouteData& route = *x.route->data;
  // Without the slash, a browser would resolve a link to "a.html" on the page of /docs as /a.html
  // instead of /docs/a.html. The query is carried over to the new location.
  if (x.target.path.back() != '/') {
    x.scratch.clear();
    AppendEscapedPath(x.scratch, x.target.path);
    x.scratch += '/';
    if (!x.target.query.empty()) {
      x.scratch += '?';
      x.scratch += x.target.query;
    }
    x.response.status = kMovedPermanently;
    x.response.Add("Location", x.response.Keep(x.scratch));
    x.response.Add("Content-Type", kHtmlType);
    AppendErrorBody(x.response.body, kMovedPermanently);
    return;
  }
  size_t base = x.file.size();
  for (const auto& index : route.indexes) {
    // x.file is the buffer for each attempt, so the name tried before is cut off first.
    x.file.resize(base);
    x.file += index;
    OpenedFile indexFile = OpenFile(x.file, x.request.arrived);
    // An index that is missing, cannot be opened or is itself a directory is passed over for the
    // next name.
    if (indexFile.IsRegular()) {
      ServeFile(x, std::move(indexFile), index);
      return;
    }
  }
  x.file.resize(base);
  auto all = route.extensionHandlers.find("");
  bool listing = route.handler == HandlerKind::kDir ||
                 (all != route.extensionHandlers.end() && all->second == HandlerKind::kDir);
  if (!listing) {
    AnswerError(x, kForbidden);
    return;
  }
  ServeListing(x, std::move(fd));
}

}  // namespace

void ServeEntity(Exchange& x, FileHandle fd, const struct stat& st, std::string_view name,
                 int status, const std::string* content, const EntityCoding& coding) {
  Response& response = x.response;
  auto size = static_cast<uint64_t>(st.st_size);
  std::time_t mtime = st.st_mtime;
  response.status = status;
  std::string_view type = ContentTypeFor(x, name);
  response.Add("Content-Type", type);
  if (coding.vary) response.Add("Vary", "Accept-Encoding");
  response.fileOffset = 0;
  response.fileLength = size;
  // Error documents skip this block: the request's conditions and ranges concern the resource
  // asked for, not the page that reports the error.
  if (status == kOk) {
    char etagText[kMaxEtagLength];
    std::string_view etag =
        response.Keep({etagText, FormatEtag(etagText, mtime, size, coding.etagSuffix)});
    char modified[kHttpDateLength];
    FormatHttpDate(mtime, modified);
    response.Add("Last-Modified", response.Keep({modified, kHttpDateLength}));
    response.Add("ETag", etag);
    response.Add("Accept-Ranges", "bytes");
    ApplyCacheLifetime(x, name, type);
    const Request& r = x.request;
    ConditionalHeaders conditions{r.ifMatch, r.ifNoneMatch, r.ifModifiedSince, r.ifUnmodifiedSince,
                                  r.ifRange};
    // Preconditions come before ranges, so a 304 or 412 is settled without looking at Range.
    switch (EvaluatePreconditions(conditions, etag, mtime)) {
      case Precondition::kNotModified:
        response.status = kNotModified;
        response.Remove("Content-Type");
        return;
      case Precondition::kFailed:
        FailEntity(x, kPreconditionFailed);
        return;
      case Precondition::kProceed:
        break;
    }
    // After false the response is complete and `fd` may have been moved into it, so nothing below
    // may run.
    if (!ApplyRange(x, etag, mtime, size, fd, content)) return;
    if (!coding.name.empty()) response.Add("Content-Encoding", coding.name);
  }
  if (content != nullptr) {
    // Cached content is cut to the range here; a descriptor is handed over whole, with fileOffset
    // and fileLength marking the part to send.
    response.body.assign(*content, response.fileOffset, response.fileLength);
  } else {
    response.file = std::move(fd);
  }
}

Next RunHandler(Exchange& x) {
  if (!x.request.IsGetOrHead()) {
    AnswerError(x, kMethodNotAllowed);
    x.response.Add("Allow", "GET, HEAD");
    return Next::kAnswered;
  }
  // Set before the answers below, because AnswerError keeps the HEAD mark it finds.
  x.response.headOnly = x.request.IsHead();
  x.ReadDocuments();
  if (!MapToFile(x, x.target.path, x.file)) {
    AnswerError(x, kNotFound);
    return Next::kAnswered;
  }
  OpenedFile file = OpenFile(x.file, x.request.arrived);
  if (file.error != 0) {
    AnswerError(x, StatusForErrno(file.error));
  } else if (file.IsRegular()) {
    // A regular file has nothing beneath it, so "/a.html/" is not found although "/a.html" is.
    if (x.target.trailingSlash) {
      AnswerError(x, kNotFound);
    } else {
      ServeFile(x, std::move(file), x.target.path);
    }
  } else if (S_ISDIR(file.st.st_mode)) {
    ServeDirectory(x, std::move(file.fd));
  } else {
    // Whatever else could be opened, such as a FIFO or a device, is never read from.
    AnswerError(x, kNotFound);
  }
  return Next::kAnswered;
}

}  // namespace appweb::http
