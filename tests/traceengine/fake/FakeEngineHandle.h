// A test's own load reference on one of the fake engines, and its control block.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/traceengine/fake/FakeTraceEngine.h"

namespace vx::traceengine::testing {

// The folder of the fake engine of `kind` in the build tree.
inline std::filesystem::path FakeEngineFolder(const std::string& kind) {
  return std::filesystem::path(FAKE_ENGINES_DIR) / ("fake_" + kind);
}

class FakeEngineHandle {
 public:
  explicit FakeEngineHandle(const std::string& kind)
      : path_(FakeEngineFolder(kind) / "vx_traceengine.so"),
        handle_(dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    const auto control =
        reinterpret_cast<FakeEngineControlFunction>(dlsym(handle_, kFakeEngineControlName));
    if (control == nullptr) throw std::runtime_error("fake engine without control block");
    control_ = control();
    control_->Reset();
  }
  ~FakeEngineHandle() { dlclose(handle_); }
  FakeEngineHandle(const FakeEngineHandle&) = delete;
  FakeEngineHandle& operator=(const FakeEngineHandle&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Folder() const { return path_.parent_path(); }
  FakeEngineControl& Control() const { return *control_; }

 private:
  std::filesystem::path path_;
  void* handle_;
  FakeEngineControl* control_ = nullptr;
};

}  // namespace vx::traceengine::testing
