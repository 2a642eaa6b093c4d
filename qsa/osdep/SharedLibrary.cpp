/*
 * Wraps one dlopen handle with its name and release policy. The naming constructor fixes the name
 * once with ApplySharedLibrarySuffix and loads; copies take over that finished name and open the
 * library again, so that each object has a handle to close. A failed load shows only as a null
 * module_, which GetFunction reports when a symbol is asked for.
 */
#include "qsa/osdep/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "qsa/Exception.h"
#include "qsa/osdep/OSError.h"
#include "qsa/osdep/Path.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::exception::Throw;

constexpr const char* kSource = "vx/qsa/osdep/SharedLibrary";
constexpr std::int32_t kLibraryNotLoadedCode = 9999;
constexpr std::int32_t kProcNotFoundCode = 127;  // ERROR_PROC_NOT_FOUND

void* OpenModule(const vx::qsa::TaskMemWString& name) {
  const vx::qsa::TaskMemString narrow(name);
  // RTLD_NOW resolves all undefined symbols during the load, so a library with a missing one fails
  // here and not at a later call. RTLD_LOCAL keeps its symbols from being used to resolve
  // libraries loaded afterwards.
  return ::dlopen(narrow.Data(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

vx::qsa::TaskMemWString ApplySharedLibrarySuffix(const vx::qsa::TaskMemWString& name) {
  if (name.IsEmpty()) return name;
  const vx::qsa::TaskMemWString file = GetFileNamePart(name);
  // "foo" and "/opt/v1.2/foo" get the suffix, since only the last component is searched for a dot.
  // "libfoo.so.1" and "/opt/" stay as they are.
  if (file.IsEmpty() || file.View().find(u'.') != std::u16string_view::npos) return name;
  vx::qsa::TaskMemWString out(name);
  out.Append(u".so");
  return out;
}

SharedLibrary::SharedLibrary() = default;

SharedLibrary::SharedLibrary(const vx::qsa::TaskMemWString& name, bool free_on_destruction,
                             bool altered_search_path)
    : name_(ApplySharedLibrarySuffix(name)),
      free_on_destruction_(free_on_destruction),
      altered_search_path_(altered_search_path) {
  Load();
}

// Copies everything but the handle. Sharing the handle without a new dlopen would let two objects
// close the same reference.
SharedLibrary::SharedLibrary(const SharedLibrary& other, NoLoad)
    : name_(other.name_),
      free_on_destruction_(other.free_on_destruction_),
      altered_search_path_(other.altered_search_path_) {}

SharedLibrary::SharedLibrary(const SharedLibrary& other) : SharedLibrary(other, NoLoad{}) {
  if (other.module_ != nullptr) Load();
}

SharedLibrary& SharedLibrary::operator=(const SharedLibrary& other) {
  SharedLibrary fresh(other, NoLoad{});
  if (other.module_ != nullptr && !other.name_.IsEmpty()) fresh.module_ = OpenModule(fresh.name_);
  // The new reference is taken before the old one goes, so self-assignment does not unload the
  // library. After the swap, fresh holds the old module with its old flag, and its destructor
  // applies that flag.
  Swap(fresh);
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (free_on_destruction_ && module_ != nullptr) {
    ::dlclose(module_);
    module_ = nullptr;
  }
}

void SharedLibrary::Load() {
  if (name_.IsEmpty()) return;
  // dlopen has one search order, so the altered-search-path flag changes nothing here: a name
  // with a '/' is opened as that path either way.
  module_ = OpenModule(name_);
}

void SharedLibrary::Unload() {
  if (module_ != nullptr) {
    ::dlclose(module_);
    // Cleared so that the destructor does not close the handle a second time. The name stays, so
    // Load can open the library again.
    module_ = nullptr;
  }
}

void* SharedLibrary::GetFunction(const vx::qsa::TaskMemWString& name, bool no_throw) const {
  const vx::qsa::TaskMemString narrow(name);
  if (module_ == nullptr) {
    if (no_throw) return nullptr;
    Throw(WinError("library not loaded", kLibraryNotLoadedCode), kSource, 161);
  }
  ::dlerror();
  void* address = ::dlsym(module_, narrow.Data());
  if (address != nullptr) return address;
  if (no_throw) return nullptr;
  // The dlerror call before dlsym discarded older errors, so this text belongs to this look-up. It
  // is null when the symbol exists but its address is null, hence the fallback text.
  const char* reason = ::dlerror();
  Throw(WinError(reason != nullptr ? reason : "symbol not found", kProcNotFoundCode), kSource, 166);
}

void SharedLibrary::Swap(SharedLibrary& other) noexcept {
  name_.Swap(other.name_);
  std::swap(module_, other.module_);
  std::swap(free_on_destruction_, other.free_on_destruction_);
  std::swap(altered_search_path_, other.altered_search_path_);
}

}  // namespace vx::qsa::osdep
