// The objects that GetInterface hands out: thin reference-counted fronts of the shared
// TraceEngine core, one class per interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "peers/traceengine/TraceEngine.h"
#include "traceengine/TraceEngineInterfaces.h"

namespace vx::traceengine::engine {

// Reference counting shared by both fronts. A new object has no references: its first
// holder takes one, and the last Release deletes it.
template <typename Interface>
class RefCountedFront : public Interface {
 public:
  explicit RefCountedFront(std::shared_ptr<TraceEngine> engine) : engine_(std::move(engine)) {}
  virtual ~RefCountedFront() = default;

  std::uint32_t AddRef() override { return references_.fetch_add(1) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  TraceEngine& Engine() const { return *engine_; }

 private:
  std::atomic<std::uint32_t> references_{0};
  std::shared_ptr<TraceEngine> engine_;
};

class TraceEngineFront final : public RefCountedFront<ITraceEngine2> {
 public:
  using RefCountedFront::RefCountedFront;

  void SubmitRecord(TraceRecord* record) override;
  TraceRecord* AcquireRecord() override;
  bool IncludeTagNames() override;
  void GetConfigurationDirectory(vx::qsa::TaskMemWString& directory) override;
  void RecordUnavailable() override;
};

class ConfigurationFront final : public RefCountedFront<ITraceEngineConfiguration> {
 public:
  using RefCountedFront::RefCountedFront;

  void Refresh() override;
};

}  // namespace vx::traceengine::engine
