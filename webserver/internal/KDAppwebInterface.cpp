/*
 * Turns calls on one web server object into work for the runtime thread and maps the results to
 * the interface's return codes. Start brings up the runtime and lets StartWork fill server_;
 * operations on the server test that pointer under lock_ and return early when it is null. The
 * logging calls are process-wide and use neither. When no object is left, Release ends the shared
 * runtime.
 */
#include "webserver/internal/KDAppwebInterface.h"

#include <cstring>

#include "webserver/internal/DispatchToRuntime.h"
#include "webserver/internal/MprText.h"
#include "webserver/internal/Runtime.h"
#include "webserver/internal/ServerWork.h"
#include "webserver/internal/ServiceLocatorRegistration.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;

constexpr int32_t kFailed = -1;
constexpr int32_t kNullBuffer = 1;

int32_t FailStart() {
  mprLog(1, "Couldn't start KDAppwebInterface\n");
  return kFailed;
}

// Folds every negative code into -1, so kNoRuntime (-35) comes out as -1, and turns positive
// results into 0.
int32_t ZeroOrFailed(int32_t result) {
  return result < 0 ? kFailed : 0;
}

}  // namespace

KDAppwebInterface::KDAppwebInterface() = default;

int32_t KDAppwebInterface::Start(const char* homeDirectory, const char* configPath, int32_t port) {
  CriticalSectionLock guard(lock_);
  if (running_) return 0;
  if (!homeDirectory) return FailStart();
  size_t homeLength = std::strlen(homeDirectory) + 1;
  homeDirectory_ = std::make_unique<char[]>(homeLength);
  std::memcpy(homeDirectory_.get(), homeDirectory, homeLength);
  // configPath_ starts zeroed, so a null configPath before any path was given acts as an empty
  // one.
  if (configPath) {
    if (sncopy(configPath_, kConfigPathCapacity, configPath, slen(configPath)) < 0) {
      return FailStart();
    }
  } else {
    port_ = port;
  }
  if (BringUpRuntime() < 0) return FailStart();
  // The copies come from the runtime's allocator, so BringUpRuntime has to succeed first.
  MprText configCopy(sclone(configPath_));
  MprText homeCopy(sclone(homeDirectory_.get()));
  if (!configCopy || !homeCopy) return FailStart();
  StartRecord record{&server_, configCopy.get(), homeCopy.get(), &InstanceLock(),
                     &AppwebInstance()};
  // StartWork gets the address of server_, so the pointer may be set although the start failed;
  // running_ turns true only on success.
  if (DispatchToRuntime(StartWork, &record) < 0) return FailStart();
  running_ = true;
  return 0;
}

int32_t KDAppwebInterface::Stop() {
  CriticalSectionLock guard(lock_);
  StopStep();
  return 0;
}

void KDAppwebInterface::StopStep() {
  // Stop and Release already hold lock_ here, so the lock must allow its owner to enter it again.
  CriticalSectionLock guard(lock_);
  // Tests server_ rather than running_, so Stop also removes a server left by a failed Start. The
  // result is ignored and the members are reset in any case.
  if (server_) DispatchToRuntime(StopWork, server_);
  running_ = false;
  homeDirectory_.reset();
  server_ = nullptr;
}

int32_t KDAppwebInterface::Release() {
  {
    // The guard's scope ends before the delete, because lock_ is destroyed with the object.
    CriticalSectionLock guard(lock_);
    if (running_) StopStep();
    // A server left by a failed Start stays in the Appweb instance until the runtime ends.
    server_ = nullptr;
  }
  delete this;
  // From here on only process-wide state may be used. Holding the instance lock makes a new object
  // wait in its constructor until the runtime has ended.
  CriticalSectionLock guard(InstanceLock());
  if (InstanceCount() == 0) {
    EndRuntime();
    AppwebInstance() = nullptr;
    // With the pointer cleared, a later check creates a new instance instead of using one from the
    // ended runtime.
    CheckInstance() = nullptr;
    SavedLogFile() = nullptr;
  }
  return 0;
}

bool KDAppwebInterface::IsRunning() {
  // An atomic read, so the caller does not wait behind a Start or Stop that holds lock_.
  return running_;
}

int32_t KDAppwebInterface::GetDocumentRoot(char* buffer, int32_t size) {
  if (!buffer) return kNullBuffer;
  CriticalSectionLock guard(lock_);
  if (!server_) return kFailed;
  DocumentRootRecord record{server_, buffer, size, nullptr};
  return ZeroOrFailed(DispatchToRuntime(GetDocumentRootWork, &record));
}

int32_t KDAppwebInterface::SetDocumentRoot(const char* directory) {
  CriticalSectionLock guard(lock_);
  if (!server_) return 0;
  DocumentRootRecord record{server_, nullptr, 0, directory};
  return ZeroOrFailed(DispatchToRuntime(SetDocumentRootWork, &record));
}

int32_t KDAppwebInterface::GetLogFile(char* buffer, int32_t size, bool* enabled) {
  LogFileRecord record{buffer, size, false, false, nullptr};
  int32_t result = DispatchToRuntime(GetLogFileWork, &record);
  // Stored even on failure; record.enabled starts as false, which is what the caller gets when the
  // work could not run.
  if (enabled) *enabled = record.enabled;
  return ZeroOrFailed(result);
}

int32_t KDAppwebInterface::EnableLogging(bool enable) {
  LogFileRecord record{nullptr, 0, false, enable, nullptr};
  return ZeroOrFailed(DispatchToRuntime(EnableLoggingWork, &record));
}

int32_t KDAppwebInterface::SetLogFile(const char* path) {
  LogFileRecord record{nullptr, 0, false, false, path};
  return ZeroOrFailed(DispatchToRuntime(SetLogFileWork, &record));
}

int32_t KDAppwebInterface::GetEndpointLimit() {
  CriticalSectionLock guard(lock_);
  if (!server_) return 0;
  EndpointRecord record{server_, 0, 0};
  return DispatchToRuntime(GetEndpointLimitWork, &record);
}

int32_t KDAppwebInterface::SetEndpointLimit(int32_t value) {
  CriticalSectionLock guard(lock_);
  if (!server_) return 0;
  EndpointRecord record{server_, value, 0};
  return ZeroOrFailed(DispatchToRuntime(SetEndpointLimitWork, &record));
}

uint16_t KDAppwebInterface::GetPort() {
  CriticalSectionLock guard(lock_);
  if (!server_) return 0;
  EndpointRecord record{server_, 0, 0};
  // Negative codes wrap to 16 bits: -1 becomes 65535 and -35 becomes 65536 - 35 = 65501.
  return static_cast<uint16_t>(DispatchToRuntime(GetPortWork, &record));
}

int32_t KDAppwebInterface::SetPort(uint16_t port) {
  CriticalSectionLock guard(lock_);
  if (!server_) return 0;
  EndpointRecord record{server_, 0, port};
  return DispatchToRuntime(SetPortWork, &record);
}

void KDAppwebInterface::RegisterWithServiceLocator() {
  CriticalSectionLock guard(lock_);
  if (server_) DispatchToRuntime(RegisterWithServiceLocatorWork, server_);
}

void KDAppwebInterface::UnregisterFromServiceLocator() {
  CriticalSectionLock guard(lock_);
  if (server_) DispatchToRuntime(UnregisterFromServiceLocatorWork, server_);
}

int32_t KDAppwebInterface::Reserved() {
  return 0;
}

}  // namespace vx::webserver::internal
