/*
 * Chooses between a precompressed sibling file, a body compressed here and the plain file. It
 * first collects which codings could be sent, lets the request's Accept-Encoding choose among
 * them, and only then opens or compresses anything. If that last step fails, the caller is told to
 * send the plain file but to mark the answer as varying. Sibling names are made by briefly
 * extending x.file, which is cut back before each helper returns.
 */
#include "appweb/http/internal/handlers/EncodedFile.h"

#include <fcntl.h>

#include <chrono>

#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/CompressedCache.h"
#include "appweb/http/internal/handlers/Compression.h"
#include "appweb/http/internal/handlers/ContentCoding.h"
#include "appweb/http/internal/handlers/ContentType.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/http/internal/handlers/ReadFile.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// A precompressed sibling: its name is the file's with this extension.
struct Sibling {
  Coding coding;
  std::string_view extension;
  std::string_view etagSuffix;
};

constexpr Sibling kBrotliSibling{Coding::kBrotli, ".br", "-br"};
constexpr Sibling kGzipSibling{Coding::kGzip, ".gz", "-gz"};

bool Older(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Equal times are accepted: a sibling is stale only if the file was modified strictly later.
bool Usable(const struct stat& sibling, const struct stat& st) {
  return S_ISREG(sibling.st_mode) && !Older(sibling.st_mtim, st.st_mtim);
}

// Whether the sibling of x.file is a regular file no older than the file (`st`).
bool HasSibling(Exchange& x, const Sibling& sibling, const struct stat& st) {
  size_t base = x.file.size();
  x.file += sibling.extension;
  struct stat found {};
  bool usable = ::stat(x.file.c_str(), &found) == 0 && Usable(found, st);
  x.file.resize(base);
  return usable;
}

bool ServeSibling(Exchange& x, const Sibling& sibling, const struct stat& st,
                  std::string_view name) {
  size_t base = x.file.size();
  x.file += sibling.extension;
  // O_NONBLOCK keeps the open from hanging if the name now belongs to a FIFO; Usable then turns it
  // down as not a regular file.
  FileHandle fd(::open(x.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  x.file.resize(base);
  struct stat opened {};
  // Checked again on the open descriptor, because the sibling may have been replaced or removed
  // since HasSibling looked.
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !Usable(opened, st)) return false;
  ServeEntity(x, std::move(fd), opened, name, kOk, nullptr,
              EntityCoding{CodingName(sibling.coding), sibling.etagSuffix, true});
  return true;
}

std::chrono::nanoseconds Now() {
  // The wall clock, because the cache compares this time with file change times.
  return std::chrono::system_clock::now().time_since_epoch();
}

// Reads and compresses x.file, and keeps the result when it may be kept; `read` gets the
// status of the file as read. Null when it is no longer a compressible file or compression
// failed.
CompressedCache::Body CompressFile(const Exchange& x, Coding coding, const CompressRule& rule,
                                   struct stat& read) {
  // Taken before the read, so that a change made during it cannot appear to have settled
  // beforehand.
  std::chrono::nanoseconds readAt = Now();
  std::string content;
  // The file may have changed since the caller's stat, so both size limits are applied again to
  // what was actually read.
  if (!ReadRegularFile(x.file, rule.maxSize, read, content) ||
      static_cast<uint64_t>(read.st_size) < rule.minSize) {
    return nullptr;
  }
  auto body = std::make_shared<std::string>();
  if (!CompressBody(coding, rule.level, content, *body)) return nullptr;
  // The string was grown to the worst-case size, and the cache counts only size(), so spare
  // capacity would take memory outside its bound.
  body->shrink_to_fit();
  // Stored under `read`, the status that belongs to these bytes, not the caller's earlier one. The
  // store may decline the body; it is still returned for this answer.
  CompressedCache::Shared().Store({x.file, read, coding, rule.level}, readAt, body,
                                  x.route->data->compressCacheSize);
  return body;
}

bool ServeCompressed(Exchange& x, const struct stat& st, std::string_view name, Coding coding,
                     const CompressRule& rule) {
  // Right for a cache hit, which requires the file's status to equal `st`; a miss overwrites it
  // with the status as read.
  struct stat read = st;
  CompressedCache::Body body = CompressedCache::Shared().Find({x.file, st, coding, rule.level});
  if (!body) body = CompressFile(x, coding, rule, read);
  if (!body) return false;
  // The level is part of the tag: another level makes other bytes.
  const char suffix[] = {'-', coding == Coding::kBrotli ? 'b' : 'g',
                         coding == Coding::kBrotli ? 'r' : 'z',
                         static_cast<char>('0' + rule.level)};
  // Only the size is replaced by that of the compressed body; the modification time stays that of
  // the file.
  struct stat encoded = read;
  encoded.st_size = static_cast<off_t>(body->size());
  // `body` shares ownership, so the text outlives this call even if another thread evicts it from
  // the cache meanwhile.
  ServeEntity(x, FileHandle(), encoded, name, kOk, body.get(),
              EntityCoding{CodingName(coding), {suffix, sizeof suffix}, true});
  return true;
}

bool Compressible(const Exchange& x, const struct stat& st, std::string_view name,
                  const CompressRule* rule) {
  auto size = static_cast<uint64_t>(st.st_size);
  return rule != nullptr && (rule->gzip || rule->brotli) && size >= rule->minSize &&
         size <= rule->maxSize && IsCompressibleType(MediaTypeFor(x, name), *rule);
}

}  // namespace

Encoded ServeEncoded(Exchange& x, const struct stat& st, std::string_view name) {
  const RouteData& route = *x.route->data;
  if (!route.mapCompressed && !route.compress) return Encoded::kIdentity;
  CodingOffer siblings;
  if (route.mapCompressed) {
    siblings.brotli = HasSibling(x, kBrotliSibling, st);
    siblings.gzip = HasSibling(x, kGzipSibling, st);
  }
  const CompressRule* rule = route.compress.get();
  bool compressible = Compressible(x, st, name, rule);
  if (!compressible && !siblings.brotli && !siblings.gzip) return Encoded::kIdentity;
  CodingOffer offer = siblings;
  // With a Range only siblings stay on offer. Say just a .gz exists, the rule allows brotli and
  // the client takes both equally: without a Range br wins and is compressed here, with one the
  // .gz is sent.
  if (compressible && x.request.range.empty()) {
    offer.brotli = offer.brotli || rule->brotli;
    offer.gzip = offer.gzip || rule->gzip;
  }
  Coding coding = ChooseCoding(x.request.acceptEncoding, offer);
  if (coding == Coding::kIdentity) return Encoded::kIdentityVaried;
  const Sibling& sibling = coding == Coding::kBrotli ? kBrotliSibling : kGzipSibling;
  bool fromSibling = coding == Coding::kBrotli ? siblings.brotli : siblings.gzip;
  // `rule` is not null on the second branch: a coding without a sibling can only have been offered
  // by the rule. Where both could supply the coding, the sibling is used and nothing is
  // compressed.
  bool answered = fromSibling ? ServeSibling(x, sibling, st, name)
                              : ServeCompressed(x, st, name, coding, *rule);
  return answered ? Encoded::kAnswered : Encoded::kIdentityVaried;
}

}  // namespace appweb::http
