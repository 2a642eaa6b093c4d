// Control block of the fake trace engines that the tracing tests build. Each fake is a
// vx_traceengine.so of its own kind (FAKE_ENGINE_KIND):
//
//   recording   serves 2000 and 1000 like the real engine, but keeps every submitted record
//               in memory instead of writing it;
//   no_export   has no "GetInterface";
//   failing     sets a negative status, yet hands out an object (which must not be kept);
//   wrong_type  answers 2000 with an object that is not an ITraceEngine2.
//
// Tests reach the block through the exported "FakeTraceEngineControl" of the same loaded copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vx::traceengine::testing {

struct FakeEngineControl {
  // The status code that the failing kind reports.
  static constexpr std::int32_t kFailingStatus = static_cast<std::int32_t>(0x80070002u);

  std::mutex mutex;
  // Settings, written by the test before the logger is made.
  bool include_tag_names = true;
  std::string configuration_directory;
  // Records that AcquireRecord still hands out; negative: no limit.
  int records_left = -1;
  // `used` of every record handed out.
  std::int32_t initial_used = 0;
  // What happened.
  struct Submitted {
    std::int32_t used;
    std::uint64_t time_fraction;
    std::int64_t time_seconds;
    std::string bytes;  // the whole text area up to `used`
  };
  std::vector<Submitted> submitted;
  int records_unavailable = 0;
  int refreshes = 0;
  int objects_created = 0;
  int objects_alive = 0;
  std::vector<std::uint32_t> requested_ids;

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    include_tag_names = true;
    configuration_directory.clear();
    records_left = -1;
    initial_used = 0;
    submitted.clear();
    records_unavailable = 0;
    refreshes = 0;
    objects_created = 0;
    requested_ids.clear();
  }
};

using FakeEngineControlFunction = FakeEngineControl* (*)();
inline constexpr char kFakeEngineControlName[] = "FakeTraceEngineControl";

}  // namespace vx::traceengine::testing
