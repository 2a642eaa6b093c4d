// servicelocatord: the machine's Service Locator. Programs publish "name -> port" entries here
// and look them up by name; see RequestHandler.h for the requests it understands.
//
// It listens on loopback only unless told otherwise, prints the port it listens on as the
// first line of standard output (handy with --port 0), logs one line per request to standard
// error, and exits cleanly on SIGINT or SIGTERM.

#include <sys/resource.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string_view>
#include <system_error>

#include "peers/servicelocator/Server.h"

namespace {

constexpr char kUsage[] =
    "Usage: servicelocatord [options]\n"
    "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N               TCP port (default 3580; 0 lets the kernel choose)\n"
    "  --client-timeout MS    time limit for one client's whole exchange (default 5000)\n"
    "  --max-request BYTES    largest request head accepted (default 8192)\n"
    "  --max-entries N        most entries the tree holds (default 10000)\n"
    "  --max-name BYTES       longest entry name, after unescaping (default 1024)\n"
    "  --max-value BYTES      longest entry value, after unescaping (default 1024)\n"
    "  --max-clients N        most connections served at once (default 1024)\n"
    "  --version              print the version and exit\n"
    "  --help                 show this text\n"
    "The chosen port is printed on the first line of standard output. A client must take each\n"
    "piece of its reply (16 KiB of the list at most) within the client timeout or is dropped.\n";

// Sets a bad command line apart from a failure to start, which exits with 1.
constexpr int kUsageError = 2;

// Parses a whole decimal number in [min, max].
bool ParseNumber(std::string_view text, unsigned long long min, unsigned long long max,
                 unsigned long long& value) {
  // from_chars accepts no leading blank or plus sign and, for an unsigned type, no minus sign.
  // Comparing `end` with the end of the text rejects "80x", and a number too large for the type is
  // reported through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

enum class Action { kServe, kHelp, kVersion };

// Reads option and value pairs from left to right; a repeated option takes its last value. --help
// and --version take no value and end the parsing at once, so whatever follows them is not
// checked. On failure it prints the specific message itself, and main adds the usage text.
bool ParseOptions(int argc, char** argv, servicelocatord::ServerOptions& options, Action& action) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "--version") {
      action = option == "--help" ? Action::kHelp : Action::kVersion;
      return true;
    }
    // This test comes before the names are compared, so an unknown option in last place also ends
    // here, which is why the message names both causes.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "servicelocatord: %s needs a value or is unknown\n", argv[i]);
      return false;
    }
    const std::string_view value = argv[++i];
    unsigned long long number = 0;
    bool ok = true;
    if (option == "--listen") {
      options.listenAddress = value;
    } else if (option == "--port") {
      ok = ParseNumber(value, 0, 65535, number);
      // Stored before `ok` is looked at: 70000 would become 4464 here, but the check after the
      // chain then returns false and main exits without using the options.
      options.port = static_cast<std::uint16_t>(number);
    } else if (option == "--client-timeout") {
      // The upper bound is one day, 86,400,000 ms.
      ok = ParseNumber(value, 1, 24ull * 3600 * 1000, number);
      options.clientTimeout = std::chrono::milliseconds(number);
    } else if (option == "--max-request") {
      // The upper bound is 16 MiB.
      ok = ParseNumber(value, 64, 1u << 24, number);
      options.maxRequestBytes = number;
    } else if (option == "--max-clients") {
      ok = ParseNumber(value, 1, 1'000'000, number);
      options.maxClients = number;
    } else if (option == "--max-entries") {
      ok = ParseNumber(value, 1, 100'000'000, number);
      options.maxEntries = number;
    } else if (option == "--max-name") {
      ok = ParseNumber(value, 1, 1u << 24, number);
      options.limits.maxNameBytes = number;
    } else if (option == "--max-value") {
      ok = ParseNumber(value, 1, 1u << 24, number);
      options.limits.maxValueBytes = number;
    } else {
      // `i` has already moved on to the value, so the option's name is at i - 1.
      std::fprintf(stderr, "servicelocatord: unknown option %s\n", argv[i - 1]);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "servicelocatord: bad value for %s: %s\n", argv[i - 1], argv[i]);
      return false;
    }
  }
  return true;
}

// Lets the process hold as many connections as it is told to serve (plus a few descriptors of
// its own), as far as the hard limit allows.
void RaiseDescriptorLimit(std::size_t maxClients) {
  rlimit limit{};
  // Failures here and in setrlimit are not fatal: the process goes on with the limit it has, and
  // Server::Accept backs off when an accept fails.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // The default of 1024 clients asks for 1088 descriptors.
  const rlim_t wanted = static_cast<rlim_t>(maxClients) + 64;
  // A limit that is already high enough is never lowered.
  if (limit.rlim_cur >= wanted) return;
  // Only the soft limit is raised, up to the hard limit at most: with a hard limit of 512 and 1088
  // wanted, the result is 512.
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// Returns 0 after help, version or a stop by signal, 1 when a Boost system_error is caught, and
// kUsageError for a bad command line.
int main(int argc, char** argv) {
  servicelocatord::ServerOptions options;
  options.log = &std::cerr;
  Action action = Action::kServe;
  if (!ParseOptions(argc, argv, options, action)) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  if (action == Action::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (action == Action::kVersion) {
    std::puts("servicelocatord " WEBHOST_VERSION);
    return 0;
  }

  RaiseDescriptorLimit(options.maxClients);
  // Declared before the server and the signal set, so it is destroyed after them; both hold on to
  // it. Session callbacks still queued at exit are destroyed along with it.
  boost::asio::io_context io;
  try {
    servicelocatord::Server server(io, options);
    // Registered before the port is printed, so a parent that reads the port and signals at once
    // still gets the orderly stop.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      std::cerr << "servicelocatord: stopping on signal " << signal << '\n';
      server.Stop();
      // Makes run() return without waiting for open connections; replies still being sent are cut
      // off.
      io.stop();
    });
    // The server is already bound and listening at this point, so a client may connect as soon as
    // it has read the port.
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    // Standard output is fully buffered when it is a pipe; without the flush, a parent waiting for
    // the port would see nothing.
    std::fflush(stdout);
    std::cerr << "servicelocatord: listening on " << options.listenAddress << ':' << server.port()
              << '\n';
    server.Start();
    // The pending signal wait counts as work, so run() does not return merely because no client is
    // connected.
    io.run();
  } catch (const boost::system::system_error& e) {
    std::cerr << "servicelocatord: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
