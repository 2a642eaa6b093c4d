// Home, Listen, ListenSecure, ServerName, CanonicalName, <VirtualHost>, Include, LoadModule.

#include <arpa/inet.h>
#include <glob.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/Parser.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb {
namespace {

// Far beyond any real server; bounds the work of matching hosts to endpoints.
constexpr size_t kMaxEndpoints = 1024;
constexpr size_t kMaxVirtualHosts = 1024;

// What ParseAddress yields. The ip field can hold a host name as well as a literal address, and a
// v6 address is stored without its brackets, so callers must ask IsIpLiteral before treating it as
// an address.
struct Address {
  std::string ip;  // "" = every address
  int port;        // -1 = not given
};

bool IsIpLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (char c : text) {
    if (!vx::qsa::text::IsAsciiAlphanumeric(c) && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<int> ParsePort(std::string_view text) {
  auto value = ParseCount(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

// [ip][:port], [v6]:port, *:port, port.
std::optional<Address> ParseAddress(std::string_view text) {
  Address address{"", -1};
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
    address.ip = std::string(host);
    unsigned char buffer[16];
    if (inet_pton(AF_INET6, address.ip.c_str(), buffer) != 1) return std::nullopt;
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      // A second colon means a v6 address without brackets, where a port could not be told from
      // the last group, so it is refused.
      if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    } else if (!text.empty() && vx::qsa::text::IsAsciiDigit(text.front()) &&
               text.find('.') == std::string_view::npos) {
      host = {};
      port = text;
    }
    if (host == "*") host = {};
    if (!host.empty() && !IsIpLiteral(std::string(host)) && !IsHostName(host)) return std::nullopt;
    address.ip = std::string(host);
  }
  if (!port.empty()) {
    auto number = ParsePort(port);
    if (!number) return std::nullopt;
    address.port = *number;
  }
  return address;
}

bool Listening(MaState* state, const Address& address) {
  // Port 0 asks the system for a free port at bind time, so two such endpoints do not clash.
  if (address.port == 0) return false;
  auto same = [&](const std::shared_ptr<HttpEndpoint>& endpoint) {
    return endpoint->port == address.port && smatch(endpoint->ip, address.ip.c_str());
  };
  for (const auto& endpoint : state->data->endpoints) {
    if (same(endpoint)) return true;
  }
  for (const auto& endpoint : state->server->data->endpoints) {
    if (same(endpoint)) return true;
  }
  return false;
}

int Listen(MaState* state, cchar* value, bool secure) {
  char* text = nullptr;
  if (!maTokenize(state, value, "%S", &text)) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one address [ip][:port]");
  }
  auto address = ParseAddress(text);
  // An empty ip is fine with a port, but "*" alone gives neither, and the line must name at least
  // one of them.
  if (!address || (address->ip.empty() && address->port < 0)) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, std::string("bad address \"") + text + "\"");
  }
  // Endpoints bind literal addresses (and "localhost") only; a name that merely looks like
  // one, such as 999.1.2.3, fails here with its line rather than later at the start.
  if (!address->ip.empty() && !IsIpLiteral(address->ip) && address->ip != "localhost") {
    return Fail(state, MPR_ERR_BAD_SYNTAX,
                std::string("bad address \"") + text + "\": not an IP address");
  }
  if (address->port < 0) address->port = secure ? 443 : 80;
  if (state->data->endpoints.size() + state->server->data->endpoints.size() >= kMaxEndpoints) {
    return Fail(state, MPR_ERR_TOO_MANY,
                "a server listens on at most " + std::to_string(kMaxEndpoints) + " addresses");
  }
  if (Listening(state, *address)) {
    return Fail(state, MPR_ERR_ALREADY_EXISTS, std::string("already listening on ") + text);
  }
  HttpRoute* route = DefaultRoute(state->host);
  auto endpoint = MakeEndpoint(state->appweb->data->http, address->ip.c_str(), address->port,
                               route->data->limits, secure ? HostSsl(state) : nullptr);
  endpoint->data->origin = Origin(state);
  AddHost(endpoint.get(), state->host->data->self.lock());
  // The raw pointer is taken before the move below. Moving the shared_ptr leaves the endpoint
  // object where it is, so the pointer stays good for as long as the endpoint itself is kept
  // alive.
  if (secure) {
    state->data->secureListens.push_back(
        SecureListen{endpoint.get(), state->filename ? state->filename : "", state->lineNumber});
  }
  state->data->endpoints.push_back(std::move(endpoint));
  return 0;
}

int ListenDirective(MaState* state, cchar*, cchar* value) {
  return Listen(state, value, false);
}

int ListenSecureDirective(MaState* state, cchar*, cchar* value) {
  return Listen(state, value, true);
}

int HomeDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  std::error_code ignored;
  if (!std::filesystem::is_directory(path, ignored)) {
    return Fail(state, MPR_ERR_CANT_ACCESS, std::string("no directory \"") + path + "\"");
  }
  state->data->base = path;
  maSetServerHome(state->server, path);
  httpSetHostHome(state->host, path);
  return 0;
}

int ServerNameDirective(MaState* state, cchar*, cchar* value) {
  char* text = nullptr;
  if (!maTokenize(state, value, "%S", &text))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one name");
  std::string_view name(text);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (name.size() > scheme.size() &&
        EqualsIgnoringAsciiCase(name.substr(0, scheme.size()), scheme)) {
      name.remove_prefix(scheme.size());
    }
  }
  std::string_view bare = name.substr(0, name.find(':'));
  // Only the part after a leading "*." is checked, because IsHostName refuses '*'. The stored name
  // keeps the prefix.
  std::string_view checked = bare.starts_with("*.") ? bare.substr(2) : bare;
  if (!IsHostName(checked)) return Fail(state, MPR_ERR_BAD_SYNTAX, "bad host name");
  std::string full(name);
  char* previous = state->host->name;
  state->host->name = sclone(full.c_str());
  mprFree(previous);
  // Names accumulate: a second ServerName line replaces host->name but adds to this list.
  state->host->data->names.push_back(ToLowerAscii(bare));
  return 0;
}

int CanonicalNameDirective(MaState* state, cchar*, cchar* value) {
  char* text = nullptr;
  // No port is allowed here: "example.com:8080" fails on its colon. A later line replaces the
  // value of an earlier one.
  if (!maTokenize(state, value, "%S", &text) || !(IsHostName(text) || IsIpLiteral(text))) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one host name");
  }
  state->host->data->canonicalName = ToLowerAscii(text);
  return 0;
}

// The words of a <VirtualHost> line: addresses bind the host to the endpoints listening there
// (a name with a port binds to that port on every address), names are the host's names. A
// line with no address at all serves on every endpoint of the server.
int BindVirtualHost(MaState* state, const std::shared_ptr<HttpHost>& host,
                    const std::vector<std::string>& words) {
  // Collected here and added to the state only once every word has passed, so a bad word leaves no
  // bindings of a half-read line behind.
  std::vector<VirtualBinding> bindings;
  for (const std::string& word : words) {
    // "*.example.test[:port]" names every subdomain; the rest reads as an address.
    bool wildcard = word.starts_with("*.");
    auto address = ParseAddress(wildcard ? std::string_view(word).substr(2) : word);
    if (!address || (wildcard && address->ip.empty())) {
      return Fail(state, MPR_ERR_BAD_SYNTAX, "bad address \"" + word + "\"");
    }
    bool named = !address->ip.empty() && !IsIpLiteral(address->ip);
    if (wildcard && !named) return Fail(state, MPR_ERR_BAD_SYNTAX, "bad name \"" + word + "\"");
    if (named) {
      host->data->names.push_back((wildcard ? "*." : "") + ToLowerAscii(address->ip));
      // Clearing the ip turns a name with a port into a binding on any address:
      // "example.test:8080" becomes ip "" with port 8080. A name without a port adds no binding of
      // its own.
      address->ip.clear();
      if (address->port < 0) continue;
    }
    bindings.push_back(VirtualBinding{host, address->ip, address->port, word,
                                      state->filename ? state->filename : "", state->lineNumber});
  }
  // Reached when the line is empty or holds only names without ports. PlanBindings looks for the
  // address "*" and gives no warning when such a binding matches no endpoint.
  if (bindings.empty()) {
    bindings.push_back(VirtualBinding{host, "", -1, "*", state->filename ? state->filename : "",
                                      state->lineNumber});
  }
  auto& all = state->data->bindings;
  all.insert(all.end(), bindings.begin(), bindings.end());
  return 0;
}

int VirtualHostDirective(MaState* state, cchar*, cchar* value) {
  // Blocks of kind kIf do not count as nesting, so a virtual host may stand inside one. An open
  // block of another kind refuses it.
  bool nested = std::any_of(state->data->blocks.begin(), state->data->blocks.end(),
                            [](const Block& block) { return block.kind != Block::Kind::kIf; });
  if (state->host != StagedDefaultHost(state) || nested) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "<VirtualHost> must be at the top level");
  }
  if (state->data->hosts.size() > kMaxVirtualHosts) {
    return Fail(state, MPR_ERR_TOO_MANY,
                "at most " + std::to_string(kMaxVirtualHosts) + " virtual hosts");
  }
  auto words = SplitWords(value);
  if (!words) return Fail(state, MPR_ERR_BAD_SYNTAX, "unclosed quote");
  for (const auto& route : state->host->data->routes) {
    if (int result = ChargeCopy(state, *route); result < 0) return result;
  }
  auto host = CopyHost(*state->host, words->empty() ? nullptr : words->front().c_str());
  HostData& data = *host->data;
  // The copy must not keep the identity of its source: it starts without names, and ownTls stays
  // false until an SSL directive inside the block sets it through Settings.
  data.isVirtual = true;
  data.names.clear();
  data.canonicalName.clear();
  data.ownTls = false;
  data.originFile = state->filename ? state->filename : "";
  data.originLine = state->lineNumber;
  RouteData& route = *DefaultRoute(host.get())->data;
  // Gives the block a limits object of its own, so that changing it cannot reach another route
  // that holds the same one.
  route.limits = std::make_shared<HttpLimits>(*route.limits);
  route.ownsLimits = true;
  if (int result = BindVirtualHost(state, host, *words); result < 0) return result;
  state->data->hosts.push_back(host);
  PushBlock(state, Block::Kind::kVirtualHost, "virtualhost");
  state->host = host.get();
  state->route = DefaultRoute(host.get());
  return 0;
}

int EndVirtualHostDirective(MaState* state, cchar*, cchar* value) {
  if (*value) return Fail(state, MPR_ERR_BAD_SYNTAX, "closing tags take no arguments");
  return PopBlock(state, "virtualhost");
}

bool HasGlob(std::string_view path) {
  return path.find_first_of("*?[") != std::string_view::npos;
}

int IncludeDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  if (!HasGlob(path)) return ParseFile(state, path);
  glob_t matches{};
  int found = ::glob(path, GLOB_ERR, nullptr, &matches);
  std::unique_ptr<glob_t, void (*)(glob_t*)> release(&matches, globfree);
  // A pattern that matches nothing is not an error, so a directory of optional files may be empty.
  if (found == GLOB_NOMATCH) return 0;
  if (found != 0)
    return Fail(state, MPR_ERR_CANT_READ, std::string("cannot list \"") + path + "\"");
  for (size_t i = 0; i < matches.gl_pathc; ++i) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(matches.gl_pathv[i], ignored)) continue;
    if (int result = ParseFile(state, matches.gl_pathv[i]); result < 0) return result;
  }
  return 0;
}

int LoadModuleDirective(MaState* state, cchar*, cchar* value) {
  char* name = nullptr;
  char* path = nullptr;
  if (!maTokenize(state, value, "%S %S", &name, &path)) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a module name and path");
  }
  // Nothing is loaded at this point: the line succeeds when the name is a known one, and the path
  // only has to be present.
  if (!IsBuiltInModule(name)) {
    return Fail(state, MPR_ERR_CANT_LOAD, std::string("module \"") + name + "\" is not built in");
  }
  return 0;
}

}  // namespace

bool IsBuiltInModule(std::string_view name) {
  // Entries must be in lower case, since the given name is lowered before the comparison:
  // "SSL_Module" matches "ssl_module".
  static constexpr std::string_view kModules[] = {"sslmodule",   "ssl_module", "filehandler",
                                                  "file_module", "dirhandler", "dir_module"};
  std::string key = ToLowerAscii(name);
  for (std::string_view module : kModules) {
    if (key == module) return true;
  }
  return false;
}

void AddServerDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "Home", HomeDirective);
  maAddDirective(appweb, "Listen", ListenDirective);
  maAddDirective(appweb, "ListenSecure", ListenSecureDirective);
  maAddDirective(appweb, "ServerName", ServerNameDirective);
  maAddDirective(appweb, "CanonicalName", CanonicalNameDirective);
  maAddDirective(appweb, "<VirtualHost", VirtualHostDirective);
  maAddDirective(appweb, "</VirtualHost", EndVirtualHostDirective);
  maAddDirective(appweb, "Include", IncludeDirective);
  maAddDirective(appweb, "LoadModule", LoadModuleDirective);
}

// maAddDirective overwrites an existing entry, so if two groups registered the same name, the
// later call here would win.
void AddCoreDirectives(MaAppweb* appweb) {
  AddServerDirectives(appweb);
  AddRouteDirectives(appweb);
  AddLimitDirectives(appweb);
  AddTlsDirectives(appweb);
  AddLogDirectives(appweb);
  AddContentDirectives(appweb);
  AddAuthDirectives(appweb);
  AddProtocolDirectives(appweb);
}

}  // namespace appweb
