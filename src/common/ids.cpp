/*
 * Draws random bytes from the kernel for UUID text and hashes through OpenSSL EVP. The one-shot
 * and incremental digests share one cached SHA-256 method object, and their hex forms both come
 * from to_hex(). A Sha256 owns its context until it is destroyed or moved from; a null context or
 * a set done_ makes update() and the digest calls throw ValueError.
 */
#include "common/ids.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <new>
#include <utility>

#include "common/errors.h"
#include "common/pystr.h"

namespace quarrin::ids {
namespace {

// The SHA-256 implementation, fetched once for the process: an implicit fetch
// at every EVP_DigestInit_ex costs a provider look-up.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // The static keeps the fetched reference for the life of the process, so it is not freed; a
    // failed fetch falls back to EVP_sha256().
    return fetched ? static_cast<const EVP_MD*>(fetched) : EVP_sha256();
  }();
  return md;
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// SHA-256 of bytes in memory fails only when OpenSSL cannot allocate:
// MemoryError, as the host's hashlib gives.
[[noreturn]] void openssl_out_of_memory() { throw std::bad_alloc(); }

}  // namespace

void random_bytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // A call may be interrupted or return fewer bytes than asked, so the loop retries on EINTR and
    // otherwise advances past what arrived.
    ssize_t got = ::getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "");
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
}

std::string uuid4() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  // Keeps the low nibble and forces the high one: 0xAB becomes 0x4B. The variant line keeps six
  // bits: 0xFF becomes 0xBF, so its first hex digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

void prepare_hashing() {
  OPENSSL_init_crypto(0, nullptr);
  (void)sha256_md();
}

std::string to_hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, sha256_md(), nullptr) != 1) {
    openssl_out_of_memory();
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(as_ctx(ctx_), sha256_md(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context must be freed here.
    EVP_MD_CTX_free(as_ctx(ctx_));
    openssl_out_of_memory();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)), done_(other.done_) {
  other.done_ = true;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

void Sha256::update(std::string_view data) { update(data.data(), data.size()); }

void Sha256::update(const void* data, size_t size) {
  if (done_ || !ctx_) throw ValueError("Sha256: update after the digest was taken");
  if (EVP_DigestUpdate(as_ctx(ctx_), data, size) != 1) openssl_out_of_memory();
}

std::string Sha256::digest() {
  if (done_ || !ctx_) throw ValueError("Sha256: the digest was already taken");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), md, &len) != 1) openssl_out_of_memory();
  // Set only once finalising has succeeded; a finalised context takes no more data without a new
  // init.
  done_ = true;
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256::hex_digest() { return to_hex(digest()); }

std::string Sha256::hex_digest_with(std::string_view tail) const {
  if (done_ || !ctx_) throw ValueError("Sha256: the digest was already taken");
  // Finalising ends a context, so a duplicate is finalised instead: the copy overwrites its fresh
  // state, and ctx_ stays open for more updates.
  Sha256 copy;
  if (EVP_MD_CTX_copy_ex(as_ctx(copy.ctx_), as_ctx(ctx_)) != 1) openssl_out_of_memory();
  copy.update(tail);
  return copy.hex_digest();
}


std::string hash_id(std::string_view text) {
  return sha256_hex(pystr::collapse_whitespace(text));
}

}  // namespace quarrin::ids
