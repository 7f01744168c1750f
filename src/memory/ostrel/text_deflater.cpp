#include "memory/ostrel/text_deflater.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "common/errors.h"
#include "common/thread_data.h"

namespace quarrin::history {

namespace {

// zlib's allocations for one stream and its copies. finish_with() copies the
// whole compressor state (some 270 KB at the default level) on every call;
// handing the copy the blocks the previous copy freed saves faulting in
// fresh pages each time.
//
// zlib calls alloc and release from its C frames, where no exception may
// pass: neither allocates through C++ (the free blocks sit in a fixed
// array), and a failed malloc answers Z_NULL, which zlib reports as
// Z_MEM_ERROR to the C++ code that called it.
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (size_t i = 0; i < count_; ++i) std::free(free_[i]);
  }

  static voidpf alloc(voidpf opaque, uInt items, uInt size) noexcept {
    auto* cache = static_cast<BlockCache*>(opaque);
    const size_t bytes = static_cast<size_t>(items) * size;
    for (size_t i = 0; i < cache->count_; ++i) {
      if (size_of(cache->free_[i]) == bytes) {
        void* block = cache->free_[i];
        cache->free_[i] = cache->free_[--cache->count_];
        return static_cast<char*>(block) + kHeader;
      }
    }
    void* block = std::malloc(bytes + kHeader);
    if (block == nullptr) return Z_NULL;
    *static_cast<size_t*>(block) = bytes;
    return static_cast<char*>(block) + kHeader;
  }

  static void release(voidpf opaque, voidpf address) noexcept {
    auto* cache = static_cast<BlockCache*>(opaque);
    void* block = static_cast<char*>(address) - kHeader;
    if (cache->count_ < kMaxFree) {
      cache->free_[cache->count_++] = block;
    } else {
      std::free(block);
    }
  }

 private:
  static constexpr size_t kHeader = 16;  // keeps the block 16-byte aligned
  static constexpr size_t kMaxFree = 8;  // a stream makes five allocations
  static size_t size_of(void* block) noexcept { return *static_cast<size_t*>(block); }

  std::array<void*, kMaxFree> free_{};
  size_t count_ = 0;
};

}  // namespace

struct TextDeflater::Stream {
  BlockCache cache;  // outlives `z`: members are destroyed in reverse order
  z_stream z{};
  std::string out;  // compressed bytes the stream has produced so far
  bool live = false;
  Stream() {
    z.zalloc = &BlockCache::alloc;
    z.zfree = &BlockCache::release;
    z.opaque = &cache;
  }
  ~Stream() {
    if (live) deflateEnd(&z);
  }
};

namespace {

// Runs deflate over `input` with `flush`, appending output to `out`, until
// the input is consumed (and with Z_FINISH, until the stream ends).
void run(z_stream& z, std::string& out, std::string_view input, int flush) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  unsigned char buffer[16384];
  while (true) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) throw ValueError("zlib deflate failed");
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return;
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      return;
    }
  }
}

}  // namespace

TextDeflater::TextDeflater() : stream_(std::make_unique<Stream>()) {
  int rc = deflateInit(&stream_->z, Z_DEFAULT_COMPRESSION);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw ValueError("zlib deflateInit failed");
  stream_->live = true;
}

TextDeflater::~TextDeflater() = default;
TextDeflater::TextDeflater(TextDeflater&& other) noexcept = default;
TextDeflater& TextDeflater::operator=(TextDeflater&& other) noexcept = default;

void TextDeflater::append(std::string_view text) {
  // zlib counts input in uInt; feed very large texts in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    run(stream_->z, stream_->out, text.substr(at, kPiece), Z_NO_FLUSH);
  }
  text_size_ += text.size();
}

std::string_view TextDeflater::produced() const { return stream_->out; }

std::string TextDeflater::finish_tail(std::string_view tail) const {
  // The copy allocates from, and frees back to, this stream's cache.
  Stream copy;
  int rc = deflateCopy(&copy.z, &stream_->z);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw ValueError("zlib deflateCopy failed");
  copy.live = true;
  std::string out;
  run(copy.z, out, tail, Z_FINISH);
  return out;
}

std::string TextDeflater::finish_with(std::string_view tail) const {
  std::string end = finish_tail(tail);
  std::string out;
  out.reserve(stream_->out.size() + end.size());
  out += stream_->out;
  out += end;
  return out;
}

namespace {

// The calling thread's reused stream: `stream` once made, owned by `owner`.
thread_local TextDeflater::Stream* t_stream = nullptr;
thread_local std::unique_ptr<TextDeflater::Stream> t_owner;

// The owner has a destructor, which its first use registers with the C
// library: made at touch(), not in a commit (see common/thread_data.h).
[[maybe_unused]] const bool g_owner_prepared = thread_data::on_touch([]() noexcept { (void)t_owner.get(); });

}  // namespace

std::string compress_with_reused_stream(std::string_view data) {
  TextDeflater::Stream*& stream = t_stream;
  std::unique_ptr<TextDeflater::Stream>& owner = t_owner;
  if (stream == nullptr) {
    owner = std::make_unique<TextDeflater::Stream>();
    int rc = deflateInit(&owner->z, Z_DEFAULT_COMPRESSION);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw ValueError("zlib deflateInit failed");
    owner->live = true;
    stream = owner.get();
  } else if (deflateReset(&stream->z) != Z_OK) {
    throw ValueError("zlib deflateReset failed");
  }
  std::string out;
  constexpr size_t kPiece = size_t{1} << 30;
  size_t at = 0;
  for (; data.size() - at > kPiece; at += kPiece) run(stream->z, out, data.substr(at, kPiece), Z_NO_FLUSH);
  run(stream->z, out, data.substr(at), Z_FINISH);
  return out;
}

}  // namespace quarrin::history
