#include "appweb/runtime/internal/Runtime.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct MprThread {
  bool isMain = false;
};

struct MprEvent {
  MprEventProc proc;
  void* data;
};

// Mpr is only ever handed out as a pointer; the runtime object stands behind it.
struct Mpr {};

namespace appweb {
namespace {

constexpr int kMinWorkers = 2;
// How long mprDestroy lets the workers finish what the shutdown hooks started.
constexpr auto kDrainTime = std::chrono::seconds(2);

thread_local MprThread* tCurrentThread = nullptr;
thread_local int tYieldFlags = 0;

// Guards gRuntime's existence and the main queue, so that queueing from outside threads never
// races the runtime's end.
std::mutex gLock;
std::atomic<Runtime*> gRuntime{nullptr};

// The CPUs this process may run on (taskset, cgroup cpusets), not the machine's: more workers
// than that only take turns on the same cores.
int DefaultWorkerCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                 ? CPU_COUNT(&allowed)
                 : static_cast<int>(std::thread::hardware_concurrency());
  return std::max(kMinWorkers, cpus);
}

// One worker's event loop. The concurrency hint tells asio that one thread runs it, so work
// a handler queues for its own loop skips the shared queue and wakes nobody.
class Loop : public boost::asio::io_context {
 public:
  Loop() : io_context(1) {}
  // Destroys the pending handlers while every loop still exists (see the banner).
  using io_context::shutdown;

  std::optional<boost::asio::executor_work_guard<executor_type>> guard;
  std::thread thread;
  std::atomic<bool> finished{false};
  bool active = true;
  // Written by the loop's thread, read by any thread choosing a loop.
  std::atomic<int> load{0};
};

thread_local Loop* tLoop = nullptr;

}  // namespace

class Runtime::Impl {
 public:
  // Every loop ever made; loops[0] is the one io() names. Retired loops stay until the runtime
  // ends: sockets made on them may outlive their threads.
  std::vector<std::unique_ptr<Loop>> loops;
  // The loops that take new work, read by any thread of the runtime.
  std::mutex activeLock;
  std::vector<Loop*> active;
  std::atomic<unsigned> nextActive{0};

  MprThread mainThread{true};
  std::thread::id mainId = std::this_thread::get_id();
  Mpr handle;

  // Main queue; guarded by gLock.
  std::deque<MprEvent> queue;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};

  // Worker pool; changed on the main thread only.
  std::mutex poolLock;
  int target = DefaultWorkerCount();
  bool started = false;
  // The threads are made when work first needs a loop, not by mprStart: a configuration read
  // in between (LimitWorkers) then sizes the pool from its first thread, and a runtime that
  // only reads configuration makes none. Written on the main thread before any worker exists.
  std::atomic<bool> spawned{false};
  bool workersStopped = false;
  std::condition_variable workersDone;
  int liveWorkers = 0;

  Impl() {
    loops.push_back(std::make_unique<Loop>());
    active.push_back(loops.front().get());
  }

  void SpawnWorker(Loop& loop) {
    loop.finished.store(false);
    loop.guard.emplace(loop.get_executor());
    {
      std::lock_guard guardLock(poolLock);
      ++liveWorkers;
    }
    auto body = [this, &loop] {
      MprThread self;
      tCurrentThread = &self;
      tLoop = &loop;
      for (;;) {
        try {
          loop.run();
          break;
        } catch (const std::exception& error) {
          mprError("Worker handler failed: %s", error.what());
        }
      }
      tLoop = nullptr;
      tCurrentThread = nullptr;
      loop.finished.store(true);
      std::lock_guard guardLock(poolLock);
      --liveWorkers;
      workersDone.notify_all();
    };
    try {
      loop.thread = std::thread(std::move(body));
    } catch (...) {
      loop.guard.reset();
      std::lock_guard guardLock(poolLock);
      --liveWorkers;
      throw;
    }
  }

  // A loop for a new worker: a retired one whose thread has ended, or a new one.
  // REQUIRES: runs on the main thread.
  Loop& IdleLoop() {
    for (auto& loop : loops) {
      if (loop->active || !loop->finished.load()) continue;
      if (loop->thread.joinable()) loop->thread.join();
      loop->restart();
      loop->active = true;
      return *loop;
    }
    loops.push_back(std::make_unique<Loop>());
    return *loops.back();
  }

  // REQUIRES: runs on the main thread.
  void PublishActive() {
    std::vector<Loop*> now;
    for (auto& loop : loops) {
      if (loop->active) now.push_back(loop.get());
    }
    std::lock_guard held(activeLock);
    active.swap(now);
  }

  // REQUIRES: runs on the main thread.
  void resize(int count) {
    target = std::max(1, count);
    if (!started || workersStopped) return;
    ApplySize();
    auto hooks = resizeHooks;
    for (Hook& hook : hooks) hook();
  }

  // Spawns and retires workers until `target` run.
  // REQUIRES: runs on the main thread, after mprStart.
  void ApplySize() {
    spawned.store(true);
    int running = 0;
    for (auto& loop : loops) {
      if (!loop->active) continue;
      if (running >= target) {
        // Retired: no new work, and the thread ends once what the loop has is done.
        loop->active = false;
        loop->guard.reset();
        continue;
      }
      if (!loop->thread.joinable()) SpawnWorker(*loop);
      ++running;
    }
    for (; running < target; ++running) SpawnWorker(IdleLoop());
    PublishActive();
  }

  // Makes the pool's threads on first use after mprStart. Off the main thread they exist
  // already: only the main thread runs before them. No resize hook runs: nothing can have been
  // aimed at a loop yet (pick comes here first), and the caller may hold a lock a hook takes.
  void EnsureWorkers() {
    if (spawned.load() || !started || workersStopped) return;
    try {
      ApplySize();
    } catch (const std::system_error& error) {
      mprError("Cannot start worker threads: %s", error.what());
    }
  }

  Loop& pick() {
    EnsureWorkers();
    std::lock_guard held(activeLock);
    const size_t count = active.size();
    const size_t start = nextActive.fetch_add(1, std::memory_order_relaxed) % count;
    auto loadOf = [](const Loop* loop) { return loop->load.load(std::memory_order_relaxed); };
    Loop* best = active[start];
    for (size_t i = 1; i < count; ++i) {
      Loop* other = active[(start + i) % count];
      if (loadOf(other) < loadOf(best)) best = other;
    }
    return *best;
  }

  // REQUIRES: runs on the main thread.
  void ReapWorkers() {
    for (auto& loop : loops) {
      if (!loop->active && loop->finished.load() && loop->thread.joinable()) loop->thread.join();
    }
  }

  // REQUIRES: runs on the main thread.
  void StopWorkers() {
    workersStopped = true;
    for (auto& loop : loops) loop->guard.reset();
    {
      std::unique_lock poolGuard(poolLock);
      workersDone.wait_for(poolGuard, kDrainTime, [this] { return liveWorkers == 0; });
    }
    for (auto& loop : loops) {
      loop->stop();
      if (loop->thread.joinable()) loop->thread.join();
    }
  }

  // REQUIRES: runs on the main thread, after StopWorkers.
  void ShutdownLoops() {
    for (auto& loop : loops) loop->shutdown();
  }

  int nextHookId = 1;
  std::vector<std::pair<HookId, Hook>> shutdownHooks;
  std::vector<std::pair<HookId, Hook>> safePointHooks;
  std::vector<Hook> resizeHooks;
  std::vector<Hook> pendingSafePoint;

  std::vector<std::pair<const void*, Hook>> owned;
  // mprOpenFile may be called from any thread of the runtime.
  std::mutex filesLock;
  std::vector<std::unique_ptr<MprFile>> files;

  // REQUIRES: runs on the main thread.
  void SafePoint() {
    while (!pendingSafePoint.empty()) {
      std::vector<Hook> due;
      due.swap(pendingSafePoint);
      for (Hook& hook : due) hook();
    }
    auto hooks = safePointHooks;
    for (auto& [id, hook] : hooks) hook();
    ReapWorkers();
  }

  // Runs one queued event if there is one. REQUIRES: gLock is held (released while it runs).
  bool RunOne(std::unique_lock<std::mutex>& held) {
    if (queue.empty()) return false;
    MprEvent event = queue.front();
    queue.pop_front();
    held.unlock();
    event.proc(event.data, &event);
    SafePoint();
    held.lock();
    return true;
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::~Runtime() = default;

Runtime* Runtime::get() {
  return gRuntime.load(std::memory_order_acquire);
}

boost::asio::io_context& Runtime::io() {
  impl_->EnsureWorkers();
  return *impl_->loops.front();
}

boost::asio::io_context& Runtime::NextLoop() {
  return impl_->pick();
}

std::vector<boost::asio::io_context*> Runtime::ActiveLoops() {
  std::lock_guard held(impl_->activeLock);
  return {impl_->active.begin(), impl_->active.end()};
}

boost::asio::io_context* Runtime::CurrentLoop() {
  return tLoop;
}

void Runtime::AddLoad(int delta) {
  if (tLoop != nullptr) tLoop->load.fetch_add(delta, std::memory_order_relaxed);
}

void Runtime::post(Hook fn) {
  boost::asio::post(impl_->pick(), std::move(fn));
}

int Runtime::WorkerCount() const {
  return impl_->target;
}

void Runtime::SetWorkerCount(int count) {
  impl_->resize(count);
}

void Runtime::AddResizeHook(Hook hook) {
  impl_->resizeHooks.push_back(std::move(hook));
}

Runtime::HookId Runtime::AddShutdownHook(Hook hook) {
  HookId id = impl_->nextHookId++;
  impl_->shutdownHooks.emplace_back(id, std::move(hook));
  return id;
}

void Runtime::RemoveShutdownHook(HookId id) {
  std::erase_if(impl_->shutdownHooks, [id](auto& entry) { return entry.first == id; });
}

void Runtime::AtSafePoint(Hook fn) {
  impl_->pendingSafePoint.push_back(std::move(fn));
}

Runtime::HookId Runtime::AddSafePointHook(Hook hook) {
  HookId id = impl_->nextHookId++;
  impl_->safePointHooks.emplace_back(id, std::move(hook));
  return id;
}

void Runtime::RemoveSafePointHook(HookId id) {
  std::erase_if(impl_->safePointHooks, [id](auto& entry) { return entry.first == id; });
}

void Runtime::adopt(const void* ptr, Hook destroy) {
  impl_->owned.emplace_back(ptr, std::move(destroy));
}

MprFile* Runtime::KeepFile(std::unique_ptr<MprFile> file) {
  std::lock_guard held(impl_->filesLock);
  impl_->files.push_back(std::move(file));
  return impl_->files.back().get();
}

void Runtime::WindDown() {
  std::unique_lock held(gLock);
  impl_->stopping.store(true);
  // Events accepted before the stop still run: their senders may be waiting for them.
  while (impl_->RunOne(held)) {
  }
  held.unlock();
  auto& hooks = impl_->shutdownHooks;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) it->second();
  hooks.clear();
  impl_->SafePoint();
  impl_->StopWorkers();
  auto& owned = impl_->owned;
  while (!owned.empty()) {
    auto destroy = std::move(owned.back().second);
    owned.pop_back();
    destroy();
  }
  impl_->SafePoint();
  impl_->safePointHooks.clear();
}

void Runtime::end() {
  Runtime* runtime = get();
  {
    std::lock_guard held(gLock);
    gRuntime.store(nullptr, std::memory_order_release);
  }
  tCurrentThread = nullptr;
  runtime->impl().ShutdownLoops();
  delete runtime;
}

bool Runtime::OnMainThread() const {
  return std::this_thread::get_id() == impl_->mainId;
}

bool Runtime::stopping() const {
  return impl_->stopping.load();
}

bool Runtime::LoopsRun() const {
  return impl_->started && !impl_->workersStopped;
}

namespace {

bool IsAdopted(const void* ptr) {
  Runtime* runtime = Runtime::get();
  if (!runtime) return false;
  auto& owned = runtime->impl().owned;
  return std::any_of(owned.begin(), owned.end(), [ptr](auto& entry) { return entry.first == ptr; });
}

}  // namespace

}  // namespace appweb

using appweb::Runtime;

Mpr* mprCreate(int, char**, int) {
  std::lock_guard held(appweb::gLock);
  if (appweb::gRuntime.load()) return nullptr;
  auto runtime = new Runtime(std::make_unique<Runtime::Impl>());
  appweb::tCurrentThread = &runtime->impl().mainThread;
  appweb::gRuntime.store(runtime, std::memory_order_release);
  return &runtime->impl().handle;
}

int mprStart(void) {
  Runtime* runtime = Runtime::get();
  if (!runtime || !runtime->OnMainThread()) return MPR_ERR_BAD_STATE;
  Runtime::Impl& impl = runtime->impl();
  if (impl.started) return MPR_ERR_BAD_STATE;
  impl.started = true;
  return 0;
}

int mprServiceEvents(MprTicks delay, int) {
  Runtime* runtime = Runtime::get();
  if (!runtime || !runtime->OnMainThread()) return MPR_ERR_BAD_STATE;
  Runtime::Impl& impl = runtime->impl();
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<MprTicks>(delay, 0));
  int count = 0;
  std::unique_lock held(appweb::gLock);
  while (!impl.stopping.load()) {
    if (impl.RunOne(held)) {
      ++count;
      if (delay > 0 && std::chrono::steady_clock::now() >= deadline) break;
      continue;
    }
    if (delay < 0) {
      impl.wake.wait(held);
    } else if (impl.wake.wait_until(held, deadline) == std::cv_status::timeout) {
      if (impl.RunOne(held)) ++count;
      break;
    }
  }
  return count;
}

bool mprIsStopping(void) {
  Runtime* runtime = Runtime::get();
  return !runtime || runtime->stopping();
}

void mprTerminate(int, int) {
  std::lock_guard held(appweb::gLock);
  Runtime* runtime = Runtime::get();
  if (!runtime) return;
  runtime->impl().stopping.store(true);
  runtime->impl().wake.notify_all();
}

int mprCreateEventOutside(MprDispatcher* dispatcher, MprEventProc proc, void* data) {
  if (dispatcher || !proc) return MPR_ERR_BAD_ARGS;
  std::lock_guard held(appweb::gLock);
  Runtime* runtime = Runtime::get();
  if (!runtime || runtime->stopping()) return MPR_ERR_NOT_READY;
  runtime->impl().queue.push_back(MprEvent{proc, data});
  runtime->impl().wake.notify_one();
  return 0;
}

MprThread* mprGetCurrentThread(void) {
  return Runtime::get() ? appweb::tCurrentThread : nullptr;
}

void mprResetYield(void) {
  appweb::tYieldFlags = 0;
}

void mprYield(int flags) {
  appweb::tYieldFlags |= flags;
}

void mprAddRoot(cvoid* ptr) {
  if (!ptr) return;
  if (!appweb::IsAdopted(ptr)) mprError("mprAddRoot: the block is not owned by the runtime");
}
