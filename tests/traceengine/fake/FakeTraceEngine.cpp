// The fake trace engines; see FakeTraceEngine.h.
#include "tests/traceengine/fake/FakeTraceEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "qsa/ErrorStatus.h"
#include "traceengine/TraceEngineInterfaces.h"

namespace vx::traceengine::testing {
namespace {

// The kind is fixed when the library is built, so each fake is a library of its own with its own
// control block.
constexpr std::string_view kKind = FAKE_ENGINE_KIND;

// One block per library, shared by its engine objects and the test. It is created on first use,
// and its mutex guards the counters and lists.
FakeEngineControl& Control() {
  static FakeEngineControl control;
  return control;
}

constexpr std::size_t kRecordCount = 64;

template <typename Interface>
class Counted : public Interface {
 public:
  // Objects start with no references; the first AddRef brings the count to 1, and the Release that
  // returns it to 0 deletes the object.
  Counted() {
    std::lock_guard<std::mutex> lock(Control().mutex);
    ++Control().objects_created;
    ++Control().objects_alive;
  }
  virtual ~Counted() {
    std::lock_guard<std::mutex> lock(Control().mutex);
    --Control().objects_alive;
  }
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    // The count is copied first because the member is gone after the delete.
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<std::uint32_t> references_{0};
};

class RecordingEngine final : public Counted<ITraceEngine2> {
 public:
  void SubmitRecord(TraceRecord* record) override {
    std::lock_guard<std::mutex> lock(Control().mutex);
    // The clamp bounds only the copied text. The raw value is stored beside it, so a record with
    // used at -3 is logged as -3 with an empty text.
    const auto used = static_cast<std::size_t>(std::clamp(record->used, 0, kTraceRecordTextSize));
    Control().submitted.push_back({record->used, record->time_fraction, record->time_seconds,
                                   std::string(record->text, used)});
    // The slot is found by pointer distance, so the record must have come from this engine's
    // AcquireRecord.
    in_use_[static_cast<std::size_t>(record - records_)] = false;
  }
  TraceRecord* AcquireRecord() override {
    std::lock_guard<std::mutex> lock(Control().mutex);
    // 0 means that no record is available, a positive number counts down, and a negative one sets
    // no limit besides the 64 slots.
    if (Control().records_left == 0) return nullptr;
    for (std::size_t index = 0; index < kRecordCount; ++index) {
      if (in_use_[index]) continue;
      if (Control().records_left > 0) --Control().records_left;
      in_use_[index] = true;
      TraceRecord& record = records_[index];
      // The non-zero fill makes a field that the caller forgot to set stand out. The used field
      // must be set after it, or it would be overwritten.
      std::memset(&record, 0x5A, sizeof record);
      record.used = Control().initial_used;
      return &record;
    }
    return nullptr;
  }
  bool IncludeTagNames() override {
    std::lock_guard<std::mutex> lock(Control().mutex);
    return Control().include_tag_names;
  }
  void GetConfigurationDirectory(vx::qsa::TaskMemWString& directory) override {
    std::lock_guard<std::mutex> lock(Control().mutex);
    directory = Control().configuration_directory.c_str();
  }
  void RecordUnavailable() override {
    std::lock_guard<std::mutex> lock(Control().mutex);
    ++Control().records_unavailable;
  }

 private:
  TraceRecord records_[kRecordCount] = {};
  bool in_use_[kRecordCount] = {};
};

class Configuration final : public Counted<ITraceEngineConfiguration> {
 public:
  void Refresh() override {
    std::lock_guard<std::mutex> lock(Control().mutex);
    ++Control().refreshes;
  }
};

// Nothing calls this when GetInterface is compiled out, hence the attribute.
[[maybe_unused]] vx::qsa::IRefCounted* MakeObject(std::uint32_t id) {
  if (kKind == "wrong_type") return static_cast<ITraceEngineConfiguration*>(new Configuration);
  if (id == kTraceEngine2InterfaceId) return static_cast<ITraceEngine2*>(new RecordingEngine);
  if (id == kTraceEngineConfigurationInterfaceId) {
    return static_cast<ITraceEngineConfiguration*>(new Configuration);
  }
  return nullptr;
}

}  // namespace
}  // namespace vx::traceengine::testing

extern "C" __attribute__((visibility("default"))) vx::traceengine::testing::FakeEngineControl*
FakeTraceEngineControl() {
  return &vx::traceengine::testing::Control();
}

#ifndef FAKE_ENGINE_NO_EXPORT
extern "C" __attribute__((visibility("default"))) vx::qsa::IRefCounted* GetInterface(
    std::uint32_t interface_id, vx::qsa::ErrorStatus* status) {
  using vx::traceengine::testing::Control;
  {
    // The lock ends with this block because the object's constructor takes the same mutex, and
    // locking it twice on one thread would deadlock.
    std::lock_guard<std::mutex> lock(Control().mutex);
    Control().requested_ids.push_back(interface_id);
  }
  vx::qsa::IRefCounted* object = vx::traceengine::testing::MakeObject(interface_id);
  // The object is still returned with the failing status, which lets a test see whether the loader
  // releases it.
  if (vx::traceengine::testing::kKind == "failing") {
    status->code = vx::traceengine::testing::FakeEngineControl::kFailingStatus;
  } else {
    status->code = object != nullptr ? 0 : static_cast<std::int32_t>(0x80004002u);
  }
  return object;
}
#endif
