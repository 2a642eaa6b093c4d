/*
 * Follows the way from the registry to a usable engine interface, using fake engine libraries in
 * place of a real one. A test writes a registry with UseRegistry, then calls the loader or builds
 * a logger, and finally checks the status, the held interface and the fake's control block. That
 * block counts live objects and lists the requested interface numbers, which makes leaked
 * references and the order of attempts visible. A FakeEngineHandle keeps its own load reference on
 * the library, so the block can still be read after the loader has let go.
 */
#include "traceengine/internal/TraceEngineLoader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "qsa/Exception.h"
#include "qsa/TaskMemString.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"
#include "tests/traceengine/fake/FakeEngineHandle.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::traceengine {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngineControl;
using testing::FakeEngineFolder;
using testing::FakeEngineHandle;
using testing::RegistryContent;
using testing::ScopedRegistry;
using testing::TempFolder;

vx::qsa::TaskMemWString Wide(const std::string& text) {
  return vx::qsa::TaskMemWString(text.c_str());
}

std::string Narrow(const vx::qsa::TaskMemWString& text) {
  return std::string(vx::qsa::TaskMemString(text).View());
}

// Puts texts into a status so that the loader's release of them can be seen.
void FillTexts(vx::qsa::ErrorStatus& status) {
  status.SetDetail("old detail");
  status.AddFurtherText("old further text");
}

class LoaderTest : public ::testing::Test {
 protected:
  // Registry with the shared folder in the temporary folder, release assertions shown on
  // standard error, and the given installDir (none when empty).
  void UseRegistry(const std::string& install_dir) {
    RegistryContent content;
    content["Common\\Installer"] = {{"VXSHAREDDIR64", shared_.string()}};
    content["Common\\QSA Shared"] = {{"ShowReleaseAsserts", "", 1, true}};
    if (!install_dir.empty()) content["TraceEngine"] = {{"installDir", install_dir}};
    // A test may call this more than once; later calls rewrite the existing registry instead of
    // setting up a second one next to it.
    if (registry_) {
      registry_->Rewrite(content);
    } else {
      registry_ = std::make_unique<ScopedRegistry>(temp_.Path(), content);
    }
  }

  // The order of these members matters: shared_ is created inside temp_ and registry_ is given its
  // path. Destruction runs in reverse, so the folder outlives both.
  TempFolder temp_;
  fs::path shared_ = temp_.MakeFolder("shared");
  std::unique_ptr<ScopedRegistry> registry_;
};

TEST_F(LoaderTest, EngineDirectoryIsInstallDirElseTheSharedFolder) {
  UseRegistry("/opt/Vextron/TraceEngine/");
  EXPECT_EQ(Narrow(GetTraceEngineDirectory()), "/opt/Vextron/TraceEngine/");

  // The test creates no TraceEngine folder below shared_, so the lookup has to build the path
  // without requiring that it exists.
  UseRegistry("");
  EXPECT_EQ(Narrow(GetTraceEngineDirectory()), (shared_ / "TraceEngine").string());
}

// A code of 0 does not by itself mean success: the wrong_type row expects 0 together with no
// interface and a raised assertion.
struct LoadCase {
  const char* kind;  // fake kind, or "absent" for a path that does not exist
  std::int32_t code;
  bool interface_obtained;
  bool assertion_raised;
};

class LoadSharedLibraryTest : public LoaderTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSharedLibraryTest, ReportsTheOutcomeAndKeepsOnlyAGoodInterface) {
  const LoadCase& c = GetParam();
  UseRegistry("");
  const bool absent = std::string(c.kind) == "absent";
  std::unique_ptr<FakeEngineHandle> fake;
  if (!absent) fake = std::make_unique<FakeEngineHandle>(c.kind);
  const std::string path =
      absent ? (temp_.Path() / "nowhere" / "vx_traceengine.so").string() : fake->Path().string();

  vx::qsa::ErrorStatus status;
  // Old texts are put in first, so that a detail left over from an earlier call would show up in
  // the not-found rows.
  FillTexts(status);
  {
    // The inner scope ends the pair's life before the count of live objects is checked below.
    LoadedInterface<ITraceEngine2> loaded;
    ::testing::internal::CaptureStderr();
    LoadSharedLibrary(Wide(path), kTraceEngine2InterfaceId, status, loaded);
    const std::string notice = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(loaded.Get() != nullptr, c.interface_obtained);
    // The library is held exactly when the interface is; a failed attempt must not leave it loaded
    // through the pair.
    EXPECT_EQ(loaded.GetLibrary().IsLoaded(), c.interface_obtained);
    if (c.assertion_raised) {
      EXPECT_NE(notice.find("Unexpected Program Condition!"), std::string::npos) << notice;
      EXPECT_NE(notice.find("if getInterfaceFunc() succeeds, the returned pointer should be "
                            "castable to the desired interface"),
                std::string::npos)
          << notice;
      // The source name and number are matched as text, so changing them where the assertion is
      // raised means changing them here too.
      EXPECT_NE(notice.find("vx/qsa/LoadSharedLibrary"), std::string::npos) << notice;
      EXPECT_NE(notice.find("283"), std::string::npos) << notice;
    } else {
      EXPECT_EQ(notice, "");
    }
    if (c.code == kStatusEngineNotFound) {
      EXPECT_EQ(status.detail, nullptr);
    }
    if (fake && c.interface_obtained) {
      // The pair holds exactly one reference.
      EXPECT_EQ(loaded.Get()->AddRef(), 2u);
      EXPECT_EQ(loaded.Get()->Release(), 1u);
      EXPECT_EQ(fake->Control().objects_alive, 1);
    }
  }
  // The failing engine returns an object along with its error code, and wrong_type returns one
  // that does not fit the requested interface. The loader must release both for the count to reach
  // 0.
  if (fake) {
    // Whatever was handed out is gone: not kept, or released with the pair.
    EXPECT_EQ(fake->Control().objects_alive, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoadSharedLibraryTest,
    ::testing::Values(LoadCase{"recording", 0, true, false},
                      LoadCase{"absent", kStatusEngineNotFound, false, false},
                      LoadCase{"no_export", kStatusEngineNotFound, false, false},
                      LoadCase{"failing", FakeEngineControl::kFailingStatus, false, false},
                      LoadCase{"wrong_type", 0, false, true}),
    [](const ::testing::TestParamInfo<LoadCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique, so a new kind has to follow that.
      return std::string(param_info.param.kind);
    });

TEST_F(LoaderTest, ThePairReleasesTheInterfaceBeforeTheLibrary) {
  // No other reference keeps this library loaded: a Release after the unload would run code
  // that is no longer mapped.
  const fs::path path = FakeEngineFolder("recording") / "vx_traceengine.so";
  UseRegistry("");
  {
    vx::qsa::ErrorStatus status;
    LoadedInterface<ITraceEngine2> loaded;
    LoadSharedLibrary(Wide(path.string()), kTraceEngine2InterfaceId, status, loaded);
    ASSERT_NE(loaded.Get(), nullptr);
    // With RTLD_NOLOAD, dlopen succeeds only if the library is already loaded, but it then adds a
    // reference. The dlclose gives that back; otherwise the probe itself would keep the library
    // loaded and the check after the scope would fail.
    void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(probe, nullptr) << "the pair keeps the library loaded";
    dlclose(probe);
  }
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the pair let it go";
}

TEST_F(LoaderTest, UnknownInterfaceNumberGivesTheEnginesFailure) {
  UseRegistry("");
  FakeEngineHandle fake("recording");
  vx::qsa::ErrorStatus status;
  LoadedInterface<ITraceEngine2> loaded;
  // The recording engine knows two interface numbers and 1234 is neither, so it returns no object
  // and a negative status.
  LoadSharedLibrary(Wide(fake.Path().string()), 1234, status, loaded);
  EXPECT_LT(status.code, 0);
  EXPECT_EQ(loaded.Get(), nullptr);
}

TEST_F(LoaderTest, InstallDirIsTriedFirst) {
  FakeEngineHandle fake("recording");
  // Another engine in the shared folder must not be the one loaded.
  testing::InstallEngineCopy(FakeEngineFolder("failing") / "vx_traceengine.so",
                             shared_ / "TraceEngine");
  UseRegistry(fake.Folder().string());

  vx::qsa::ErrorStatus status;
  FillTexts(status);
  LoadedInterface<ITraceEngine2> loaded;
  LoadTraceEngineInterface(kTraceEngineLibraryName, kTraceEngine2InterfaceId, loaded, status);
  EXPECT_EQ(status.code, 0);
  ASSERT_NE(loaded.Get(), nullptr);
  // The library's name shows which copy was loaded; a status of 0 alone would not tell the two
  // folders apart.
  EXPECT_EQ(Narrow(loaded.GetLibrary().GetName()), fake.Path().string());
  // A successful load must also clear the texts that FillTexts left in the status.
  EXPECT_EQ(status.detail, nullptr);
  EXPECT_EQ(status.further_texts, nullptr);
}

TEST_F(LoaderTest, WithoutInstallDirTheSharedFoldersTraceEngineIsUsed) {
  const fs::path installed = testing::InstallEngineCopy(
      FakeEngineFolder("recording") / "vx_traceengine.so", shared_ / "TraceEngine");
  UseRegistry("");
  vx::qsa::ErrorStatus status;
  LoadedInterface<ITraceEngine2> loaded;
  LoadTraceEngineInterface(kTraceEngineLibraryName, kTraceEngine2InterfaceId, loaded, status);
  EXPECT_EQ(status.code, 0);
  ASSERT_NE(loaded.Get(), nullptr);
  // Comparing with the installed copy's path rules out that the engine was picked up from the
  // build tree.
  EXPECT_EQ(Narrow(loaded.GetLibrary().GetName()), installed.string());
}

TEST_F(LoaderTest, AnAbsoluteNameIsLoadedAsItIs) {
  FakeEngineHandle fake("recording");
  // The registry names a folder that the test never creates, so only the absolute name can lead to
  // the engine.
  UseRegistry((temp_.Path() / "empty").string());
  vx::qsa::ErrorStatus status;
  LoadedInterface<ITraceEngine2> loaded;
  // The ".so" rule applies to the name.
  LoadTraceEngineInterface(Wide((fake.Folder() / "vx_traceengine").string()),
                           kTraceEngine2InterfaceId, loaded, status);
  EXPECT_EQ(status.code, 0);
  ASSERT_NE(loaded.Get(), nullptr);
  EXPECT_EQ(Narrow(loaded.GetLibrary().GetName()), fake.Path().string());
}

TEST_F(LoaderTest, AFailingEngineFallsBackToThePlatformSearch) {
  FakeEngineHandle failing("failing");
  UseRegistry(failing.Folder().string());
  vx::qsa::ErrorStatus status;
  FillTexts(status);
  LoadedInterface<ITraceEngine2> loaded;
  LoadTraceEngineInterface(kTraceEngineLibraryName, kTraceEngine2InterfaceId, loaded, status);
  // The engine folder's engine was asked, then the plain name found nothing on this test's
  // search path.
  EXPECT_EQ(failing.Control().requested_ids, std::vector<std::uint32_t>{kTraceEngine2InterfaceId});
  // The status comes from the last attempt: the engine's own failure code is replaced by the
  // not-found code of the platform search.
  EXPECT_EQ(status.code, kStatusEngineNotFound);
  EXPECT_EQ(loaded.Get(), nullptr);
  EXPECT_EQ(status.further_texts, nullptr);
}

TEST_F(LoaderTest, ConnectAsksForTheConfigurationInterfaceOnlyWhenConfiguring) {
  FakeEngineHandle fake("recording");
  UseRegistry(fake.Folder().string());
  for (const bool configure : {false, true}) {
    // The engine of the previous round was released at the end of the loop body, so the reset
    // starts each round with its own ids and counts.
    fake.Control().Reset();
    vx::qsa::ErrorStatus status;
    LoadedInterface<ITraceEngine2> engine;
    ConnectTraceEngine(engine, configure, status);
    EXPECT_EQ(status.code, 0);
    ASSERT_NE(engine.Get(), nullptr);
    // When configuring, the configuration interface has to be requested and refreshed before the
    // engine interface is requested.
    const std::vector<std::uint32_t> expected =
        configure ? std::vector<std::uint32_t>{kTraceEngineConfigurationInterfaceId,
                                               kTraceEngine2InterfaceId}
                  : std::vector<std::uint32_t>{kTraceEngine2InterfaceId};
    EXPECT_EQ(fake.Control().requested_ids, expected);
    EXPECT_EQ(fake.Control().refreshes, configure ? 1 : 0);
    // The configuration interface is gone again; only the engine interface is held.
    EXPECT_EQ(fake.Control().objects_alive, 1);
  }
}

// Every way of not reaching a usable engine leaves the logger inert, and no call crashes.
class InertLoggerTest : public LoaderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InertLoggerTest, EveryCallDoesNothing) {
  const std::string kind = GetParam();
  std::unique_ptr<FakeEngineHandle> fake;
  if (kind != "absent") fake = std::make_unique<FakeEngineHandle>(kind);
  // For "absent" the install folder is a path that was never created, so there is no library to
  // find in it.
  UseRegistry(fake ? fake->Folder().string() : (temp_.Path() / "empty").string());

  ::testing::internal::CaptureStderr();
  // Only the constructor runs under capture, since loading the wrong_type engine prints an
  // assertion notice. The captured text is dropped here because LoadSharedLibraryTest already
  // checks it.
  auto logger = std::make_unique<MyTraceLogger>("libwebhost", false);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(logger->IsReady());
  // 0 and 255 are the two ends of the level range.
  for (const std::uint32_t level : {0u, 5u, 6u, 255u}) {
    EXPECT_FALSE(IsTraceLevelEnabled(logger.get(), level));
    TraceMessage(logger.get(), level, "Inert::Test", "level %u", level);
  }
  TraceErrorMessage(logger.get(), "Inert::Test", "error");
  // The logger has to be gone before the live objects are counted, so that the check also covers
  // what its destructor releases.
  logger.reset();
  if (fake) {
    EXPECT_TRUE(fake->Control().submitted.empty());
    EXPECT_EQ(fake->Control().objects_alive, 0);
  }
}

// The "recording" kind is left out because it gives a working engine, and the logger would then be
// ready.
INSTANTIATE_TEST_SUITE_P(Kinds, InertLoggerTest,
                         ::testing::Values("absent", "no_export", "failing", "wrong_type"));

// Without any registry, /opt or installation the maker's shared folder cannot be found, and that
// failure is not swallowed: it leaves the logger's constructor.
TEST(LoggerWithoutASharedFolderTest, ConstructorPassesTheFolderLookupFailureOn) {
  const TempFolder root;
  const std::optional<std::string> outcome =
      vx::qsa::osdep::testing::RunInRoot(root.Path(), []() -> std::string {
        // Only a string comes back from the child, so the exception's message and source position
        // are flattened into one line that the parent can compare.
        try {
          MyTraceLogger logger("libwebhost", false);
          return "constructed";
        } catch (const vx::qsa::exception::NotFound& e) {
          return std::string(e.what()) + " at " + e.GetSourceFile() + " " +
                 std::to_string(e.GetSourceLine());
        }
      });
  // An empty outcome means that the child could not be set up, which says nothing about the
  // logger, so the test is skipped and not failed.
  if (!outcome) GTEST_SKIP() << "the child cannot enter a user namespace of its own here";
  EXPECT_EQ(*outcome, "Not found: Vextron Shared Directory at vx/qsa/osdep/GetVXSharedDir 67");
}

}  // namespace
}  // namespace vx::traceengine
