#include "appweb/tls/internal/ContextFamily.h"

namespace appweb::tls {
namespace {

void FreeFamily(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ContextFamily*>(ptr);
}

int FamilyIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeFamily);
  return index;
}

// The library contexts no running thread holds. Freed with the library (at exit, or when a
// host program unloads it), when no thread that handshook runs any more and every context
// made in them is gone with the configuration that made it.
class LibraryPool {
 public:
  LibraryPool() = default;
  ~LibraryPool() {
    for (OSSL_LIB_CTX* library : idle_) OSSL_LIB_CTX_free(library);
  }
  LibraryPool(const LibraryPool&) = delete;
  LibraryPool& operator=(const LibraryPool&) = delete;

  OSSL_LIB_CTX* Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_.empty()) return OSSL_LIB_CTX_new();
    OSSL_LIB_CTX* library = idle_.back();
    idle_.pop_back();
    return library;
  }
  void Give(OSSL_LIB_CTX* library) {
    std::lock_guard<std::mutex> guard(lock_);
    idle_.push_back(library);
  }

 private:
  std::mutex lock_;
  std::vector<OSSL_LIB_CTX*> idle_;
};

LibraryPool& Pool() {
  static LibraryPool pool;
  return pool;
}

// A thread's hold on its library context, given back when the thread ends.
struct ThreadHold {
  OSSL_LIB_CTX* library = Pool().Take();
  ~ThreadHold() {
    if (library != nullptr) Pool().Give(library);
  }
};

}  // namespace

OSSL_LIB_CTX* ThreadLibrary() {
  thread_local const ThreadHold hold;
  return hold.library;
}

bool AttachFamily(SSL_CTX* ctx, std::unique_ptr<ContextFamily> family) {
  if (FamilyIndex() < 0 || SSL_CTX_set_ex_data(ctx, FamilyIndex(), family.get()) != 1) {
    return false;
  }
  family.release();  // freed with the context, through FreeFamily
  return true;
}

ContextFamily* FamilyOf(SSL_CTX* ctx) {
  return static_cast<ContextFamily*>(SSL_CTX_get_ex_data(ctx, FamilyIndex()));
}

SSL_CTX* ContextForThisThread(SSL_CTX* context) {
  ContextFamily* family = context != nullptr ? FamilyOf(context) : nullptr;
  OSSL_LIB_CTX* library = ThreadLibrary();
  if (family == nullptr || family->makeReplica == nullptr || library == nullptr) return context;
  std::lock_guard<std::mutex> guard(family->lock);
  for (const ContextFamily::Replica& replica : family->replicas) {
    if (replica.library == library) return replica.context ? replica.context.get() : context;
  }
  SSL_CTX* made = family->makeReplica(context, *family, library);
  family->replicas.push_back({library, std::unique_ptr<SSL_CTX, ContextFamily::ContextFree>(made)});
  return made != nullptr ? made : context;
}

}  // namespace appweb::tls
