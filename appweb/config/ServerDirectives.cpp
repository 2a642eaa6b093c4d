// Home, Listen, ListenSecure, ServerName, CanonicalName, <VirtualHost>, Include, LoadModule.

#include <arpa/inet.h>
#include <glob.h>

#include <algorithm>
#include <cctype>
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

struct Address {
  std::string ip;  // "" = every address
  int port;        // -1 = not given
};

bool isIpLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<int> parsePort(std::string_view text) {
  auto value = parseCount(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

// [ip][:port], [v6]:port, *:port, port.
std::optional<Address> parseAddress(std::string_view text) {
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
      if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    } else if (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) &&
               text.find('.') == std::string_view::npos) {
      host = {};
      port = text;
    }
    if (host == "*") host = {};
    if (!host.empty() && !isIpLiteral(std::string(host)) && !isHostName(host)) return std::nullopt;
    address.ip = std::string(host);
  }
  if (!port.empty()) {
    auto number = parsePort(port);
    if (!number) return std::nullopt;
    address.port = *number;
  }
  return address;
}

bool listening(MaState* state, const Address& address) {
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

int listen(MaState* state, cchar* value, bool secure) {
  char* text = nullptr;
  if (!maTokenize(state, value, "%S", &text)) {
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected one address [ip][:port]");
  }
  auto address = parseAddress(text);
  if (!address || (address->ip.empty() && address->port < 0)) {
    return fail(state, MPR_ERR_BAD_SYNTAX, std::string("bad address \"") + text + "\"");
  }
  // Endpoints bind literal addresses (and "localhost") only; a name that merely looks like
  // one, such as 999.1.2.3, fails here with its line rather than later at the start.
  if (!address->ip.empty() && !isIpLiteral(address->ip) && address->ip != "localhost") {
    return fail(state, MPR_ERR_BAD_SYNTAX,
                std::string("bad address \"") + text + "\": not an IP address");
  }
  if (address->port < 0) address->port = secure ? 443 : 80;
  if (state->data->endpoints.size() + state->server->data->endpoints.size() >= kMaxEndpoints) {
    return fail(state, MPR_ERR_TOO_MANY,
                "a server listens on at most " + std::to_string(kMaxEndpoints) + " addresses");
  }
  if (listening(state, *address)) {
    return fail(state, MPR_ERR_ALREADY_EXISTS, std::string("already listening on ") + text);
  }
  HttpRoute* route = defaultRoute(state->host);
  auto endpoint = makeEndpoint(state->appweb->data->http, address->ip.c_str(), address->port,
                               route->data->limits, secure ? hostSsl(state) : nullptr);
  endpoint->data->origin = origin(state);
  addHost(endpoint.get(), state->host->data->self.lock());
  if (secure) {
    state->data->secureListens.push_back(
        SecureListen{endpoint.get(), state->filename ? state->filename : "", state->lineNumber});
  }
  state->data->endpoints.push_back(std::move(endpoint));
  return 0;
}

int listenDirective(MaState* state, cchar*, cchar* value) {
  return listen(state, value, false);
}

int listenSecureDirective(MaState* state, cchar*, cchar* value) {
  return listen(state, value, true);
}

int homeDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  std::error_code ignored;
  if (!std::filesystem::is_directory(path, ignored)) {
    return fail(state, MPR_ERR_CANT_ACCESS, std::string("no directory \"") + path + "\"");
  }
  state->data->base = path;
  maSetServerHome(state->server, path);
  httpSetHostHome(state->host, path);
  return 0;
}

int serverNameDirective(MaState* state, cchar*, cchar* value) {
  char* text = nullptr;
  if (!maTokenize(state, value, "%S", &text))
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected one name");
  std::string_view name(text);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (name.size() > scheme.size() &&
        EqualsIgnoringAsciiCase(name.substr(0, scheme.size()), scheme)) {
      name.remove_prefix(scheme.size());
    }
  }
  std::string_view bare = name.substr(0, name.find(':'));
  std::string_view checked = bare.starts_with("*.") ? bare.substr(2) : bare;
  if (!isHostName(checked)) return fail(state, MPR_ERR_BAD_SYNTAX, "bad host name");
  std::string full(name);
  char* previous = state->host->name;
  state->host->name = sclone(full.c_str());
  mprFree(previous);
  state->host->data->names.push_back(ToLowerAscii(bare));
  return 0;
}

int canonicalNameDirective(MaState* state, cchar*, cchar* value) {
  char* text = nullptr;
  if (!maTokenize(state, value, "%S", &text) || !(isHostName(text) || isIpLiteral(text))) {
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected one host name");
  }
  state->host->data->canonicalName = ToLowerAscii(text);
  return 0;
}

// The words of a <VirtualHost> line: addresses bind the host to the endpoints listening there
// (a name with a port binds to that port on every address), names are the host's names. A
// line with no address at all serves on every endpoint of the server.
int bindVirtualHost(MaState* state, const std::shared_ptr<HttpHost>& host,
                    const std::vector<std::string>& words) {
  std::vector<VirtualBinding> bindings;
  for (const std::string& word : words) {
    // "*.example.test[:port]" names every subdomain; the rest reads as an address.
    bool wildcard = word.starts_with("*.");
    auto address = parseAddress(wildcard ? std::string_view(word).substr(2) : word);
    if (!address || (wildcard && address->ip.empty())) {
      return fail(state, MPR_ERR_BAD_SYNTAX, "bad address \"" + word + "\"");
    }
    bool named = !address->ip.empty() && !isIpLiteral(address->ip);
    if (wildcard && !named) return fail(state, MPR_ERR_BAD_SYNTAX, "bad name \"" + word + "\"");
    if (named) {
      host->data->names.push_back((wildcard ? "*." : "") + ToLowerAscii(address->ip));
      address->ip.clear();
      if (address->port < 0) continue;
    }
    bindings.push_back(VirtualBinding{host, address->ip, address->port, word,
                                      state->filename ? state->filename : "", state->lineNumber});
  }
  if (bindings.empty()) {
    bindings.push_back(VirtualBinding{host, "", -1, "*", state->filename ? state->filename : "",
                                      state->lineNumber});
  }
  auto& all = state->data->bindings;
  all.insert(all.end(), bindings.begin(), bindings.end());
  return 0;
}

int virtualHostDirective(MaState* state, cchar*, cchar* value) {
  bool nested = std::any_of(state->data->blocks.begin(), state->data->blocks.end(),
                            [](const Block& block) { return block.kind != Block::Kind::kIf; });
  if (state->host != stagedDefaultHost(state) || nested) {
    return fail(state, MPR_ERR_BAD_SYNTAX, "<VirtualHost> must be at the top level");
  }
  if (state->data->hosts.size() > kMaxVirtualHosts) {
    return fail(state, MPR_ERR_TOO_MANY,
                "at most " + std::to_string(kMaxVirtualHosts) + " virtual hosts");
  }
  auto words = splitWords(value);
  if (!words) return fail(state, MPR_ERR_BAD_SYNTAX, "unclosed quote");
  for (const auto& route : state->host->data->routes) {
    if (int result = chargeCopy(state, *route); result < 0) return result;
  }
  auto host = copyHost(*state->host, words->empty() ? nullptr : words->front().c_str());
  HostData& data = *host->data;
  data.isVirtual = true;
  data.names.clear();
  data.canonicalName.clear();
  data.ownTls = false;
  data.originFile = state->filename ? state->filename : "";
  data.originLine = state->lineNumber;
  RouteData& route = *defaultRoute(host.get())->data;
  route.limits = std::make_shared<HttpLimits>(*route.limits);
  route.ownsLimits = true;
  if (int result = bindVirtualHost(state, host, *words); result < 0) return result;
  state->data->hosts.push_back(host);
  pushBlock(state, Block::Kind::kVirtualHost, "virtualhost");
  state->host = host.get();
  state->route = defaultRoute(host.get());
  return 0;
}

int endVirtualHostDirective(MaState* state, cchar*, cchar* value) {
  if (*value) return fail(state, MPR_ERR_BAD_SYNTAX, "closing tags take no arguments");
  return popBlock(state, "virtualhost");
}

bool hasGlob(std::string_view path) {
  return path.find_first_of("*?[") != std::string_view::npos;
}

int includeDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  if (!hasGlob(path)) return parseFile(state, path);
  glob_t matches{};
  int found = ::glob(path, GLOB_ERR, nullptr, &matches);
  std::unique_ptr<glob_t, void (*)(glob_t*)> release(&matches, globfree);
  if (found == GLOB_NOMATCH) return 0;
  if (found != 0)
    return fail(state, MPR_ERR_CANT_READ, std::string("cannot list \"") + path + "\"");
  for (size_t i = 0; i < matches.gl_pathc; ++i) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(matches.gl_pathv[i], ignored)) continue;
    if (int result = parseFile(state, matches.gl_pathv[i]); result < 0) return result;
  }
  return 0;
}

int loadModuleDirective(MaState* state, cchar*, cchar* value) {
  char* name = nullptr;
  char* path = nullptr;
  if (!maTokenize(state, value, "%S %S", &name, &path)) {
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected a module name and path");
  }
  if (!isBuiltInModule(name)) {
    return fail(state, MPR_ERR_CANT_LOAD, std::string("module \"") + name + "\" is not built in");
  }
  return 0;
}

}  // namespace

bool isBuiltInModule(std::string_view name) {
  static constexpr std::string_view kModules[] = {"sslmodule",   "ssl_module", "filehandler",
                                                  "file_module", "dirhandler", "dir_module"};
  std::string key = ToLowerAscii(name);
  for (std::string_view module : kModules) {
    if (key == module) return true;
  }
  return false;
}

void addServerDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "Home", homeDirective);
  maAddDirective(appweb, "Listen", listenDirective);
  maAddDirective(appweb, "ListenSecure", listenSecureDirective);
  maAddDirective(appweb, "ServerName", serverNameDirective);
  maAddDirective(appweb, "CanonicalName", canonicalNameDirective);
  maAddDirective(appweb, "<VirtualHost", virtualHostDirective);
  maAddDirective(appweb, "</VirtualHost", endVirtualHostDirective);
  maAddDirective(appweb, "Include", includeDirective);
  maAddDirective(appweb, "LoadModule", loadModuleDirective);
}

void addCoreDirectives(MaAppweb* appweb) {
  addServerDirectives(appweb);
  addRouteDirectives(appweb);
  addLimitDirectives(appweb);
  addTlsDirectives(appweb);
  addLogDirectives(appweb);
  addContentDirectives(appweb);
  addAuthDirectives(appweb);
  addProtocolDirectives(appweb);
}

}  // namespace appweb
