/*
 * Compresses a whole body in one library call, into a string first grown to the library's
 * worst-case size and then cut to the bytes written. It also judges by media type whether a body
 * is worth compressing. After a failure the output string may hold leftover bytes, so a caller
 * must check the result before using it.
 */
#include "appweb/http/internal/handlers/Compression.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <climits>

namespace appweb::http {
namespace {

constexpr int kGzipWindow = 15 + 16;  // the largest window, with a gzip header and trailer
constexpr int kMemoryLevel = 8;

// Frees the deflate state whatever way the compression ends.
struct DeflateStream {
  z_stream z{};
  // Set only once deflateInit2 has succeeded, so the destructor does not end a stream that was
  // never set up.
  bool ready = false;
  ~DeflateStream() {
    if (ready) deflateEnd(&z);
  }
};

bool Gzip(int level, std::string_view in, std::string& out) {
  // zlib counts its input in an unsigned int, so the cast below would cut a longer body short.
  if (in.size() > UINT_MAX) return false;
  DeflateStream stream;
  if (deflateInit2(&stream.z, level, Z_DEFLATED, kGzipWindow, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  stream.ready = true;
  out.resize(deflateBound(&stream.z, static_cast<uLong>(in.size())));
  stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.z.avail_in = static_cast<uInt>(in.size());
  stream.z.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.z.avail_out = static_cast<uInt>(out.size());
  // The buffer has deflateBound's size, so a single Z_FINISH call can take all the input; any
  // result but Z_STREAM_END means an incomplete stream.
  if (deflate(&stream.z, Z_FINISH) != Z_STREAM_END) return false;
  out.resize(stream.z.total_out);
  return true;
}

bool Brotli(int level, std::string_view in, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  // Zero means that the worst-case size does not fit in a size_t.
  if (size == 0) return false;
  out.resize(size);
  // `size` goes in as the room available and comes back as the bytes written, which the resize
  // below relies on.
  if (!BrotliEncoderCompress(level, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string_view Essence(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         boost::beast::iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool CompressBody(Coding coding, int level, std::string_view in, std::string& out) {
  switch (coding) {
    case Coding::kGzip:
      return Gzip(level, in, out);
    case Coding::kBrotli:
      return Brotli(level, in, out);
    case Coding::kIdentity:
      break;
  }
  return false;
}

bool IsCompressibleType(std::string_view type, const CompressRule& rule) {
  static constexpr std::string_view kTypes[] = {
      "application/javascript", "application/x-javascript", "application/json", "application/xml",
      "image/svg+xml",
  };
  std::string_view essence = Essence(type);
  // More than 5 characters, so a bare "text/" without a subtype does not count.
  if (essence.size() > 5 && boost::beast::iequals(essence.substr(0, 5), "text/")) return true;
  if (EndsWithNoCase(essence, "+json") || EndsWithNoCase(essence, "+xml")) return true;
  auto same = [&](std::string_view known) { return boost::beast::iequals(essence, known); };
  return std::any_of(std::begin(kTypes), std::end(kTypes), same) ||
         std::any_of(rule.types.begin(), rule.types.end(), same);
}

}  // namespace appweb::http
