// The trace logger: trace lines of one component, handed to the trace engine library.
//
// A MyTraceLogger connects itself to the trace engine (vx_traceengine.so) when it is made and
// learns from the component's trace configuration file ("<component>.cfg" in the engine's
// configuration folder) which of the levels 0 to 255 are on. Each trace call then becomes one
// line of at most 511 characters in an engine record:
//
//   level line, engine wants tag names  "t=<thread> | <component> | <tag> | <function> | <msg>"
//   level line otherwise                "t=<thread> | <component> | <function> | <msg>"
//   error line                          "t=<thread> | ERROR | <component> | <function> | <msg>"
//
// with the thread id in upper-case hexadecimal. A logger that did not reach the engine stays
// inert, and every function here also accepts a null logger and then does nothing, so callers
// never test for the engine themselves.
//
// Threads: after construction the logger only reads its own fields, so trace calls from any
// number of threads are safe; construction and destruction must not overlap with them. The
// logger slot is a process-wide pointer with atomic access.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "qsa/TaskMemString.h"
#include "traceengine/TraceEngineInterfaces.h"
#include "traceengine/internal/LoadedInterface.h"
#include "traceengine/internal/TraceTag.h"

namespace vx::traceengine {

// Level of the "In" and "Out" lines of traced functions.
inline constexpr std::uint32_t kFunctionScopeLevel = 6;

class MyTraceLogger {
 public:
  // Connects to the engine (with `configure` set, first tells the engine to re-read its own
  // settings) and reads the component's trace configuration. A failed connection is not
  // reported: it leaves the logger not ready. Only exceptions from below pass through
  // (allocation failure, or the maker's shared folder not found when looking for the engine).
  MyTraceLogger(const vx::qsa::TaskMemString& component_name, bool configure);
  // Clears ready, frees the level table, releases the engine interface and then the engine
  // library.
  virtual ~MyTraceLogger();
  MyTraceLogger(const MyTraceLogger&) = delete;
  MyTraceLogger& operator=(const MyTraceLogger&) = delete;

  // True once the engine was reached and the configuration read (file present or not).
  bool IsReady() const noexcept { return ready_; }
  bool IncludesTagNames() const noexcept { return include_tag_names_; }
  // The tag of `level`, or null.
  const TraceTag* GetTag(std::uint32_t level) const noexcept;

 private:
  friend bool IsTraceLevelEnabled(const MyTraceLogger* logger, std::uint32_t level) noexcept;
  friend void TraceMessage(const MyTraceLogger* logger, std::uint32_t level,
                           const char* function_name, const char* format, ...);
  friend void TraceErrorMessage(const MyTraceLogger* logger, const char* function_name,
                                const char* format, ...);

  // Formats and hands one line to the engine; `tag` is null for an error line.
  void WriteLine(const TraceTag* tag, const char* function_name, const char* format,
                 std::va_list arguments) const;
  // Copies `line` (at most 511 characters, terminated) into an engine record and submits it.
  void HandToEngine(char* line) const;

  std::unique_ptr<TraceLevelTable> levels_;
  vx::qsa::TaskMemString component_name_;
  LoadedInterface<ITraceEngine2> engine_;
  bool include_tag_names_ = true;
  bool ready_ = false;
};

// The library's logger slot: the logger that TraceFunctionScope and the provisioning code
// write through; null when no logger exists. The slot does not own the logger.
MyTraceLogger* GetTraceLogger() noexcept;
void SetTraceLogger(MyTraceLogger* logger) noexcept;

// True only for a ready logger whose level table holds an enabled tag for `level`.
bool IsTraceLevelEnabled(const MyTraceLogger* logger, std::uint32_t level) noexcept;

// Writes one level line when IsTraceLevelEnabled(logger, level); the message is `format`
// formatted like printf, cut to 511 characters. A null function name or format counts as the
// empty text. Throws only when memory runs out.
void TraceMessage(const MyTraceLogger* logger, std::uint32_t level, const char* function_name,
                  const char* format, ...) __attribute__((format(printf, 4, 5)));

// Writes one error line when the logger is not null and ready, whatever the levels say.
void TraceErrorMessage(const MyTraceLogger* logger, const char* function_name, const char* format,
                       ...) __attribute__((format(printf, 3, 4)));

// Made first thing in a traced function: writes "In" at `level` through the logger slot, and
// "Out" when it goes out of scope (also by an exception), each when the level is enabled then.
// Throws only when the "In" line cannot be allocated; a failing "Out" line is dropped.
class TraceFunctionScope {
 public:
  TraceFunctionScope(const char* function_name, std::uint32_t level);
  ~TraceFunctionScope();
  TraceFunctionScope(const TraceFunctionScope&) = delete;
  TraceFunctionScope& operator=(const TraceFunctionScope&) = delete;

 private:
  const char* function_name_;
  std::uint32_t level_;
};

}  // namespace vx::traceengine
