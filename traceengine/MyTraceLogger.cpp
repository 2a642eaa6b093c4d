/*
 * Turns trace calls into text lines and passes them to the engine in its records. The constructor
 * connects the engine and loads the level table; ready_ stays false if the connection fails, and
 * the trace functions check it before they reach WriteLine. WriteLine formats the text and
 * HandToEngine copies it into a record, so both rely on a connected engine. TraceFunctionScope
 * finds its logger through the process-wide slot.
 */
#include "traceengine/MyTraceLogger.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "qsa/ErrorStatus.h"
#include "qsa/NumericCast.h"
#include "qsa/osdep/AbsTime.h"
#include "qsa/osdep/IntegerToString.h"
#include "traceengine/internal/CurrentThreadId.h"
#include "traceengine/internal/TraceConfiguration.h"
#include "traceengine/internal/TraceEngineLoader.h"

namespace vx::traceengine {
namespace {

// Both the message and the line are built in buffers of this size; the last byte is always
// the terminator, so each holds at most 511 characters.
constexpr std::size_t kLineBufferSize = 512;

std::atomic<MyTraceLogger*> logger_slot{nullptr};

// Passing null to a %s conversion is undefined, so null names and formats become empty text first.
const char* TextOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// printf into a line buffer; longer output is cut to the buffer's 511 characters.
void FormatCut(char (&buffer)[kLineBufferSize], const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void FormatCut(char (&buffer)[kLineBufferSize], const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  buffer[kLineBufferSize - 1] = '\0';
}

vx::qsa::TaskMemString ThreadIdText() {
  return vx::qsa::TaskMemString(vx::qsa::osdep::IntegerToString(GetCurrentThreadId(), 16));
}

}  // namespace

MyTraceLogger::MyTraceLogger(const vx::qsa::TaskMemString& component_name, bool configure)
    : component_name_(component_name) {
  vx::qsa::ErrorStatus status;
  ConnectTraceEngine(engine_, configure, status);
  if (status.code >= 0 && engine_.Get() != nullptr) {
    TraceConfiguration configuration = ReadTraceConfiguration(*engine_.Get(), component_name_);
    include_tag_names_ = configuration.include_tag_names;
    levels_ = std::move(configuration.levels);
    // Set last, after the engine and the level table are in place, because it lets trace calls
    // through to engine_.Get() without a further null check.
    ready_ = true;
  }
}

MyTraceLogger::~MyTraceLogger() {
  ready_ = false;
  // levels_ is declared before engine_, so automatic destruction would free it after the engine;
  // freeing it here puts the tags first.
  if (levels_) {
    for (std::unique_ptr<TraceTag>& tag : *levels_) tag.reset();
    levels_.reset();
  }
  // Members go next in reverse order: the engine interface, then its library, then the name.
}

const TraceTag* MyTraceLogger::GetTag(std::uint32_t level) const noexcept {
  if (!levels_ || level >= kTraceLevelCount) return nullptr;
  return (*levels_)[level].get();
}

void MyTraceLogger::WriteLine(const TraceTag* tag, const char* function_name, const char* format,
                              std::va_list arguments) const {
  const vx::qsa::TaskMemString thread_id = ThreadIdText();

  char message[kLineBufferSize];
  std::vsnprintf(message, sizeof message, TextOrEmpty(format), arguments);
  message[kLineBufferSize - 1] = '\0';

  // The message has been cut once and the whole line is cut again: behind "t=1A2B | web | Run | ",
  // which is 21 characters, at most 490 characters of the message remain.
  char line[kLineBufferSize];
  const char* const function = TextOrEmpty(function_name);
  if (tag == nullptr) {
    FormatCut(line, "t=%s | ERROR | %s | %s | %s", thread_id.Data(), component_name_.Data(),
              function, message);
  } else if (include_tag_names_) {
    FormatCut(line, "t=%s | %s | %s | %s | %s", thread_id.Data(), component_name_.Data(),
              tag->GetName(), function, message);
  } else {
    FormatCut(line, "t=%s | %s | %s | %s", thread_id.Data(), component_name_.Data(), function,
              message);
  }
  HandToEngine(line);
}

void MyTraceLogger::HandToEngine(char* line) const {
  ITraceEngine2* const engine = engine_.Get();
  TraceRecord* const record = engine->AcquireRecord();
  if (record == nullptr) {
    engine->RecordUnavailable();
    return;
  }
  // The terminator is counted and copied too: "abc" takes 4 bytes.
  std::int32_t count = vx::qsa::NumericCast<std::int32_t>(std::strlen(line) + 1);
  const std::int32_t used = record->used;
  // A record that claims more text than its area holds gets nothing, rather than a write
  // outside the area.
  const std::int32_t room =
      used >= 0 && used <= kTraceRecordTextSize ? kTraceRecordTextSize - used : 0;
  if (count > room) {
    // With used at 500, room is 12: a 20-character line (count 21) gives its first 12 characters,
    // and used becomes 512. The terminator written here lies just past the copied bytes, so the
    // text of a filled record ends without one.
    line[room] = '\0';
    count = room;
  }
  const vx::qsa::osdep::AbsTime now = vx::qsa::osdep::GetCurrentAbsTime();
  record->time_fraction = now.fraction;
  record->time_seconds = now.seconds;
  if (count > 0) {
    std::memcpy(record->text + used, line, static_cast<std::size_t>(count));
    record->used = used + count;
  }
  // Submitted even when nothing fitted, since the record belongs to the engine and must go back.
  engine->SubmitRecord(record);
}

MyTraceLogger* GetTraceLogger() noexcept {
  return logger_slot.load(std::memory_order_acquire);
}

void SetTraceLogger(MyTraceLogger* logger) noexcept {
  // Pairs with the acquire load in GetTraceLogger: a thread that sees the pointer also sees the
  // logger's finished construction.
  logger_slot.store(logger, std::memory_order_release);
}

bool IsTraceLevelEnabled(const MyTraceLogger* logger, std::uint32_t level) noexcept {
  if (logger == nullptr || !logger->ready_) return false;
  const TraceTag* const tag = logger->GetTag(level);
  return tag != nullptr && tag->IsEnabled();
}

void TraceMessage(const MyTraceLogger* logger, std::uint32_t level, const char* function_name,
                  const char* format, ...) {
  if (!IsTraceLevelEnabled(logger, level)) return;
  std::va_list arguments;
  va_start(arguments, format);
  // GetTag cannot give null here, since the level check has just found a tag; a null one would
  // select the ERROR form.
  logger->WriteLine(logger->GetTag(level), function_name, format, arguments);
  va_end(arguments);
}

void TraceErrorMessage(const MyTraceLogger* logger, const char* function_name, const char* format,
                       ...) {
  if (logger == nullptr || !logger->ready_) return;
  std::va_list arguments;
  va_start(arguments, format);
  logger->WriteLine(nullptr, function_name, format, arguments);
  va_end(arguments);
}

TraceFunctionScope::TraceFunctionScope(const char* function_name, std::uint32_t level)
    : function_name_(function_name), level_(level) {
  const MyTraceLogger* const logger = GetTraceLogger();
  if (IsTraceLevelEnabled(logger, level_)) TraceMessage(logger, level_, function_name_, "In");
}

TraceFunctionScope::~TraceFunctionScope() {
  if (function_name_ == nullptr) return;
  // The slot is read again, so a logger set or cleared while the function ran decides whether
  // "Out" is written.
  const MyTraceLogger* const logger = GetTraceLogger();
  if (!IsTraceLevelEnabled(logger, level_)) return;
  // Destructors are noexcept by default, so an exception escaping here would end the process.
  try {
    TraceMessage(logger, level_, function_name_, "Out");
  } catch (...) {
    // Leaving a function, possibly by an exception: a lost "Out" line is the lesser harm.
  }
}

}  // namespace vx::traceengine
