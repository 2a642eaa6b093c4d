/*
 * Checks that work given to DispatchToRuntime runs on the runtime thread and hands its result
 * back, and that kNoRuntime comes back when no runtime can serve it. The work functions note what
 * they saw in a Probe, which the test reads once the dispatch has returned, so its plain fields
 * rely on the dispatch being synchronous. The runtime is shared by the process: a test that brings
 * it up must end it before the next one starts.
 */
#include "webserver/internal/DispatchToRuntime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "appweb/mpr.h"
#include "webserver/internal/HostState.h"
#include "webserver/internal/Runtime.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Probe {
  std::atomic<int> runs{0};
  std::string threadName;
  pthread_t thread{};
  int32_t nestedResult = 0;
  pthread_t nestedThread{};
};

int32_t RecordThread(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->runs++;
  probe->threadName = CurrentThreadName();
  probe->thread = pthread_self();
  return 42;
}

int32_t RecordNestedThread(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->nestedThread = pthread_self();
  return -7;
}

int32_t DispatchNested(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->thread = pthread_self();
  // Dispatching from the runtime thread must run at once: queueing would wait for itself.
  probe->nestedResult = DispatchToRuntime(RecordNestedThread, probe);
  return 0;
}

int32_t StopRuntimeFromInside(void*) {
  mprTerminate(1, 0);
  return 5;
}

// Ends the runtime under the instance lock and with no instances left, the state of a last
// release. A failed ASSERT_EQ leaves just this helper, so the calling test goes on.
void EndRuntimeAsLastRelease() {
  CriticalSectionLock guard(InstanceLock());
  ASSERT_EQ(InstanceCount(), 0);
  EndRuntime();
}

TEST(DispatchToRuntime, WithoutRuntimeReturnsNoRuntimeAndRunsNothing) {
  ASSERT_FALSE(HasRuntimeThread());
  Probe probe;
  EXPECT_EQ(DispatchToRuntime(RecordThread, &probe), kNoRuntime);
  EXPECT_EQ(probe.runs, 0);
}

TEST(DispatchToRuntime, RunsWorkOnTheRuntimeThreadAndNestedWorkInline) {
  ASSERT_EQ(BringUpRuntime(), 0);
  Probe probe;
  EXPECT_EQ(DispatchToRuntime(RecordThread, &probe), 42);
  EXPECT_EQ(probe.runs, 1);
  // Linux keeps 15 characters of a thread name, so the expected text is "Appweb MPR Even".
  EXPECT_EQ(probe.threadName, std::string("Appweb MPR Event Thread").substr(0, 15));
  EXPECT_FALSE(pthread_equal(probe.thread, pthread_self()));

  // The outer work returns 0 and the nested one -7, so a mix-up of the two results would show.
  Probe nested;
  EXPECT_EQ(DispatchToRuntime(DispatchNested, &nested), 0);
  EXPECT_EQ(nested.nestedResult, -7);
  EXPECT_TRUE(pthread_equal(nested.nestedThread, nested.thread));

  // A second bring-up reuses the running thread.
  EXPECT_EQ(BringUpRuntime(), 0);
  Probe again;
  EXPECT_EQ(DispatchToRuntime(RecordThread, &again), 42);
  EXPECT_TRUE(pthread_equal(again.thread, probe.thread));
  EndRuntimeAsLastRelease();
  EXPECT_FALSE(HasRuntimeThread());
  EXPECT_EQ(DispatchToRuntime(RecordThread, &again), kNoRuntime);
}

TEST(DispatchToRuntime, RuntimeThatStopsByItselfAnswersNoRuntimeUntilItsEnd) {
  ASSERT_EQ(BringUpRuntime(), 0);
  EXPECT_EQ(DispatchToRuntime(StopRuntimeFromInside, nullptr), 5);
  // From here on the event either cannot be queued or finds no runtime: never a hang.
  Probe probe;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(DispatchToRuntime(RecordThread, &probe), kNoRuntime);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_TRUE(HasRuntimeThread());
  // Bringing up succeeds without reviving anything, since the thread object stays until
  // EndRuntime. That is why the end has to come before the new runtime below.
  EXPECT_EQ(BringUpRuntime(), 0) << "the gone thread still counts as existing";
  EndRuntimeAsLastRelease();
  EXPECT_FALSE(HasRuntimeThread());

  ASSERT_EQ(BringUpRuntime(), 0) << "a new runtime after the end";
  EXPECT_EQ(DispatchToRuntime(RecordThread, &probe), 42);
  EndRuntimeAsLastRelease();
}

}  // namespace
}  // namespace vx::webserver::internal
