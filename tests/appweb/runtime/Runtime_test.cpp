/*
 * Checks the runtime from creation to destruction: its event queue, its worker pool, its hooks and
 * what it leaves behind. Events made with mprCreateEventOutside run on the main thread inside
 * mprServiceEvents, while posted work runs on worker threads that each drive a loop. The fixture
 * creates and starts a runtime on the test's own thread, which thereby becomes the main thread,
 * and destroys it unless the test has done so. Thread and descriptor counts are read from
 * /proc/self and compared with a count taken earlier in the same test.
 */
#include "appweb/runtime/internal/Runtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/mpr.h"
#include "tests/support/AllowedCpus.h"

namespace {

// The count includes "." and ".." and, for the descriptor folder, the descriptor opendir itself
// holds, so it is only good for comparing with another count. A folder that cannot be opened gives
// 0.
int countEntries(const char* dir) {
  int count = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

int threadCount() {
  return countEntries("/proc/self/task");
}
int fdCount() {
  return countEntries("/proc/self/fd");
}

// Waits (servicing main-queue events) until pred holds or a few seconds pass.
template <class Pred>
bool serviceUntil(Pred pred) {
  // Each round services events for up to 10 ms, so 500 rounds wait about five seconds before
  // giving up.
  for (int i = 0; i < 500 && !pred(); ++i) mprServiceEvents(10, 0);
  return pred();
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer may start a thread of its own with the first thread the process makes: one
    // made here first keeps it out of the counts the tests take.
    std::thread([] {}).join();
    ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
    ASSERT_EQ(mprStart(), 0);
  }
  void TearDown() override {
    // Some tests destroy the runtime themselves; get() is then null and there is nothing left to
    // end.
    if (appweb::Runtime::get()) mprDestroy(0);
  }
};

struct Record {
  std::vector<std::pair<int, int>> seen;  // (sender, sequence), main thread only
  MprThread* main = nullptr;
  bool allOnMain = true;
  // The number of events after which recordEvent stops the runtime and so ends the test's service
  // loop.
  int expected = 0;
};

struct Message {
  Record* record;
  int sender;
  int sequence;
};

// The event carries ownership of its message, and the handler frees it, so each event must run
// exactly once. The record needs no lock, as handlers run on the main thread, which allOnMain
// checks.
void recordEvent(void* data, MprEvent*) {
  auto* message = static_cast<Message*>(data);
  Record& record = *message->record;
  record.allOnMain = record.allOnMain && mprGetCurrentThread() == record.main;
  record.seen.emplace_back(message->sender, message->sequence);
  delete message;
  // The last expected event stops the runtime from within, which makes mprIsStopping() true and
  // ends the loop in the test.
  if (static_cast<int>(record.seen.size()) == record.expected) mprTerminate(0, 0);
}

TEST_F(RuntimeTest, EventsFromManyThreadsRunOnceOnTheMainThreadInOrderPerSender) {
  constexpr int kSenders = 8;
  constexpr int kEach = 2000;
  Record record;
  record.main = mprGetCurrentThread();
  record.expected = kSenders * kEach;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&record, s] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(mprCreateEventOutside(nullptr, recordEvent, new Message{&record, s, i}), 0);
      }
    });
  }
  while (!mprIsStopping()) mprServiceEvents(-1, 0);
  for (auto& sender : senders) sender.join();

  EXPECT_TRUE(record.allOnMain);
  ASSERT_EQ(record.seen.size(), static_cast<size_t>(kSenders * kEach));
  // Events of different senders may mix in any way, but those of one sender must arrive as 0, 1, 2
  // up to 1999; a lost or repeated one breaks the count.
  std::vector<int> next(kSenders, 0);
  for (auto [sender, sequence] : record.seen) {
    ASSERT_EQ(sequence, next[sender]) << "sender " << sender;
    ++next[sender];
  }
}

TEST_F(RuntimeTest, CurrentThreadIsSetOnMainAndWorkersOnly) {
  MprThread* main = mprGetCurrentThread();
  ASSERT_NE(main, nullptr);

  std::promise<MprThread*> onWorker;
  // The handler refers to a local promise; waiting on its future keeps the promise alive until the
  // value has been set.
  appweb::Runtime::get()->post([&onWorker] { onWorker.set_value(mprGetCurrentThread()); });
  MprThread* worker = onWorker.get_future().get();
  EXPECT_NE(worker, nullptr);
  EXPECT_NE(worker, main);

  // It starts as the main thread's value, so a null afterwards can only come from the call on the
  // foreign thread.
  MprThread* foreign = main;
  std::thread([&foreign] { foreign = mprGetCurrentThread(); }).join();
  EXPECT_EQ(foreign, nullptr);

  mprDestroy(0);
  EXPECT_EQ(mprGetCurrentThread(), nullptr);
}

void countEvent(void* data, MprEvent*) {
  ++*static_cast<int*>(data);
}

TEST_F(RuntimeTest, RefusesEventsWhenStoppingOrGoneAndRunsEveryAcceptedOne) {
  int ran = 0;
  // These events are accepted but not serviced, so they are still queued when the runtime is told
  // to stop.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(mprCreateEventOutside(nullptr, countEvent, &ran), 0);
  EXPECT_FALSE(mprIsStopping());
  mprTerminate(MPR_EXIT_NORMAL, 0);
  EXPECT_TRUE(mprIsStopping());
  EXPECT_EQ(mprCreateEventOutside(nullptr, countEvent, &ran), MPR_ERR_NOT_READY);
  EXPECT_EQ(mprServiceEvents(-1, 0), 0) << "a stopping runtime services nothing";
  mprDestroy(0);
  EXPECT_EQ(ran, 5) << "events accepted before the stop run during mprDestroy";
  EXPECT_EQ(mprCreateEventOutside(nullptr, countEvent, &ran), MPR_ERR_NOT_READY);
  // The missing handler is reported even though the runtime is gone, so the arguments are checked
  // before the state.
  EXPECT_EQ(mprCreateEventOutside(nullptr, nullptr, nullptr), MPR_ERR_BAD_ARGS);
  // No runtime at all also counts as stopping, so a loop that tests this ends after mprDestroy
  // too.
  EXPECT_TRUE(mprIsStopping());
  EXPECT_EQ(ran, 5);
}

TEST_F(RuntimeTest, ServiceEventsWithDelayReturnsTheEventsRun) {
  int ran = 0;
  for (int i = 0; i < 3; ++i) mprCreateEventOutside(nullptr, countEvent, &ran);
  EXPECT_EQ(mprServiceEvents(0, 0), 3) << "a zero delay runs what is queued";
  EXPECT_EQ(ran, 3);
  MprTicks mark = mprGetTicks();
  // With nothing queued the call waits out its delay and reports that no event ran.
  EXPECT_EQ(mprServiceEvents(30, 0), 0);
  EXPECT_GE(mprGetTicks() - mark, 30);
  int outside = 0;
  std::thread([&outside] { outside = mprServiceEvents(0, 0); }).join();
  EXPECT_EQ(outside, MPR_ERR_BAD_STATE) << "only the main thread services the main queue";
}

TEST_F(RuntimeTest, SecondRuntimeIsRefusedWhileOneExists) {
  EXPECT_EQ(mprCreate(0, nullptr, 0), nullptr);
  EXPECT_EQ(mprStart(), MPR_ERR_BAD_STATE) << "already started";
}

TEST_F(RuntimeTest, WorkerPoolFollowsItsSize) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  // mprStart made no thread yet.
  int base = threadCount();
  EXPECT_GE(runtime->WorkerCount(), 2);
  runtime->SetWorkerCount(1);
  EXPECT_TRUE(serviceUntil([&] { return threadCount() == base + 1; }));
  // Growth is complete when the call returns, so the next line counts at once; after the shrink
  // further down the count is polled, because threads need a moment to leave.
  runtime->SetWorkerCount(6);
  EXPECT_EQ(threadCount(), base + 6);

  // All six take work at once: each waits until all have started.
  constexpr int kBusy = 6;
  std::atomic<int> inside{0};
  std::vector<std::promise<void>> done(kBusy);
  for (auto& promise : done) {
    // Each handler spins until six are inside, so six workers must be running handlers at the same
    // time; with one worker fewer this would never finish.
    runtime->post([&inside, &promise] {
      ++inside;
      while (inside.load() < kBusy) std::this_thread::yield();
      promise.set_value();
    });
  }
  for (auto& promise : done) promise.get_future().wait();

  runtime->SetWorkerCount(2);
  EXPECT_TRUE(serviceUntil([&] { return threadCount() == base + 2; }));
  EXPECT_EQ(runtime->WorkerCount(), 2);
}

// The pool's threads come with the first use of a loop, at the size set by then: a runtime that
// only reads configuration runs none, and a configured size is the size of the first pool.
TEST_F(RuntimeTest, ThreadsComeWithTheFirstWorkAtTheSizeSetBefore) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  const int base = threadCount();
  // Servicing the main queue uses no worker loop, so it must not start the pool either.
  EXPECT_EQ(mprServiceEvents(0, 0), 0);
  EXPECT_EQ(threadCount(), base) << "mprStart alone makes no worker";
  runtime->SetWorkerCount(3);
  EXPECT_EQ(threadCount(), base + 3) << "a size set after mprStart makes exactly that many";
  std::promise<void> ran;
  runtime->post([&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(threadCount(), base + 3);
}

TEST_F(RuntimeTest, FirstUseOfALoopStartsTheDefaultPool) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  const int base = threadCount();
  std::promise<void> ran;
  // Posting through asio goes past Runtime::post, and an io_context starts no threads by itself,
  // so taking the loop with io() must be enough to bring the pool up.
  boost::asio::post(runtime->io(), [&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(threadCount(), base + runtime->WorkerCount());
}

TEST_F(RuntimeTest, EachWorkerRunsALoopOfItsOwn) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  constexpr int kWorkers = 3;
  runtime->SetWorkerCount(kWorkers);
  EXPECT_EQ(appweb::Runtime::CurrentLoop(), nullptr) << "the main thread runs no loop";
  struct Seen {
    boost::asio::io_context* picked;
    boost::asio::io_context* running;
    std::thread::id thread;
  };
  // Two posts per worker let the round robin reach each of the three loops twice, which gives the
  // check on threads a second value to compare.
  std::vector<std::promise<Seen>> seen(2 * kWorkers);
  for (auto& promise : seen) {
    boost::asio::io_context& loop = runtime->NextLoop();
    // The lambda refers to the promise inside the vector, which does not grow any more, and to the
    // loop itself, not to the local name for it.
    boost::asio::post(loop, [&promise, &loop] {
      promise.set_value({&loop, appweb::Runtime::CurrentLoop(), std::this_thread::get_id()});
    });
  }
  std::map<boost::asio::io_context*, std::thread::id> threadOf;
  for (auto& promise : seen) {
    Seen one = promise.get_future().get();
    EXPECT_EQ(one.running, one.picked) << "a handler runs on the loop it was posted to";
    // emplace keeps the first thread seen for a loop, so the second handler of the same loop is
    // compared with the first.
    auto [it, added] = threadOf.emplace(one.picked, one.thread);
    EXPECT_EQ(it->second, one.thread) << "one thread per loop";
  }
  EXPECT_EQ(threadOf.size(), static_cast<size_t>(kWorkers)) << "round robin reaches every loop";
  // Three loops could still share a thread; three distinct thread ids rule that out.
  std::set<std::thread::id> threads;
  for (auto& [loop, thread] : threadOf) threads.insert(thread);
  EXPECT_EQ(threads.size(), static_cast<size_t>(kWorkers));
}

TEST_F(RuntimeTest, ShutdownHooksRunNewestFirstWhileWorkersStillRun) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  std::vector<int> order;
  bool workerRan = false;
  runtime->AddShutdownHook([&order] { order.push_back(1); });
  runtime->AddShutdownHook([&order, &workerRan, runtime] {
    order.push_back(2);
    std::promise<void> ran;
    runtime->post([&ran] { ran.set_value(); });
    // The wait has a limit, so workers that had already stopped would show up as a failed check
    // and not as a hang.
    workerRan = ran.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  auto removed = runtime->AddShutdownHook([&order] { order.push_back(3); });
  // The newest hook is taken out again, so its 3 must be missing and the order starts with the
  // second hook.
  runtime->RemoveShutdownHook(removed);
  mprDestroy(0);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_TRUE(workerRan);
}

TEST_F(RuntimeTest, SafePointsFollowEachEvent) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  int ran = 0;
  std::vector<int> seenAtSafePoint;
  // The hook notes how many events have run so far. The expected {1, 2} shows a safe point after
  // each event; one per call of mprServiceEvents would give {2}.
  auto hook = runtime->AddSafePointHook([&] { seenAtSafePoint.push_back(ran); });
  mprCreateEventOutside(nullptr, countEvent, &ran);
  mprCreateEventOutside(nullptr, countEvent, &ran);
  mprServiceEvents(20, 0);
  runtime->RemoveSafePointHook(hook);
  // This event runs after the hook was removed, so no 3 may be added to the list.
  mprCreateEventOutside(nullptr, countEvent, &ran);
  mprServiceEvents(20, 0);
  EXPECT_EQ(seenAtSafePoint, (std::vector<int>{1, 2}));
}

TEST(RuntimeLifeTest, RepeatedCyclesLeaveNoThreadOrDescriptor) {
  // Counted after the first cycle: a sanitizer runtime may start a thread of its own lazily.
  int threads = 0;
  int fds = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    // The counts are taken between two cycles, when no runtime exists, and are compared after the
    // last cycle in the same state.
    if (cycle == 1) {
      threads = threadCount();
      fds = fdCount();
    }
    ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr) << "cycle " << cycle;
    ASSERT_EQ(mprStart(), 0);
    MaAppweb* appweb = maCreateAppweb();
    ASSERT_NE(appweb, nullptr);
    mprAddRoot(appweb);
    ASSERT_NE(maCreateServer(appweb, "default"), nullptr);
    // Neither this file nor the server above is released here, so mprDestroy has to do it for the
    // descriptor count to stay the same over the cycles.
    ASSERT_NE(mprOpenFile("/dev/null", O_WRONLY, 0), nullptr);

    std::promise<void> worked;
    appweb::Runtime::get()->post([&worked] { worked.set_value(); });
    worked.get_future().wait();
    int ran = 0;
    // The join makes sure that the event is queued before the main thread services its queue with
    // no delay.
    std::thread([&ran] { ASSERT_EQ(mprCreateEventOutside(nullptr, countEvent, &ran), 0); }).join();
    mprServiceEvents(0, 0);
    EXPECT_EQ(ran, 1);
    mprDestroy(0);
    EXPECT_EQ(appweb::Runtime::get(), nullptr);
  }
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(fdCount(), fds);
}

// The default pool of a runtime made by a thread that may run on `cpus`, as taskset or a
// cgroup would confine a process; and how many threads its first work started.
std::pair<int, int> DefaultPoolOn(const cpu_set_t& cpus) {
  // The pair keeps -1 when the CPUs cannot be set or the runtime does not start, so the comparison
  // fails instead of passing by chance.
  std::pair<int, int> seen{-1, -1};
  // A thread of its own takes the CPU limit, and threads it starts inherit that limit; the test's
  // thread keeps its own CPUs. The join makes the result ready to read.
  std::thread([&] {
    if (pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) != 0) return;
    if (mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD) == nullptr || mprStart() != 0) return;
    // This thread is part of both counts, so the difference is just what the first work started.
    const int before = threadCount();
    std::promise<void> worked;
    appweb::Runtime::get()->post([&worked] { worked.set_value(); });
    worked.get_future().wait();
    seen = {appweb::Runtime::get()->WorkerCount(), threadCount() - before};
    mprDestroy(0);
  }).join();
  return seen;
}

TEST(RuntimeLifeTest, DefaultPoolFollowsTheCpusTheProcessMayUse) {
  // One or two allowed CPUs: the pool still has two workers.
  EXPECT_EQ(DefaultPoolOn(vx::testing::FirstAllowedCpus(1)), std::make_pair(2, 2));
  EXPECT_EQ(DefaultPoolOn(vx::testing::FirstAllowedCpus(2)), std::make_pair(2, 2));
  const cpu_set_t three = vx::testing::FirstAllowedCpus(3);
  // The set may hold fewer than three CPUs on a small machine. The two checks above have already
  // run by then, so only the last one is skipped.
  if (CPU_COUNT(&three) < 3) GTEST_SKIP() << "the process may run on fewer than three CPUs";
  EXPECT_EQ(DefaultPoolOn(three), std::make_pair(3, 3)) << "not the machine's count of CPUs";
}

TEST(RuntimeLifeTest, YieldAndRootsNeedNoCollector) {
  ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
  mprResetYield();
  mprYield(MPR_YIELD_STICKY);
  MaAppweb* appweb = maCreateAppweb();
  mprAddRoot(appweb);
  // The same instance is registered a second time; mprDestroy must still end it only once.
  mprAddRoot(appweb);
  // Destroying a runtime that was never started (no workers) frees the root too.
  mprDestroy(0);
  EXPECT_EQ(appweb::Runtime::get(), nullptr);
  EXPECT_EQ(maCreateAppweb(), nullptr) << "an instance needs a runtime";
}

}  // namespace
