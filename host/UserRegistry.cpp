#include "host/UserRegistry.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace webhost {
namespace {

namespace fs = std::filesystem;

// A .reg string value escapes backslashes and double quotes.
std::string RegString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Default trace settings for a new user: provisioning outcomes into trace.log.
constexpr const char* kComponentTraceSettings =
    "# Trace levels of libwebhost (the certificate provisioning): <tag> : <level> : yes|no\n"
    "Result : 5 : yes\n"
    "Entry : 6 : no\n";
constexpr const char* kEngineSettings =
    "# Settings of the trace engine. A relative path counts from this folder.\n"
    "Output_File : 1 : trace.log\n"
    "IncludeTagNames : 1 : yes\n";

// Writes a settings file unless the user already has one.
void WriteIfMissing(const fs::path& path, const char* text) {
  std::error_code ec;
  if (fs::exists(path, ec)) return;
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

RegistryEnvironment RegistryEnvironment::FromProcess() {
  RegistryEnvironment env;
  env.vxRegistry = Env("VX_REGISTRY");
  env.xdgConfigHome = Env("XDG_CONFIG_HOME");
  env.xdgStateHome = Env("XDG_STATE_HOME");
  env.home = Env("HOME");
  return env;
}

std::string PerUserRegistryText(const std::string& appDataDir, const std::string& traceEngineDir,
                                const std::string& traceConfigDir) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; Made by webhost for this user. Edit freely; webhost never rewrites it.\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n"
      "\"VXPUBAPPDATADIR\"=" +
      RegString(appDataDir) + "\r\n";
  text +=
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\TraceEngine]\r\n";
  if (!traceEngineDir.empty()) text += "\"installDir\"=" + RegString(traceEngineDir) + "\r\n";
  text += "\"configDir\"=" + RegString(traceConfigDir) + "\r\n";
  return text;
}

std::optional<RegistrySetup> ChooseRegistry(const RegistryEnvironment& env,
                                            const std::string& traceEngineDir, std::string* error) {
  if (env.vxRegistry) return RegistrySetup{RegistrySource::kEnvironment, *env.vxRegistry};
  std::error_code ec;
  if (fs::exists(env.machineRegistry, ec)) {
    return RegistrySetup{RegistrySource::kMachine, env.machineRegistry};
  }
  if (!env.home && (!env.xdgConfigHome || !env.xdgStateHome)) {
    *error = "neither VX_REGISTRY nor HOME is set, and " + env.machineRegistry +
             " does not exist: set VX_REGISTRY to a registry file";
    return std::nullopt;
  }
  const fs::path configDir =
      fs::path(env.xdgConfigHome.value_or(*env.home + "/.config")) / "webhost";
  const fs::path stateDir =
      fs::path(env.xdgStateHome.value_or(*env.home + "/.local/state")) / "webhost";
  RegistrySetup setup{RegistrySource::kPerUser, (configDir / "registry.reg").string(), false,
                      stateDir.string()};
  if (fs::exists(setup.path, ec)) return setup;

  const fs::path traceDir = stateDir / "trace";
  fs::create_directories(configDir, ec);
  if (!ec) fs::create_directories(traceDir, ec);
  if (ec) {
    *error =
        "cannot create " + configDir.string() + " or " + stateDir.string() + ": " + ec.message();
    return std::nullopt;
  }
  // Written to a temporary name and renamed, so a crash never leaves half a registry.
  const fs::path temporary = setup.path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << PerUserRegistryText((stateDir / "Vextron").string(), traceEngineDir, traceDir.string());
    out.close();
    if (!out) {
      *error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
      fs::remove(temporary, ec);
      return std::nullopt;
    }
  }
  fs::rename(temporary, setup.path, ec);
  if (ec) {
    *error = "cannot create " + setup.path + ": " + ec.message();
    return std::nullopt;
  }
  WriteIfMissing(traceDir / "libwebhost.cfg", kComponentTraceSettings);
  WriteIfMissing(traceDir / "vx_traceengine.cfg", kEngineSettings);
  setup.created = true;
  return setup;
}

}  // namespace webhost
