/*
 * Decodes whole gzip and brotli streams held in memory. Both decoders take all the input up front,
 * grow the output by one chunk per round, and accept the result only if the stream ended exactly
 * where the input did.
 */
#include "tests/support/Decompress.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <memory>

namespace webhost::testing {
namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

std::optional<std::string> Gunzip(const std::string& in) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib accept only the gzip wrapper.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  // Created only after a successful init, so every later return releases the inflate state.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int result = Z_OK;
  while (result == Z_OK) {
    size_t had = out.size();
    out.resize(had + kChunk);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    z.avail_out = kChunk;
    result = inflate(&z, Z_NO_FLUSH);
    // Cuts off the unused tail: with 65,000 of 65,536 bytes left over, 536 are kept.
    out.resize(had + kChunk - z.avail_out);
  }
  // Truncated input ends the loop with an error code, and bytes after the stream leave avail_in
  // above 0.
  if (result != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> Unbrotli(const std::string& in) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  std::string out;
  size_t availableIn = in.size();
  auto nextIn = reinterpret_cast<const uint8_t*>(in.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t had = out.size();
    out.resize(had + kChunk);
    size_t availableOut = kChunk;
    auto nextOut = reinterpret_cast<uint8_t*>(out.data() + had);
    result = BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn, &availableOut,
                                           &nextOut, nullptr);
    out.resize(had + kChunk - availableOut);
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS || availableIn != 0) return std::nullopt;
  return out;
}

}  // namespace webhost::testing
