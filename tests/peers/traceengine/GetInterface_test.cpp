// The engine library as the logger meets it: loaded by dlopen from a folder of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "qsa/ErrorStatus.h"
#include "qsa/TaskMemString.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"
#include "traceengine/TraceEngineInterfaces.h"

namespace vx::traceengine {
namespace {

namespace fs = std::filesystem;
using testing::RegistryContent;
using testing::ScopedRegistry;
using testing::TempFolder;

// Each test calls Load once, then asks get_interface_ for objects. Those must be released before
// the fixture goes away, because their code lives in the library that the destructor unloads.
class GetInterfaceTest : public ::testing::Test {
 protected:
  // Installs a copy of the engine into a temporary folder and loads it, with the registry
  // holding `content`.
  void Load(const RegistryContent& content) {
    // The registry content is in place before the library is loaded, so the engine cannot see an
    // earlier state.
    registry_ = std::make_unique<ScopedRegistry>(temp_.Path(), content);
    const fs::path copy = testing::InstallEngineCopy(TRACE_ENGINE_MODULE, engine_folder_);
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    get_interface_ = reinterpret_cast<GetInterfaceFunction>(dlsym(handle_, "GetInterface"));
    ASSERT_NE(get_interface_, nullptr);
  }

  // The body runs before the members are destroyed, so the library is unloaded while its folder
  // and the registry still exist.
  ~GetInterfaceTest() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // The order of these members matters: engine_folder_ is built from temp_, and registry_,
  // declared later, is destroyed before the folder it was given.
  TempFolder temp_;
  fs::path engine_folder_ = temp_.Path() / "engine";
  std::unique_ptr<ScopedRegistry> registry_;
  void* handle_ = nullptr;
  GetInterfaceFunction get_interface_ = nullptr;
};

TEST_F(GetInterfaceTest, ServesBothInterfacesAcrossTheLibraryBoundary) {
  // A fatal assertion inside Load returns only from Load; this wrapper makes the test stop too,
  // rather than call through a null pointer.
  ASSERT_NO_FATAL_FAILURE(Load({}));

  vx::qsa::ErrorStatus status;
  // A code other than 0 beforehand shows that success writes the status instead of leaving it
  // untouched.
  status.code = -7;
  vx::qsa::IRefCounted* object = get_interface_(kTraceEngine2InterfaceId, &status);
  EXPECT_EQ(status.code, 0);
  ASSERT_NE(object, nullptr);
  // The type information of the interfaces matches on both sides of dlopen.
  auto* engine = dynamic_cast<ITraceEngine2*>(object);
  ASSERT_NE(engine, nullptr);
  // The object serves only the interface that was asked for; the configuration interface comes
  // from a separate request below.
  EXPECT_EQ(dynamic_cast<ITraceEngineConfiguration*>(object), nullptr);
  // The object is handed out with a count of zero, so the caller must take the first reference
  // itself, and the matching Release then returns 0.
  EXPECT_EQ(engine->AddRef(), 1u);

  vx::qsa::IRefCounted* other = get_interface_(kTraceEngineConfigurationInterfaceId, &status);
  EXPECT_EQ(status.code, 0);
  auto* configuration = dynamic_cast<ITraceEngineConfiguration*>(other);
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(dynamic_cast<ITraceEngine2*>(other), nullptr);
  configuration->AddRef();
  configuration->Refresh();
  EXPECT_EQ(configuration->Release(), 0u);

  // Without "configDir", the configuration folder is the library's own.
  vx::qsa::TaskMemWString folder;
  engine->GetConfigurationDirectory(folder);
  EXPECT_EQ(vx::qsa::TaskMemString(folder).View(), engine_folder_.string());
  EXPECT_TRUE(engine->IncludeTagNames());

  TraceRecord* record = engine->AcquireRecord();
  ASSERT_NE(record, nullptr);
  std::strcpy(record->text, "through the module");
  // The length includes the terminating NUL: 18 characters make 19 here, and "moved" makes 6 in
  // the last test.
  record->used = static_cast<std::int32_t>(std::strlen(record->text) + 1);
  engine->SubmitRecord(record);
  // The log is read only after the last reference is gone.
  EXPECT_EQ(engine->Release(), 0u);

  const std::vector<std::string> lines = testing::ReadLines(engine_folder_ / "trace.log");
  ASSERT_EQ(lines.size(), 1u);
  // The text is searched for, with a space before it, because the logged line carries something in
  // front of it.
  EXPECT_NE(lines[0].find(" through the module"), std::string::npos) << lines[0];
}

TEST_F(GetInterfaceTest, RefusesOtherInterfaceNumbers) {
  ASSERT_NO_FATAL_FAILURE(Load({}));
  for (const std::uint32_t id : {0u, 1u, 999u, 1001u, 2001u, 4294967295u}) {
    vx::qsa::ErrorStatus status;
    EXPECT_EQ(get_interface_(id, &status), nullptr) << id;
    // A refusal shows in both ways, as a null pointer and as a negative status code.
    EXPECT_LT(status.code, 0) << id;
  }
}

// Both the settings file and the relative output name follow configDir: the record must land in
// moved.log there, and no trace.log may appear beside the library.
TEST_F(GetInterfaceTest, ConfigDirInTheRegistryMovesTheConfigurationFolder) {
  const fs::path config = temp_.MakeFolder("elsewhere");
  testing::WriteFile(config / "vx_traceengine.cfg",
                     "Output_File : 1 : moved.log\nIncludeTagNames : 1 : no\n");
  RegistryContent content;
  content["TraceEngine"] = {{"configDir", config.string()}};
  ASSERT_NO_FATAL_FAILURE(Load(content));

  vx::qsa::ErrorStatus status;
  auto* engine = dynamic_cast<ITraceEngine2*>(get_interface_(kTraceEngine2InterfaceId, &status));
  ASSERT_NE(engine, nullptr);
  engine->AddRef();
  vx::qsa::TaskMemWString folder;
  engine->GetConfigurationDirectory(folder);
  EXPECT_EQ(vx::qsa::TaskMemString(folder).View(), config.string());
  EXPECT_FALSE(engine->IncludeTagNames());
  TraceRecord* record = engine->AcquireRecord();
  std::strcpy(record->text, "moved");
  record->used = 6;
  engine->SubmitRecord(record);
  engine->Release();
  EXPECT_EQ(testing::ReadLines(config / "moved.log").size(), 1u);
  EXPECT_FALSE(fs::exists(engine_folder_ / "trace.log"));
}

}  // namespace
}  // namespace vx::traceengine
