#include "qsa/osdep/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "qsa/osdep/Event.h"
#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

// Records what the body saw; joins in its destructor as every Thread subclass must.
class RecordingThread : public Thread {
 public:
  ~RecordingThread() override { Join(); }

  std::string name_seen;
  std::atomic<int> runs{0};
  Event* hold = nullptr;

 protected:
  std::uint32_t Run() override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    name_seen = name;
    ++runs;
    if (hold != nullptr) hold->Wait();
    return 7;
  }
};

TEST(ThreadTest, RunsOnceUnderItsNameCutTo15Bytes) {
  RecordingThread thread;
  thread.Start("Appweb MPR Event Thread", 0);
  thread.Join();
  EXPECT_EQ(thread.runs.load(), 1);
  // The name is set while the thread waits at the start gate, so Run() already sees it.
  EXPECT_EQ(thread.name_seen, "Appweb MPR Even");
}

TEST(ThreadTest, WithoutNameKeepsTheCreatorsName) {
  char creator[16] = {};
  pthread_getname_np(pthread_self(), creator, sizeof creator);
  RecordingThread thread;
  thread.Start(nullptr, 64 * 1024);
  thread.Join();
  EXPECT_EQ(thread.name_seen, creator);
}

TEST(ThreadTest, WaitKeepsTheThreadForJoin) {
  Event release(true, false);
  RecordingThread thread;
  thread.hold = &release;
  thread.Start("waiter", 1);  // below the platform minimum: raised to it
  release.Set();
  thread.Wait();
  EXPECT_EQ(thread.runs.load(), 1);
  thread.Wait();
  thread.Join();
  thread.Join();
}

TEST(ThreadTest, JoinOfAThreadNeverStartedDoesNothing) {
  RecordingThread thread;
  thread.Wait();
  thread.Join();
  EXPECT_EQ(thread.runs.load(), 0);
}

TEST(ThreadTest, CreationFailureThrowsWinErrorAtLine413) {
  RecordingThread thread;
  // UBSan checks each dynamic type once through a pipe of its own: let it meet the types
  // while descriptors are still there.
  thread.Join();
  try {
    exception::Throw(WinError::FromErrno(EMFILE), "vx/qsa/osdep/Thread", 413);
  } catch (const WinError&) {
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  try {
    thread.Start("never", 0);
    setrlimit(RLIMIT_NOFILE, &saved);
    FAIL() << "Start succeeded without descriptors";
  } catch (const WinError& e) {
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/Thread");
    EXPECT_EQ(e.GetSourceLine(), 413);
    EXPECT_EQ(e.GetNativeErrorCode(), EMFILE);
  }
  EXPECT_EQ(thread.runs.load(), 0);
}

}  // namespace
}  // namespace vx::qsa::osdep
