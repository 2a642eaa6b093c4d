// Fuzz target: a trace configuration file of arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "traceengine/internal/TraceConfigurationLine.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vx::traceengine::TraceLevelTable;
  using vx::traceengine::TraceTag;
  // An empty input offers no bytes to open as a stream.
  if (size == 0) return 0;
  // fmemopen wants a writable buffer even for reading.
  std::vector<char> bytes(data, data + size);
  // Declared after the buffer, so the stream is closed before its memory goes away.
  std::unique_ptr<std::FILE, FileCloser> file(fmemopen(bytes.data(), bytes.size(), "r"));
  if (!file) return 0;
  TraceLevelTable table;
  vx::traceengine::ReadTraceConfigurationLines(file.get(), table);
  for (std::uint32_t level = 0; level < table.size(); ++level) {
    if (!table[level]) continue;
    // An entry must sit at the index of its own level. Aborting is how a broken rule reaches the
    // fuzzer.
    if (table[level]->GetLevel() != level) std::abort();
    // The search is bounded by the name's size, so an unterminated name is caught without reading
    // past it.
    if (std::memchr(table[level]->GetName(), '\0', TraceTag::kNameSize) == nullptr) std::abort();
  }
  return 0;
}
