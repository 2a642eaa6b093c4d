#pragma once
// The parse state behind MaState: the stack of open blocks, the files being read, what the parse
// has built so far (applied to the server only when the whole parse succeeds), and helpers the
// directive handlers share.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/runtime/internal/Log.h"

namespace appweb {

class AccessLog;

struct Block {
  enum class Kind { kRoute, kVirtualHost, kIf };
  Kind kind;
  // Lower-case name as opened ("route", "virtualhost", "if"); matched by the closing tag.
  std::string name;
  // The host and route to go back to when the block closes.
  HttpHost* outerHost;
  HttpRoute* outerRoute;
  int line;
  // kIf: whether the lines are being skipped, and whether <else> was seen.
  bool skipping = false;
  bool outerSkipping = false;
  bool sawElse = false;
};

// A <VirtualHost> bound to the endpoints that listen on its address.
struct VirtualBinding {
  std::shared_ptr<HttpHost> host;
  std::string ip;  // "" matches every address
  int port;        // -1 matches every port
  // The address as written, and where, to warn when nothing listens there.
  std::string address;
  std::string file;
  int line = 0;
};

// Where a ListenSecure was written, to name it when its host lacks a certificate.
struct SecureListen {
  HttpEndpoint* endpoint;
  std::string file;
  int line;
};

struct ErrorLogConfig {
  std::string path;
  int level = 0;
  bool anew = false;
  LogRotation rotation;
  // Where the directive was written: the file opens only once the parse succeeded.
  std::string file;
  int line = 0;
};

// An AccessLog of this parse: its file opens only once the parse succeeded.
struct AccessLogConfig {
  std::shared_ptr<AccessLog> log;
  std::string file;
  int line = 0;
};

struct StateData {
  std::vector<Block> blocks;
  // Canonical paths of the files being read (outermost first): an include loop shows here.
  std::vector<std::string> files;
  // Strings handed out by maTokenize; released after each directive.
  std::deque<std::string> arena;
  // Directory that relative paths resolve against.
  std::string base;
  // Reason of the failure a core handler reports (see fail()).
  std::string reason;
  // The directive being run, as written.
  std::string directive;
  // True inside a false <If> (or its <else>).
  bool skipping = false;
  // Names of the files read, kept for MaState::filename during the parse.
  std::deque<std::string> filenames;
  // Bytes read so far by this parse, includes counted each time they are read.
  size_t parsed = 0;
  // Approximate bytes of route data the blocks of this parse have copied.
  size_t copied = 0;
  // Number of blocks open when the current file began: its own blocks lie above.
  size_t fileDepth = 0;
  // The first error has been logged.
  bool reported = false;

  // What the parse builds; applied by commit.
  std::vector<std::shared_ptr<HttpHost>> hosts;  // staged default host first
  std::vector<std::shared_ptr<HttpEndpoint>> endpoints;
  std::shared_ptr<HttpLimits> limits;
  std::vector<VirtualBinding> bindings;
  std::vector<SecureListen> secureListens;
  std::optional<ErrorLogConfig> errorLog;
  std::vector<AccessLogConfig> accessLogs;
  std::optional<int> workers;
  // A check: the log files are only tried, and nothing of the runtime changes.
  bool checkOnly = false;
};

// Records why the directive failed and returns code (for `return fail(...)` in handlers).
int Fail(MaState* state, int code, std::string reason);
// path made absolute against the state's base directory, lexically normalised.
std::string ResolvePath(const MaState* state, std::string_view path);
// "file:line" of the line being parsed.
std::string Origin(const MaState* state);
// The limits the current block may change: the route's own (copied from its parent on first
// use).
HttpLimits& RouteLimits(MaState* state);
// Counts what copying route (for a block that inherits it) builds; fails once one parse has
// built more than its budget, since every block copies everything its parent holds.
int ChargeCopy(MaState* state, const HttpRoute& route);
// The TLS settings of the current host (made on first use).
std::shared_ptr<MprSsl> HostSsl(MaState* state);
// Opens a block of that kind at the current line; the block's host and route are the current
// ones until the handler changes them.
void PushBlock(MaState* state, Block::Kind kind, std::string name);
// Closes the innermost block when it has that name and restores its host and route.
int PopBlock(MaState* state, std::string_view name);
// The server's staged default host.
HttpHost* StagedDefaultHost(MaState* state);

}  // namespace appweb
