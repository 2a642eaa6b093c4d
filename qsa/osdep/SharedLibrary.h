// SharedLibrary: one dynamically loaded library (dlopen), its exported functions by name, and
// its load reference, dropped on destruction. Copies are independent: each holds a load
// reference of its own, so a copy outlives the object it came from.
//
// A name whose file-name part has no "." gets ".so" appended (".dll" on Windows). Loading
// never throws; a library that cannot be loaded leaves the object without a module. An object
// belongs to one thread at a time.
#pragma once

#include "qsa/TaskMemString.h"

namespace vx::qsa::osdep {

class SharedLibrary {
 public:
  // Empty name, nothing loaded; frees on destruction, plain search path.
  SharedLibrary();
  // Stores `name` after the ".so" rule and the flags, then loads.
  SharedLibrary(const vx::qsa::TaskMemWString& name, bool free_on_destruction,
                bool altered_search_path);
  // The other's name and flags, and a load reference of its own when the other holds one.
  SharedLibrary(const SharedLibrary& other);
  // Copy and swap: takes the other's name and flags and a reference of its own; the former
  // module is freed when the former free-on-destruction flag says so.
  SharedLibrary& operator=(const SharedLibrary& other);
  // Frees the module when free on destruction is set.
  virtual ~SharedLibrary();

  // Loads the named library (RTLD_NOW | RTLD_LOCAL); nothing for an empty name. Meant for an
  // object without a module: one already held is not freed.
  virtual void Load();
  // Frees the module, whatever free on destruction says.
  virtual void Unload();

  // The address of the exported function `name`, or null with `no_throw`. Otherwise throws
  // WinError (file vx/qsa/osdep/SharedLibrary): "library not loaded", code 9999, line 161,
  // without a module; the loader's text with code 127 (ERROR_PROC_NOT_FOUND), line 166, for a
  // missing export.
  void* GetFunction(const vx::qsa::TaskMemWString& name, bool no_throw) const;

  const vx::qsa::TaskMemWString& GetName() const noexcept { return name_; }
  bool IsLoaded() const noexcept { return module_ != nullptr; }
  bool FreesOnDestruction() const noexcept { return free_on_destruction_; }
  bool UsesAlteredSearchPath() const noexcept { return altered_search_path_; }

 private:
  struct NoLoad {};
  SharedLibrary(const SharedLibrary& other, NoLoad);
  void Swap(SharedLibrary& other) noexcept;

  vx::qsa::TaskMemWString name_;
  void* module_ = nullptr;
  bool free_on_destruction_ = true;
  bool altered_search_path_ = false;
};

// The name as the loader gets it: ".so" appended when the name is not empty and the text after
// its last '/' is not empty and holds no ".".
vx::qsa::TaskMemWString ApplySharedLibrarySuffix(const vx::qsa::TaskMemWString& name);

}  // namespace vx::qsa::osdep
