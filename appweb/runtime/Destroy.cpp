// mprDestroy: the runtime winds down first, then the log leaves the files the runtime is about
// to close.

#include "appweb/mpr.h"
#include "appweb/runtime/internal/AccessLog.h"
#include "appweb/runtime/internal/Log.h"
#include "appweb/runtime/internal/Runtime.h"

void mprDestroy(int) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  if (!runtime || !runtime->OnMainThread()) return;
  runtime->WindDown();
  appweb::ResetLog();
  appweb::ReleaseAccessLogs();
  appweb::Runtime::end();
}
