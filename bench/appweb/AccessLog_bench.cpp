// Cost of one access log line on the thread that finished the exchange: formatting alone,
// formatting and queueing (the writer thread moves the lines to the file meanwhile), and, for
// comparison, formatting and a write(2) of its own per line.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "appweb/runtime/internal/AccessLog.h"
#include "appweb/runtime/internal/LogFile.h"

namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kHeaders = {
    {"Host", "127.0.0.1:8080"},
    {"Referer", "http://127.0.0.1:8080/index.html"},
    {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36"},
};

appweb::AccessRecord sampleRecord() {
  appweb::AccessRecord record;
  record.remoteAddress = "127.0.0.1";
  record.started = std::chrono::system_clock::now();
  record.method = "GET";
  record.target = "/images/logo.png?v=3";
  record.protocol = "HTTP/1.1";
  record.status = 200;
  record.bodyBytes = 5123;
  record.duration = std::chrono::microseconds(180);
  record.requestHeaders = appweb::FieldLookup::over(kHeaders);
  return record;
}

appweb::AccessFormat combined() {
  return *appweb::AccessFormat::parse(appweb::AccessFormat::kCombined, nullptr);
}

fs::path scratch(const char* name) {
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
}

// A bounded file: rotation keeps one backup of 64 MiB.
constexpr appweb::LogRotation kBounded{64LL << 20, 1};

void removeWithBackup(const fs::path& path) {
  fs::remove(path);
  fs::remove(path.string() + ".0");
}

// Formats one line per iteration and hands it to consume.
template <class Consume>
void formatLines(benchmark::State& state, Consume consume) {
  appweb::AccessFormat format = combined();
  appweb::AccessRecord record = sampleRecord();
  std::string line;
  for (auto _ : state) {
    line.clear();
    format.format(record, line);
    consume(line);
  }
}

void BM_FormatOnly(benchmark::State& state) {
  formatLines(state, [](const std::string& line) { benchmark::DoNotOptimize(line.data()); });
}
BENCHMARK(BM_FormatOnly);

appweb::AccessLog* sharedLog = nullptr;

void BM_FormatAndQueue(benchmark::State& state) {
  fs::path path = scratch("bench-access");
  if (state.thread_index() == 0) {
    sharedLog = new appweb::AccessLog(path.string(), combined(), kBounded, true);
    if (sharedLog->open() != 0) state.SkipWithError("cannot open the log");
  }
  appweb::AccessRecord record = sampleRecord();
  for (auto _ : state) appweb::LogAccess(sharedLog, record);
  if (state.thread_index() == 0) {
    delete sharedLog;
    sharedLog = nullptr;
    removeWithBackup(path);
  }
}
BENCHMARK(BM_FormatAndQueue)->Threads(1)->Threads(8)->UseRealTime();

void BM_FormatAndWriteEachLine(benchmark::State& state) {
  fs::path path = scratch("bench-access-direct");
  appweb::LogFile file;
  if (file.open(path.string(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0664) != 0) {
    state.SkipWithError("cannot open the log");
    return;
  }
  file.SetRotation(kBounded);
  formatLines(state, [&file](const std::string& line) { file.append(line); });
  removeWithBackup(path);
}
BENCHMARK(BM_FormatAndWriteEachLine);

}  // namespace
