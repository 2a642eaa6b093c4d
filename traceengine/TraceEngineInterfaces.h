// The binary contract between libwebhost and the trace engine library vx_traceengine.so.
//
// Both sides compile this header. The engine exports one C function, "GetInterface", which
// hands out reference-counted objects behind the interfaces below by interface number; the
// library downcasts them with dynamic_cast, so the classes here must keep one definition on
// both sides (their type information is compared by name across the library boundary). The
// virtual slot order of every interface and the byte layout of TraceRecord are fixed: never
// insert, remove or reorder a virtual function or a record field.
//
// Reference counting: an object returned by GetInterface carries no reference for its caller;
// whoever keeps it takes one with AddRef and gives it back with Release, and the last Release
// destroys it. The engine's objects are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qsa/ErrorStatus.h"
#include "qsa/TaskMemString.h"

namespace vx::qsa {

// Root of every engine interface. Slots 0 and 1.
class IRefCounted {
 public:
  // Takes one reference. Returns the new count (for diagnostics only).
  virtual std::uint32_t AddRef() = 0;
  // Drops one reference; the object is destroyed when the last one goes. Returns the new count
  // (for diagnostics only).
  virtual std::uint32_t Release() = 0;

 protected:
  // Objects are destroyed only through Release.
  ~IRefCounted() = default;
};

}  // namespace vx::qsa

namespace vx::traceengine {

// Interface numbers accepted by GetInterface.
inline constexpr std::uint32_t kTraceEngineConfigurationInterfaceId = 1000;
inline constexpr std::uint32_t kTraceEngine2InterfaceId = 2000;

// Size of a record's text area, in bytes.
inline constexpr std::int32_t kTraceRecordTextSize = 512;

// One trace line on its way to the engine. The engine owns every record; a writer fills only
// `used`, the two time words and the text area from offset `used` on. The words marked
// engine-private belong to the engine and must not be touched.
struct TraceRecord {
  std::uint64_t engine_private0;
  // Number of text bytes already in the record: 0 to kTraceRecordTextSize.
  std::int32_t used;
  std::uint32_t engine_private1;
  // The time of the line as an AbsTime: fraction of the second in units of 2^-64 s, then
  // whole seconds since 1904-01-01 00:00:00 UTC.
  std::uint64_t time_fraction;
  std::int64_t time_seconds;
  std::uint32_t engine_private2;
  // 8-bit text, not necessarily terminated.
  char text[kTraceRecordTextSize];
};
static_assert(offsetof(TraceRecord, used) == 8);
static_assert(offsetof(TraceRecord, time_fraction) == 16);
static_assert(offsetof(TraceRecord, time_seconds) == 24);
static_assert(offsetof(TraceRecord, text) == 36);

// Interface 2000: the engine's record intake. Slots 2 to 6.
class ITraceEngine2 : public vx::qsa::IRefCounted {
 public:
  // Takes back a record from AcquireRecord, filled; the engine writes it out.
  virtual void SubmitRecord(TraceRecord* record) = 0;
  // A free record with used == 0, or null when none is available right now. Never blocks for
  // long.
  virtual TraceRecord* AcquireRecord() = 0;
  // True when lines are to carry the name of their trace tag.
  virtual bool IncludeTagNames() = 0;
  // Replaces `directory` with the folder that holds the trace configuration files.
  virtual void GetConfigurationDirectory(vx::qsa::TaskMemWString& directory) = 0;
  // Told once for every line dropped because AcquireRecord gave no record.
  virtual void RecordUnavailable() = 0;

 protected:
  ~ITraceEngine2() = default;
};

// Interface 1000: engine administration. Slot 2.
class ITraceEngineConfiguration : public vx::qsa::IRefCounted {
 public:
  // Reads the engine's own settings again.
  virtual void Refresh() = 0;

 protected:
  ~ITraceEngineConfiguration() = default;
};

// The engine library's one export, looked up by the name kGetInterfaceName. Sets
// status->code to 0 or more and returns an object that dynamic_casts to the interface of
// `interface_id`, or sets a negative code and returns null.
using GetInterfaceFunction = vx::qsa::IRefCounted* (*)(std::uint32_t interface_id,
                                                       vx::qsa::ErrorStatus* status);
inline constexpr char16_t kGetInterfaceName[] = u"GetInterface";

}  // namespace vx::traceengine
