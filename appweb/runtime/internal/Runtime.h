#pragma once
// The runtime object behind mpr*: the main event queue, the worker pool (one event loop per
// worker thread: an io_context run by that thread alone), shutdown hooks and safe points.
//
// Lifetime: Runtime::get() is non-null from mprCreate until mprDestroy frees the runtime. Code
// running on the main thread or a worker may use it without further checks; other threads
// must go through mprCreateEventOutside.
//
// mprDestroy, in this order: marks the runtime stopping (no event is queued any more); runs the
// shutdown hooks on the main thread, newest first (engine parts close listeners and
// connections there); stops the loops and joins the workers; destroys the roots (the Appweb
// instance and everything it owns: asio objects still held there are destroyed while the loops
// exist but no longer run); puts the log back on standard error; clears Runtime::get(); shuts
// every loop down, which destroys every handler still pending and so releases what those
// handlers shared (their destructors see Runtime::get() == null), before any loop is freed,
// since such a handler may hold an object of another loop; frees the loops, the runtime and
// the files it kept.
//
// A loop that SetWorkerCount retires takes no new work (NextLoop(), post() and the accepting
// skip it) but keeps running what it has: its thread ends when its last connection and timer
// are done. Loop 0 never retires, so objects that live as long as the runtime belong there.

#include <boost/asio/io_context.hpp>
#include <functional>
#include <vector>

#include "appweb/mpr.h"

namespace appweb {

class Runtime {
 public:
  using Hook = std::function<void()>;
  using HookId = int;

  // The runtime of the process, or null.
  static Runtime* get();

  // Loop 0, which runs as long as the runtime does.
  boost::asio::io_context& io();
  // An active loop for new work: the one with the least load (see AddLoad), round robin among
  // equals. Any thread of the runtime.
  boost::asio::io_context& NextLoop();
  // The active loops, each of which accepts new connections for itself. Any thread of the
  // runtime.
  std::vector<boost::asio::io_context*> ActiveLoops();
  // Adds delta to the load of the calling thread's loop (nothing off the loops): work that
  // stays on the loop, such as its open connections.
  static void AddLoad(int delta);
  // The loop the calling thread runs, or null off the worker threads.
  static boost::asio::io_context* CurrentLoop();
  // Runs fn on a worker thread (on the next active loop).
  void post(Hook fn);
  // Number of worker threads the pool runs or will run (default: the CPUs the process may run
  // on, at least 2). mprStart makes no thread: the first use of a loop after it (io, NextLoop,
  // post) or SetWorkerCount makes them, so a pool sized by the configuration starts at its size.
  int WorkerCount() const;
  // Grows or shrinks the pool; takes effect at once when the pool runs or mprStart was called,
  // else at the first use of a loop after mprStart.
  // REQUIRES: runs on the main thread.
  void SetWorkerCount(int count);
  // Runs hook on the main thread whenever the active loops change (mprStart, SetWorkerCount),
  // so that work aimed at particular loops can be aimed anew. Kept until the runtime ends.
  // REQUIRES: runs on the main thread.
  void AddResizeHook(Hook hook);

  // Called by mprDestroy before the workers stop (see the banner). Returns an id for removal.
  // REQUIRES: runs on the main thread (both).
  HookId AddShutdownHook(Hook hook);
  void RemoveShutdownHook(HookId id);

  // Runs fn once on the main thread after the current main-queue event (or inside mprDestroy
  // before the roots are destroyed): the point where nothing of the configuration is in use by
  // the main thread, used to free objects the host has let go.
  // REQUIRES: runs on the main thread.
  void AtSafePoint(Hook fn);
  // Runs hook at every safe point until removed.
  // REQUIRES: runs on the main thread (both).
  HookId AddSafePointHook(Hook hook);
  void RemoveSafePointHook(HookId id);

  // Makes the runtime the owner of ptr: destroy() runs in mprDestroy, after the shutdown hooks
  // and the workers have stopped, newest first. mprAddRoot accepts only adopted pointers.
  // REQUIRES: runs on the main thread.
  void adopt(const void* ptr, Hook destroy);
  // Keeps file open until the runtime is destroyed; returns it. Any thread of the runtime.
  MprFile* KeepFile(std::unique_ptr<MprFile> file);

  // The runtime's part of mprDestroy (see the banner), up to the destruction of the roots.
  // REQUIRES: runs on the main thread, outside mprServiceEvents.
  void WindDown();
  // The last step of mprDestroy: clears Runtime::get() and frees the runtime, its io_context
  // and its files.
  // REQUIRES: runs on the main thread, after WindDown.
  static void end();

  // True on the runtime's main thread.
  bool OnMainThread() const;
  bool stopping() const;
  // True from mprStart until mprDestroy stops the workers: handlers posted to a loop run.
  // REQUIRES: runs on the main thread.
  bool LoopsRun() const;

  class Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  ~Runtime();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace appweb
