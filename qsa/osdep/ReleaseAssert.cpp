#include "qsa/osdep/ReleaseAssert.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qsa/Exception.h"
#include "qsa/osdep/CriticalSection.h"
#include "qsa/osdep/EventLog.h"
#include "qsa/osdep/OSError.h"
#include "qsa/osdep/Path.h"
#include "qsa/osdep/RegKey.h"
#include "qsa/osdep/internal/InstallerFolders.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::TaskMemString;
using vx::qsa::TaskMemWString;

constexpr const char* kNoticeCaption = "Unexpected Program Condition!";
constexpr const char* kNoticeFormat =
    "An unexpected condition occurred. Contact Vextron with this information.\n    Module: "
    "%s:\n    File: %s\n    Line: %d\n\n    Message: %s\n";
// Limits the formatted part only: snprintf cuts it to 999 characters and a terminator. The caption
// is added outside this buffer.
constexpr std::size_t kNoticeBufferChars = 1000;
constexpr const char* kUnknownModule = "<unknown>";

// The process's one event log and the lock that serialises all logging. The log is made by
// the first assertion that is logged and kept until the library is unloaded.
struct EventLogState {
  CriticalSection lock;
  std::unique_ptr<InternalEventLog> log;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
EventLogState& LogState() {
  static EventLogState state;
  return state;
}

struct Settings {
  std::uint32_t mode = kReleaseAssertsNone;
  std::uint32_t size = kDefaultReleaseAssertLogFileSize;
};

// The value is assigned only when the read returns, so after one of the caught exceptions it keeps
// the default it came in with. Other exceptions pass through to ReleaseAssert, which then reports
// nothing.
template <typename Read>
void ReadSetting(Read read, std::uint32_t& value) {
  try {
    value = read();
  } catch (const WinError&) {
  } catch (const vx::qsa::exception::InvalidArgument&) {
  } catch (const vx::qsa::exception::InvalidOperation&) {
  }
}

Settings ReadSettings() {
  Settings settings;
  std::unique_ptr<RegKey> key;
  try {
    key = std::make_unique<RegKey>(u"Common\\QSA Shared");
  } catch (const vx::qsa::exception::Exception&) {
    // Without the key the mode stays kReleaseAssertsNone, so the program is silent by default.
    return settings;
  }
  ReadSetting([&key] { return key->ReadDword(u"ShowReleaseAsserts"); }, settings.mode);
  if (settings.mode == kReleaseAssertsEventLog) {
    ReadSetting([&key] { return key->ReadDword(u"ReleaseAssertLogFileSize"); }, settings.size);
  }
  return settings;
}

bool ModulePath(std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no terminator and cuts a long path without an error. A result that fills the
  // buffer may therefore be incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

void ShowNotice(const char* module, const char* message, const char* source_file,
                std::uint32_t line) {
  char text[kNoticeBufferChars];
  std::snprintf(text, sizeof text, kNoticeFormat, module, source_file, static_cast<int>(line),
                message);
  std::string notice = kNoticeCaption;
  notice += '\n';
  notice += text;
  try {
    // The notice stands for a modal box: its own thread shows it and the caller waits.
    std::thread box([&notice] {
      std::fwrite(notice.data(), 1, notice.size(), stderr);
      std::fflush(stderr);
    });
    // The thread uses notice by reference, so it must end before this function returns. If the
    // thread cannot be created, the notice is dropped.
    box.join();
  } catch (const std::system_error&) {
  }
}

// The folder is looked up without GetCommonAppDataDirectory's own assertion, which would only
// report into the log being opened; without a folder the log goes where that function falls
// back to.
TaskMemWString LogPath(const std::string& module) {
  const std::optional<TaskMemWString> app_data = internal::FindCommonAppDataDirectory();
  TaskMemWString folder =
      JoinPath(app_data ? *app_data : internal::FallbackCommonAppDataDirectory(),
               TaskMemWString(u"QSA/Error Logs/"));
  try {
    CreateDirectoryPath(folder.Data());
  } catch (const vx::qsa::exception::ObjectAlreadyExists&) {
  }
  return JoinPath(folder, EventLogFileName(TaskMemWString(module.c_str())));
}

// REQUIRES: the log lock is held.
void OpenLog(EventLogState& state, const std::string& module, std::uint32_t size) {
  const TaskMemWString path = LogPath(module);
  if (!path.IsEmpty()) {
    state.log = std::make_unique<InternalEventLog>();
    state.log->Open(path, size, 0);
  }
}

void WriteToLog(const std::string& module, const char* message, const char* source_file,
                std::uint32_t line, std::uint32_t size) {
  EventLogState& state = LogState();
  CriticalSectionLock guard(state.lock);
  try {
    if (!state.log) OpenLog(state, module, size);
    if (state.log && state.log->IsOpen()) {
      state.log->WriteEntry(GetCurrentAbsTime(), kReleaseAssertPriority,
                            source_file != nullptr ? source_file : "", line,
                            message != nullptr ? message : "");
    }
  } catch (...) {
  }
}

}  // namespace

void ReleaseAssert(const char* /*condition*/, const char* message, const char* source_file,
                   std::uint32_t line) noexcept {
  try {
    const Settings settings = ReadSettings();
    // Unknown mode numbers are treated like 0.
    if (settings.mode != kReleaseAssertsNotice && settings.mode != kReleaseAssertsEventLog) return;
    std::string module;
    const bool have_module = ModulePath(module);
    if (settings.mode == kReleaseAssertsNotice) {
      // Null texts are replaced because a null pointer for %s is undefined. The notice can do
      // without a module path, but the log cannot, since its file name is made from it.
      ShowNotice(have_module ? module.c_str() : kUnknownModule, message != nullptr ? message : "",
                 source_file != nullptr ? source_file : "", line);
    } else if (have_module) {
      WriteToLog(module, message, source_file, line, settings.size);
    }
  } catch (...) {
  }
}

}  // namespace vx::qsa::osdep
