#include "host/Options.h"

#include <charconv>

namespace webhost {
namespace {

// The whole text must be a decimal number from 1 to 65535. from_chars skips no blanks and takes no
// sign here, so " 80", "+80" and "-1" fail at once; "80x" parses 80 but stops before the end, and
// a number too large for unsigned comes back as an error.
std::optional<uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::variant<Options, UsageError> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Options that take a value accept both "--name value" and "--name=value".
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    auto takesValue = [&](std::optional<std::string>& target) -> std::optional<UsageError> {
      target = value();
      if (!target || target->empty()) return UsageError{name + " needs a value"};
      return std::nullopt;
    };

    std::optional<UsageError> error;
    if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "-V" || name == "--version") {
      options.version = true;
    } else if (name == "--check" || name == "-t") {
      options.checkOnly = true;
    } else if (name == "--no-register") {
      options.registerServers = false;
    } else if (name == "--no-certificate") {
      options.provisionCertificate = false;
    } else if (name == "--home") {
      error = takesValue(options.home);
    } else if (name == "--docs") {
      error = takesValue(options.docs);
    } else if (name == "--log") {
      error = takesValue(options.logFile);
    } else if (name == "--library") {
      error = takesValue(options.library);
    } else if (name == "--pid-file") {
      error = takesValue(options.pidFile);
    } else if (name == "--port" || name == "-p") {
      std::optional<std::string> text;
      error = takesValue(text);
      if (!error) {
        options.port = ParsePort(*text);
        if (!options.port)
          error = UsageError{"--port needs a number from 1 to 65535, not '" + *text + "'"};
      }
    } else if (arg == "--") {
      options.configs.insert(options.configs.end(), args.begin() + static_cast<long>(i) + 1,
                             args.end());
      break;
    } else if (!arg.empty() && arg[0] == '-') {
      error = UsageError{"unknown option " + arg};
    } else {
      options.configs.push_back(arg);
    }
    if (error) return *error;
  }
  if (!options.help && !options.version && options.configs.empty()) {
    return UsageError{"no configuration file given"};
  }
  return options;
}

// Nothing ties this text to ParseOptions, so a new option or a changed default has to be entered
// in both.
std::string UsageText() {
  return R"(Usage: webhost [options] CONFIG...

Hosts one web server per Appweb configuration file through libwebhost.so and runs in the
foreground until SIGINT or SIGTERM. SIGHUP reloads every server whose file checks good (a
file with errors leaves its server running as it was); SIGUSR1 reopens the log file (for
logrotate); SIGUSR2 is ignored.

Options:
  --home DIR         home directory of every server (default: the folder of its file)
  --port N           move the first server's first endpoint to port N
  --docs DIR         serve the first server's documents from DIR
  --log FILE         write the web server log to FILE (created if missing)
  --check, -t        check the configuration files as a start reads them and exit: 0 when
                     all are good, 1 if not; changes nothing on disk and says which
                     certificate files a start would provision
  --no-register      do not publish the servers at the Service Locator
  --no-certificate   do not provision the default TLS certificate
  --library PATH     load libwebhost.so from PATH
  --pid-file FILE    write the process id to FILE once every server listens (for
                     logrotate and init scripts outside systemd); removed at exit
  --version, -V      print the version and exit
  --help, -h         print this text and exit

Environment:
  VX_REGISTRY        registry file of the library; when unset and /etc/vextron/registry.reg
                     does not exist, a per-user file under $XDG_CONFIG_HOME/webhost/ is used
  WEBHOST_LIBRARY    path of libwebhost.so (as --library)
)";
}

}  // namespace webhost
