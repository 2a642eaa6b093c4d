#pragma once
// Command line of the webhost program.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace webhost {

struct Options {
  std::vector<std::string> configs;    // one server per configuration file
  std::optional<std::string> home;     // server home for every file; default: the file's folder
  std::optional<uint16_t> port;        // moves the first server's first endpoint
  std::optional<std::string> docs;     // the first server's document root
  std::optional<std::string> logFile;  // the runtime log file
  std::optional<std::string> library;  // path of libwebhost.so
  std::optional<std::string> pidFile;  // written once every server listens, removed at exit
  bool provisionCertificate = true;
  bool registerServers = true;
  bool checkOnly = false;
  bool help = false;
  bool version = false;
};

struct UsageError {
  std::string message;
};

// Parses argv; a UsageError says what was wrong in one line.
std::variant<Options, UsageError> ParseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

}  // namespace webhost
