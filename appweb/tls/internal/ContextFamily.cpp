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

}  // namespace

const LibraryContext& ThreadLibrary() {
  thread_local const LibraryContext library(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
  return library;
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
  const LibraryContext& library = ThreadLibrary();
  if (family == nullptr || family->makeReplica == nullptr || !library) return context;
  std::lock_guard<std::mutex> guard(family->lock);
  for (const ContextFamily::Replica& replica : family->replicas) {
    if (replica.library == library) return replica.context ? replica.context.get() : context;
  }
  SSL_CTX* made = family->makeReplica(context, *family, library.get());
  family->replicas.push_back({library, std::unique_ptr<SSL_CTX, ContextFamily::ContextFree>(made)});
  return made != nullptr ? made : context;
}

}  // namespace appweb::tls
