#pragma once
// Helpers of the log tests: a file's lines, the descriptors that refer to it, and an exchange
// to log.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "appweb/runtime/internal/AccessFormat.h"

namespace appweb::test {

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Open descriptors of this process that refer to path, read from /proc/self/fd.
inline int descriptorsOf(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path wanted = fs::weakly_canonical(path, error);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == wanted) ++count;
  }
  return count;
}

// "GET <target> HTTP/1.1" from 127.0.0.1, answered with status and a 12-byte body.
inline AccessRecord exchange(std::string_view target, int status = 200) {
  AccessRecord record;
  record.remoteAddress = "127.0.0.1";
  record.started = std::chrono::system_clock::now();
  record.method = "GET";
  record.target = target;
  record.protocol = "HTTP/1.1";
  record.status = status;
  record.bodyBytes = 12;
  return record;
}

}  // namespace appweb::test
