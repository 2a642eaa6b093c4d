/*
 * Exercises SharedLibrary against a real module built next to the tests, from the file name rule
 * through loading, lookup, copying and release. The state that links the tests is the platform's
 * reference count for that module. Tests that judge unloading begin by requiring that the module
 * is absent, and the flag test hands back by hand the reference it leaves behind. ModuleResident()
 * asks the platform directly, so the checks do not rest on what the class says about itself.
 */
#include "qsa/osdep/SharedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::TaskMemWString;

// The module's path without its ".so" (set by the build).
const std::string kModuleBase = OSDEP_TEST_MODULE_BASE;

// Each byte becomes one UTF-16 unit with no decoding, so the path has to be ASCII.
TaskMemWString Wide(const std::string& s) {
  const std::u16string wide(s.begin(), s.end());
  return TaskMemWString(wide.c_str());
}

// Whether the platform still holds the module, asked without taking a reference.
bool ModuleResident() {
  // RTLD_NOLOAD does not load anything, but a successful call still raises the reference count.
  // The dlclose below gives that reference back, so asking leaves the count as it was.
  void* handle = ::dlopen((kModuleBase + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

using AnswerFunction = int (*)();

int CallAnswer(const SharedLibrary& library) {
  // With false as the second argument a failed lookup throws, so the result is called without a
  // null check.
  return reinterpret_cast<AnswerFunction>(library.GetFunction(u"OsdepTestAnswer", false))();
}

TEST(SharedLibraryTest, SuffixRule) {
  // The suffix is added only if the last path component is not empty and has no dot. A dot in a
  // directory name does not count, so "dir.d/engine" gains ".so", while "lib." already has its dot
  // and "dir/" has no last component.
  const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
      {u"vx_traceengine", u"vx_traceengine.so"},
      {u"/opt/Vextron/Shared/X/engine", u"/opt/Vextron/Shared/X/engine.so"},
      {u"engine.so", u"engine.so"},
      {u"engine.bin", u"engine.bin"},
      {u"dir.d/engine", u"dir.d/engine.so"},
      {u"lib.", u"lib."},
      {u"dir/", u"dir/"},
      {u"", u""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ApplySharedLibrarySuffix(in).View(), std::u16string_view(out));
  }
  // The load fails, yet the object keeps the completed name.
  const SharedLibrary library(u"dir.d/engine", true, false);
  EXPECT_EQ(library.GetName().View(), u"dir.d/engine.so");
  EXPECT_FALSE(library.IsLoaded());
}

TEST(SharedLibraryTest, LoadsAndFindsFunctions) {
  ASSERT_FALSE(ModuleResident());
  {
    const SharedLibrary library(Wide(kModuleBase), true, false);
    ASSERT_TRUE(library.IsLoaded());
    EXPECT_EQ(CallAnswer(library), 42);
    // A missing function gives null in the quiet form and a WinError in the other.
    EXPECT_EQ(library.GetFunction(u"Missing", true), nullptr);
    try {
      library.GetFunction(u"Missing", false);
      ADD_FAILURE() << "no exception";
    } catch (const WinError& e) {
      EXPECT_EQ(e.GetNativeErrorCode(), 127);
      EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/SharedLibrary");
      EXPECT_EQ(e.GetSourceLine(), 166);
      EXPECT_NE(std::string(e.what()).find("Missing"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(ModuleResident());
}

TEST(SharedLibraryTest, WithoutModule) {
  const SharedLibrary empty;
  // A failed load does not throw from the constructor. The object then behaves like a
  // default-constructed one, and lookups in both report 9999 rather than the 127 of a missing
  // function.
  const SharedLibrary failed(u"/nonexistent/osdep_none", true, false);
  for (const SharedLibrary* library : {&empty, &failed}) {
    EXPECT_FALSE(library->IsLoaded());
    EXPECT_EQ(library->GetFunction(u"OsdepTestAnswer", true), nullptr);
    try {
      library->GetFunction(u"OsdepTestAnswer", false);
      ADD_FAILURE() << "no exception";
    } catch (const WinError& e) {
      EXPECT_STREQ(e.what(), "library not loaded");
      EXPECT_EQ(e.GetNativeErrorCode(), 9999);
      EXPECT_EQ(e.GetSourceLine(), 161);
    }
  }
  const SharedLibrary copy(failed);
  EXPECT_FALSE(copy.IsLoaded());
  EXPECT_EQ(copy.GetName().View(), u"/nonexistent/osdep_none.so");
}

TEST(SharedLibraryTest, CopiesHoldTheirOwnReference) {
  // Held by pointer so that the original can be destroyed in the middle of the test while its
  // copies live on.
  auto original = std::make_unique<SharedLibrary>(Wide(kModuleBase), true, false);
  const SharedLibrary copy(*original);
  SharedLibrary assigned;
  assigned = *original;
  auto count = reinterpret_cast<AnswerFunction>(copy.GetFunction(u"OsdepTestCount", false));
  const int first = count();
  original.reset();
  EXPECT_EQ(CallAnswer(copy), 42);
  // The counter lives in the module's own data. An unload and reload would start it again from
  // zero, so first + 1 shows that the same image stayed mapped.
  EXPECT_EQ(count(), first + 1) << "the module stayed loaded";

  assigned = assigned;  // a fresh reference to the same library
  EXPECT_TRUE(assigned.IsLoaded());
  EXPECT_EQ(CallAnswer(assigned), 42);
  // Taking over an empty library drops the reference held by assigned, which leaves the one in
  // copy.
  assigned = SharedLibrary();
  EXPECT_FALSE(assigned.IsLoaded());
  EXPECT_TRUE(assigned.FreesOnDestruction());
  EXPECT_TRUE(ModuleResident()) << "the copy still holds it";
}

TEST(SharedLibraryTest, FreeOnDestructionFlag) {
  ASSERT_FALSE(ModuleResident());
  {
    SharedLibrary keeper(Wide(kModuleBase), false, true);
    EXPECT_TRUE(keeper.UsesAlteredSearchPath());
    // The copy takes over the flag that says not to free. An explicit Unload() still lets go of
    // the copy's own reference, so only the keeper's is left when the scope ends.
    SharedLibrary second(keeper);
    EXPECT_FALSE(second.FreesOnDestruction());
    second.Unload();
    EXPECT_FALSE(second.IsLoaded());
  }
  EXPECT_TRUE(ModuleResident()) << "kept by the object that does not free";
  // This call adds a second reference to the one left over, so two dlclose calls are needed to
  // reach zero.
  void* handle = ::dlopen((kModuleBase + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  ::dlclose(handle);
  ::dlclose(handle);  // the reference the keeper left behind
  EXPECT_FALSE(ModuleResident());
}

TEST(SharedLibraryTest, AssignmentFreesTheFormerModuleByItsOwnFlag) {
  ASSERT_FALSE(ModuleResident());
  SharedLibrary target(Wide(kModuleBase), true, false);
  const SharedLibrary empty;
  // The target held the only reference, so the module must be gone right after the assignment,
  // before any destructor runs.
  target = empty;
  EXPECT_FALSE(ModuleResident());
}

}  // namespace
}  // namespace vx::qsa::osdep
