#pragma once
// The portable runtime of the engine: the one runtime of the process (its main event queue and
// its pool of worker threads), logging, time, lists, strings and paths.
//
// Threads: mprCreate makes the calling thread the runtime's main thread; main-queue events run
// there one at a time inside mprServiceEvents. Workers run network I/O and never main-queue
// events. mprCreateEventOutside, mprTerminate, mprIsStopping, the log functions, time, lists and
// strings may be called from any thread; everything else belongs to the main thread.
//
// Memory: there is no collector. Strings returned by sclone, sjoin and mprGetPathDir belong to
// the caller and are released with mprFree. Objects of the object model belong to their parents
// and are released with them.

#include <cstddef>
#include <cstdint>
#include <memory>

typedef const char cchar;
typedef const void cvoid;
typedef std::ptrdiff_t ssize;
typedef int64_t int64;
// Milliseconds of a monotonic clock.
typedef int64_t MprTicks;

namespace appweb {
class Runtime;
struct ListState;
struct FileState;
}  // namespace appweb

// Error codes: every failure of the engine's API is one of these negative values.
enum {
  MPR_ERR_OK = 0,
  MPR_ERR = -1,
  MPR_ERR_ABORTED = -2,
  MPR_ERR_ALREADY_EXISTS = -3,
  MPR_ERR_BAD_ARGS = -4,
  MPR_ERR_BAD_FORMAT = -5,
  MPR_ERR_BAD_HANDLE = -6,
  MPR_ERR_BAD_STATE = -7,
  MPR_ERR_BAD_SYNTAX = -8,
  MPR_ERR_BAD_TYPE = -9,
  MPR_ERR_BAD_VALUE = -10,
  MPR_ERR_BUSY = -11,
  MPR_ERR_CANT_ACCESS = -12,
  MPR_ERR_CANT_ALLOCATE = -13,
  MPR_ERR_CANT_COMPLETE = -14,
  MPR_ERR_CANT_CONNECT = -15,
  MPR_ERR_CANT_CREATE = -16,
  MPR_ERR_CANT_DELETE = -17,
  MPR_ERR_CANT_FIND = -18,
  MPR_ERR_CANT_INITIALIZE = -19,
  MPR_ERR_CANT_LOAD = -20,
  MPR_ERR_CANT_OPEN = -21,
  MPR_ERR_CANT_READ = -22,
  MPR_ERR_CANT_WRITE = -23,
  MPR_ERR_DELETED = -24,
  MPR_ERR_MEMORY = -25,
  MPR_ERR_NETWORK = -26,
  MPR_ERR_NOT_INITIALIZED = -27,
  MPR_ERR_NOT_READY = -28,
  MPR_ERR_READ_ONLY = -29,
  MPR_ERR_TIMEOUT = -30,
  MPR_ERR_TOO_MANY = -31,
  MPR_ERR_WONT_FIT = -32,
  MPR_ERR_WOULD_BLOCK = -33,
  MPR_ERR_CANT_STOP = -34,
};

// mprCreate flag: the caller services the main event queue itself (mprServiceEvents).
#define MPR_USER_EVENTS_THREAD 0x10
// mprYield flag: the yield stays in force until mprResetYield.
#define MPR_YIELD_STICKY 0x2
// mprTerminate how: stop without waiting for requests to finish.
#define MPR_EXIT_NORMAL 0x1

// The runtime, one per process at most. Opaque.
struct Mpr;
// A thread of the runtime (its main thread or a worker). Opaque; compared by identity.
struct MprThread;
// An event queue. Only the main queue exists; it is named by a null dispatcher.
struct MprDispatcher;
// An event being run; passed to its procedure.
struct MprEvent;
typedef void (*MprEventProc)(void* data, MprEvent* event);

// A file opened by mprOpenFile. The runtime owns it until it is destroyed, so a pointer to it
// (for example a log file switched off and kept for later) stays valid for the runtime's life.
// A log file that another file replaced has its descriptor closed; making it the log file
// again reopens its path.
struct MprFile {
  char* path;
  std::unique_ptr<appweb::FileState> state;

  MprFile();
  ~MprFile();
  MprFile(const MprFile&) = delete;
  MprFile& operator=(const MprFile&) = delete;
};

// An ordered list of untyped items with its own recursive lock. The list never owns its items.
// Every list function takes the lock itself; hold it with lock(list)/unlock(list) to make a
// sequence of calls atomic.
struct MprList {
  std::unique_ptr<appweb::ListState> state;

  MprList();
  ~MprList();
  MprList(const MprList&) = delete;
  MprList& operator=(const MprList&) = delete;
};

// Runtime life ----------------------------------------------------------------------------------

// Makes the runtime; null when one exists already or it cannot be made. The main queue is
// always serviced by the caller through mprServiceEvents (as with MPR_USER_EVENTS_THREAD).
Mpr* mprCreate(int argc, char** argv, int flags);
// Starts the worker pool; negative when no runtime exists or it was started already. The
// threads themselves come with the first work for them (an endpoint that listens), so a
// configuration read before that sizes the pool from its first thread (LimitWorkers).
int mprStart(void);
// Runs main-queue events on the calling thread until delay ms have passed (-1: until the
// runtime stops). Returns the number of events run.
// REQUIRES: runs on the runtime's main thread.
int mprServiceEvents(MprTicks delay, int flags);
// True once mprTerminate was called (or no runtime exists).
bool mprIsStopping(void);
// Asks the runtime to stop and wakes mprServiceEvents. Any thread.
void mprTerminate(int how, int status);
// Stops the workers, closes every endpoint and connection, destroys every root (the Appweb
// instance included) and frees the runtime. mprCreate may be called again afterwards.
// REQUIRES: runs on the runtime's main thread, outside mprServiceEvents.
void mprDestroy(int how);
// Queues proc(data, event) on the main queue (dispatcher must be null). Thread-safe. Returns 0,
// or MPR_ERR_NOT_READY when there is no runtime or it is stopping: then proc never runs. An
// event that was queued always runs exactly once, at the latest inside mprDestroy.
int mprCreateEventOutside(MprDispatcher* dispatcher, MprEventProc proc, void* data);
// The calling thread when it is the main thread or a worker of the runtime; null otherwise.
MprThread* mprGetCurrentThread(void);
// The yield flag of the calling thread; kept for the API only (there is no collector).
void mprResetYield(void);
void mprYield(int flags);
// Keeps ptr until the runtime is destroyed and destroys it then. ptr must be an object the
// engine knows how to destroy: an MaAppweb from maCreateAppweb.
void mprAddRoot(cvoid* ptr);

// Logging ---------------------------------------------------------------------------------------

// One line "<ISO 8601 local time> <level> <message>" when level <= the runtime's log level.
void mprLog(int level, cchar* fmt, ...) __attribute__((format(printf, 2, 3)));
// Always written, with level "warn" / "error".
void mprWarn(cchar* fmt, ...) __attribute__((format(printf, 1, 2)));
void mprError(cchar* fmt, ...) __attribute__((format(printf, 1, 2)));
// The current log file; null while logging is off. Initially the standard error file.
MprFile* mprGetLogFile(void);
// Makes file the log file; null switches logging off.
void mprSetLogFile(MprFile* file);
// Opens path with open(2) flags omode and permissions perms; null on failure or without a
// runtime. The runtime keeps the file open until it is destroyed, or, for a log file, until
// another file becomes the log file.
MprFile* mprOpenFile(cchar* path, int omode, int perms);
// Reopens every log file by its path, the error log and the access logs, creating the files
// that are missing: what a host does after logrotate moved them. Lines queued before the call
// go to the old files. 0, or MPR_ERR_CANT_OPEN when one could not be reopened (each failure is
// logged and that file keeps its old descriptor). Any thread.
int mprReopenLogs(void);

// Time ------------------------------------------------------------------------------------------

MprTicks mprGetTicks(void);
// timeout minus the time elapsed since mark; negative once the timeout has passed.
MprTicks mprGetRemainingTicks(MprTicks mark, MprTicks timeout);
void mprSleep(MprTicks ms);

// Lists -----------------------------------------------------------------------------------------

MprList* mprCreateList(void);
// Frees the list (not its items).
void mprDestroyList(MprList* list);
// Appends item; returns its index.
int mprAddItem(MprList* list, cvoid* item);
void* mprGetItem(MprList* list, int index);
int mprGetListLength(MprList* list);
// Index of item, or MPR_ERR_CANT_FIND.
int mprLookupItem(MprList* list, cvoid* item);
void* mprGetFirstItem(MprList* list);
// The item at *next, advancing *next; null at the end.
void* mprGetNextItem(MprList* list, int* next);
// Removes the first occurrence of item: its index, or MPR_ERR_CANT_FIND.
int mprRemoveItem(MprList* list, cvoid* item);
void lock(MprList* list);
void unlock(MprList* list);

// Strings and paths -----------------------------------------------------------------------------

// Copy of str ("" for null).
char* sclone(cchar* str);
// Concatenation of the texts up to the terminating null argument.
char* sjoin(cchar* first, ...) __attribute__((sentinel));
// Length; 0 for null.
ssize slen(cchar* str);
// Equality; two nulls are equal, null and a text are not.
bool smatch(cchar* a, cchar* b);
// Copies at most len characters of src into dest and terminates it. Returns the count, or
// MPR_ERR_WONT_FIT with dest emptied when the text and terminator need more than destMax.
ssize sncopy(char* dest, ssize destMax, cchar* src, ssize len);
// The directory part of path ("." when it has none, "/" for the root).
char* mprGetPathDir(cchar* path);
// Releases a string (or null) made by the functions above.
void mprFree(void* ptr);
