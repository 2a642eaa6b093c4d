#include "appweb/tls/internal/SessionTickets.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "appweb/tls/internal/OpenSslError.h"

namespace appweb::tls {
namespace {

void Wipe(std::optional<TicketKey>& key) {
  if (key) OPENSSL_cleanse(&*key, sizeof *key);
  key.reset();
}

// Overwrites `to` with `from`, wiping what `to` held when `from` is empty.
void CopyKey(std::optional<TicketKey>& to, const std::optional<TicketKey>& from) {
  if (from) {
    to = from;
  } else {
    Wipe(to);
  }
}

std::atomic<uint64_t> gNextRingId{1};

// The views of the rings this thread used lately, by ring id; a ring used after others took
// its slot is found again in the ring's own list.
struct ViewSlot {
  uint64_t ring = 0;
  void* view = nullptr;
};
constexpr size_t kViewSlots = 4;
thread_local std::array<ViewSlot, kViewSlots> tViewSlots;
thread_local size_t tNextViewSlot = 0;

// What the ticket callback needs, hung on the context as extra data.
struct TicketSealer {
  TicketSealer(std::shared_ptr<TicketKeyRing> keys, OSSL_LIB_CTX* library)
      : ring(std::move(keys)),
        cipher(EVP_CIPHER_fetch(library, "AES-256-CBC", nullptr), &EVP_CIPHER_free) {}
  std::shared_ptr<TicketKeyRing> ring;
  // Fetched once, from the context's own library context: an implicit fetch per ticket would
  // search the provider store every time.
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher;
};

void FreeSealer(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<TicketSealer*>(ptr);
}

int SealerIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeSealer);
  return index;
}

// Keys the ticket's cipher (AES-256-CBC) and MAC (HMAC-SHA256) for sealing or opening.
bool Prepare(TicketSealer& sealer, TicketKey& key, unsigned char* iv, EVP_CIPHER_CTX* cipher,
             EVP_MAC_CTX* mac, int seal) {
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key.macKey.data(), key.macKey.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  const bool cipherReady =
      EVP_CipherInit_ex(cipher, sealer.cipher.get(), nullptr, key.cipherKey.data(), iv, seal) == 1;
  return cipherReady && EVP_MAC_CTX_set_params(mac, params) == 1;
}

int Seal(TicketSealer& sealer, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
         EVP_MAC_CTX* mac) {
  TicketKey key;
  // Without a key or an IV the session simply gets no ticket; the handshake goes on.
  if (!sealer.ring->SealingKey(TicketKeyRing::Clock::now(), key)) return 0;
  int rc = 0;
  if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(sealer.cipher.get())) == 1) {
    std::memcpy(name, key.name.data(), key.name.size());
    rc = Prepare(sealer, key, iv, cipher, mac, 1) ? 1 : -1;
  }
  OPENSSL_cleanse(&key, sizeof key);
  return rc;
}

int Open(TicketSealer& sealer, SSL* ssl, unsigned char* name, unsigned char* iv,
         EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac) {
  TicketKey key;
  auto match = sealer.ring->OpeningKey(std::span<const unsigned char, 16>(name, 16),
                                       TicketKeyRing::Clock::now(), key);
  // An unknown key (another server's, or rotated out) means a full handshake, not a failure.
  // 2 sends a fresh ticket: for a ticket sealed by the previous key, and always in TLS 1.3,
  // whose clients use each ticket once; without one, every other connection of a client that
  // reconnects would be a full handshake.
  int rc = 0;
  if (match != TicketKeyRing::Match::kNone) {
    const bool renew =
        match == TicketKeyRing::Match::kPrevious || SSL_version(ssl) >= TLS1_3_VERSION;
    rc = !Prepare(sealer, key, iv, cipher, mac, 0) ? -1 : renew ? 2 : 1;
  }
  OPENSSL_cleanse(&key, sizeof key);
  return rc;
}

int TicketCallback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                   EVP_MAC_CTX* mac, int seal) {
  SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  auto* sealer = static_cast<TicketSealer*>(SSL_CTX_get_ex_data(ctx, SealerIndex()));
  if (sealer == nullptr) return -1;
  return seal ? Seal(*sealer, name, iv, cipher, mac) : Open(*sealer, ssl, name, iv, cipher, mac);
}

}  // namespace

TicketKeyRing::TicketKeyRing(Clock::duration interval)
    : interval_(interval), id_(gNextRingId.fetch_add(1, std::memory_order_relaxed)) {}

TicketKeyRing::~TicketKeyRing() {
  Wipe(current_);
  Wipe(previous_);
  for (auto& [thread, view] : views_) {
    Wipe(view->current);
    Wipe(view->previous);
  }
}

TicketKeyRing::View& TicketKeyRing::ViewOfThisThread() {
  for (const ViewSlot& slot : tViewSlots) {
    if (slot.ring == id_) return *static_cast<View*>(slot.view);
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::unique_ptr<View>& view = views_[std::this_thread::get_id()];
  if (!view) view = std::make_unique<View>();
  tViewSlots[tNextViewSlot++ % kViewSlots] = {id_, view.get()};
  return *view;
}

bool TicketKeyRing::Fresh(const View& view, Clock::time_point now) const {
  return view.current && view.generation == generation_.load(std::memory_order_acquire) &&
         now - view.currentSince < interval_;
}

void TicketKeyRing::Refresh(View& view) {
  CopyKey(view.current, current_);
  CopyKey(view.previous, previous_);
  view.currentSince = currentSince_;
  view.generation = generation_.load(std::memory_order_relaxed);
}

bool TicketKeyRing::RotateIfDue(Clock::time_point now) {
  if (current_ && now - currentSince_ < interval_) return true;
  TicketKey fresh;
  if (RAND_bytes(fresh.name.data(), fresh.name.size()) != 1 ||
      RAND_bytes(fresh.cipherKey.data(), fresh.cipherKey.size()) != 1 ||
      RAND_bytes(fresh.macKey.data(), fresh.macKey.size()) != 1) {
    OPENSSL_cleanse(&fresh, sizeof fresh);
    return current_.has_value();
  }
  Wipe(previous_);
  if (current_ && now - currentSince_ < 2 * interval_) previous_ = current_;
  Wipe(current_);
  current_ = fresh;
  currentSince_ = now;
  generation_.fetch_add(1, std::memory_order_release);
  OPENSSL_cleanse(&fresh, sizeof fresh);
  return true;
}

bool TicketKeyRing::SealingKey(Clock::time_point now, TicketKey& key) {
  View& view = ViewOfThisThread();
  if (!Fresh(view, now)) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!RotateIfDue(now)) return false;
    Refresh(view);
  }
  key = *view.current;
  return true;
}

TicketKeyRing::Match TicketKeyRing::OpeningKey(std::span<const unsigned char, 16> name,
                                               Clock::time_point now, TicketKey& key) {
  auto find = [&](const View& view) {
    auto named = [&](const std::optional<TicketKey>& candidate) {
      return candidate && std::equal(name.begin(), name.end(), candidate->name.begin());
    };
    if (named(view.current)) {
      key = *view.current;
      return Match::kCurrent;
    }
    if (named(view.previous)) {
      key = *view.previous;
      return Match::kPrevious;
    }
    return Match::kNone;
  };
  View& view = ViewOfThisThread();
  if (Fresh(view, now)) {
    // A name the view does not know may come from a rotation another thread made a moment ago.
    const Match match = find(view);
    if (match != Match::kNone) return match;
  }
  std::lock_guard<std::mutex> guard(lock_);
  RotateIfDue(now);
  Refresh(view);
  return find(view);
}

bool InstallSessionTickets(SSL_CTX* ctx, const MprSsl&, std::string& error) {
  return InstallSessionTickets(ctx, std::make_shared<TicketKeyRing>(kSessionLifetime), nullptr,
                               error);
}

bool InstallSessionTickets(SSL_CTX* ctx, std::shared_ptr<TicketKeyRing> ring, OSSL_LIB_CTX* library,
                           std::string& error) {
  auto sealer = std::make_unique<TicketSealer>(std::move(ring), library);
  if (!sealer->cipher || SealerIndex() < 0 ||
      SSL_CTX_set_ex_data(ctx, SealerIndex(), sealer.get()) != 1) {
    error = "session tickets: " + OpenSslReason();
    return false;
  }
  sealer.release();  // the context owns it now and frees it through FreeSealer
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  // One TLS 1.3 ticket per handshake rather than OpenSSL's two: every resumed connection gets a
  // fresh one, so a returning client always has one to use, while each more costs a copy of the
  // session, a key derivation, a seal and a record.
  SSL_CTX_set_num_tickets(ctx, 1);
  SSL_CTX_set_timeout(ctx, kSessionLifetime.count());
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, TicketCallback);
  return true;
}

}  // namespace appweb::tls
