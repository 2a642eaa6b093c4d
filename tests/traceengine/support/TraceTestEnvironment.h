// Test scaffolding shared by the tracing tests: temporary folders, a registry file of our own
// (VX_REGISTRY) and small file helpers.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx::traceengine::testing {

// A fresh folder below the temporary folder, removed with everything in it on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Path() / name, with the folder created.
  std::filesystem::path MakeFolder(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Registry values by key below HKEY_LOCAL_MACHINE\Software\Vextron\ ("TraceEngine",
// "Common\Installer", ...), each value a string or a 32-bit number.
struct RegistryValue {
  std::string name;
  std::string text;    // used when !is_dword
  unsigned dword = 0;  // used when is_dword
  bool is_dword = false;
};
using RegistryContent = std::map<std::string, std::vector<RegistryValue>>;

// Writes `content` as a registry file into `folder` and points VX_REGISTRY at it for its
// lifetime; the previous value is restored afterwards. Rewrite() replaces the content.
class ScopedRegistry {
 public:
  ScopedRegistry(const std::filesystem::path& folder, const RegistryContent& content);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  void Rewrite(const RegistryContent& content) const;

 private:
  std::filesystem::path file_;
  bool had_previous_ = false;
  std::string previous_;
};

void WriteFile(const std::filesystem::path& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// The file's lines without their line ends.
std::vector<std::string> ReadLines(const std::filesystem::path& path);
// The text of an engine output line after its timestamp ("YYYY-MM-DDTHH:MM:SS.mmm+hh:mm") and
// one blank; "<no timestamp> " and the line when it does not start that way.
std::string EngineLineText(const std::string& line);
// EngineLineText of every line of `file`.
std::vector<std::string> EngineTexts(const std::filesystem::path& file);

// Copies `library` into `folder` as vx_traceengine.so and returns the new path.
std::filesystem::path InstallEngineCopy(const std::filesystem::path& library,
                                        const std::filesystem::path& folder);

}  // namespace vx::traceengine::testing
