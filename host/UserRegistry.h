#pragma once
// Chooses the registry file that libwebhost reads, so that webhost works out of the box for a
// normal user: the machine's file when there is one, else a per-user file made on first run
// whose "VXPUBAPPDATADIR" puts the certificate store and event log in the user's home.

#include <optional>
#include <string>

namespace webhost {

enum class RegistrySource { kEnvironment, kMachine, kPerUser };

struct RegistrySetup {
  RegistrySource source = RegistrySource::kEnvironment;
  std::string path;
  bool created = false;  // the per-user file was made by this run
  std::string stateDir;  // per-user: where the certificate store, event log and traces live
  bool updated = false;  // the per-user file's own entries were brought up to date
  bool exists = true;    // false: a read-only choice found no per-user file yet
};

// kReadOnly chooses as kMayWrite would but writes nothing: no file, folder or update (--check).
enum class RegistryMode { kMayWrite, kReadOnly };

// Environment consulted; injectable for tests.
struct RegistryEnvironment {
  std::optional<std::string> vxRegistry;     // VX_REGISTRY
  std::optional<std::string> xdgConfigHome;  // XDG_CONFIG_HOME
  std::optional<std::string> xdgStateHome;   // XDG_STATE_HOME
  std::optional<std::string> home;           // HOME
  std::string machineRegistry = "/etc/vextron/registry.reg";

  static RegistryEnvironment FromProcess();
};

// Decides the file and, for a per-user file that does not exist yet, writes it (with
// "installDir" of the trace engine set to traceEngineDir when that is not empty, and the
// engine's "configDir" set to a "trace" folder beside the state, which gets default trace
// settings). An existing per-user file keeps every line but those two entries, which are
// brought up to date (see RefreshPerUserRegistryText). Does not change the environment.
// Returns nullopt with *error set when the file cannot be made or updated.
std::optional<RegistrySetup> ChooseRegistry(const RegistryEnvironment& env,
                                            const std::string& traceEngineDir, std::string* error,
                                            RegistryMode mode = RegistryMode::kMayWrite);

// The text of an existing per-user file with webhost's own entries of the trace engine key
// brought up to date: "installDir" when traceEngineDir is known and the entry names another
// folder (another build's, or one that is gone), "configDir" when its folder no longer exists
// (then traceConfigDir). Missing entries are added; every other line stays as written.
// nullopt when nothing needs to change.
std::optional<std::string> RefreshPerUserRegistryText(const std::string& text,
                                                      const std::string& traceEngineDir,
                                                      const std::string& traceConfigDir);

// The text of a per-user registry file.
std::string PerUserRegistryText(const std::string& appDataDir, const std::string& traceEngineDir,
                                const std::string& traceConfigDir);

}  // namespace webhost
