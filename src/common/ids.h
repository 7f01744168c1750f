// Identifiers and digests: random UUID4 text, SHA-256 through OpenSSL EVP,
// and the content id of a text (SHA-256 of its whitespace-collapsed form).
//
// Thread safety: every function is safe to call from any thread; one Sha256
// object must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrin::ids {

// Fills `out` with `size` bytes from the OS random source (getrandom, the
// source of os.urandom). Throws OSError when the source fails.
void random_bytes(void* out, size_t size);

// str(uuid.uuid4()): 36 lowercase characters 8-4-4-4-12, version 4 and the
// RFC 4122 variant, 122 random bits from random_bytes(). Throws OSError.
std::string uuid4();

// hashlib.sha256(data).hexdigest(): 64 lowercase hex characters.
std::string sha256_hex(std::string_view data);

// Sets up OpenSSL and fetches the SHA-256 implementation. OpenSSL makes its
// library context lazily and, when an allocation fails part way through,
// can keep a half-made one that a later call crashes on; called while
// memory is there (a module's import), no later call makes it.
void prepare_hashing();

// Lowercase hex of arbitrary bytes.
std::string to_hex(std::string_view bytes);

// Incremental SHA-256: update() any number of times, then digest() or
// hex_digest() once; after that the object is spent (update throws
// ValueError). Movable, not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  void update(std::string_view data);
  void update(const void* data, size_t size);
  std::string digest();      // 32 raw bytes
  std::string hex_digest();  // 64 lowercase hex characters

  // hex_digest() of everything fed so far followed by `tail`, leaving this
  // object as it was: a text that keeps growing gets the id of each of its
  // versions without hashing its beginning again.
  std::string hex_digest_with(std::string_view tail) const;

 private:
  void* ctx_;  // EVP_MD_CTX*, kept opaque so this header needs no OpenSSL
  bool done_ = false;
};

// hashlib.sha256(" ".join(text.split()).encode()).hexdigest(): the id of a
// text that ignores how its words are spaced. `text` must be valid UTF-8.
std::string hash_id(std::string_view text);

}  // namespace quarrin::ids
