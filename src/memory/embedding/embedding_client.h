// RemoteEmbeddingClient: turns texts into L2-normalised vectors through the
// remote embedding service, with an in-memory cache that it writes to
// `embedding_cache.json` in its cache folder from time to time.
//
// Configuration (constructor): each setting comes from the option, then the
// environment, then the built-in default:
//   api_url   - option, REMOTE_EMBEDDING_URL, EMBEDDING_API_URL,
//               QUARRIN_API_URL, kDefaultApiUrl (first non-empty);
//   api_key   - option, EMBEDDING_API_KEY, QUARRIN_API_KEY, HF_TOKEN
//               (first non-empty; none means no Authorization header);
//   dimension - a non-zero option, REMOTE_EMBEDDING_DIMENSION, 768.
// The URL picks the request dialect (gradio_dialect.h or rest_dialect.h).
//
// Failures of the service never reach the caller: each is reported in one
// "[Embedding] " line on the error stream and answered with the zero vector
// of the current dimension. That stand-in is never cached or written to the
// cache file, and a service answer that is empty or all zeros counts as a
// failure (it leaves `dimension` alone).
//
// Thread safety: every method may be called from any number of threads.
// `mu_` (not re-entrant, the host's kind of plain lock, which the host may
// hold itself through lock()) guards the cache, its file and `dimension`;
// it is never held during a request, while a cache key is computed, or
// while a line is printed (printing may need the host's interpreter lock).
// The cache folder's process lock, shared with other processes, is taken
// under `mu_` around each write of the file and nothing is locked while
// holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "common/process_lock.h"
#include "common/thread_annotations.h"
#include "memory/embedding/client_slot_lock.h"
#include "memory/embedding/embedding_cache.h"
#include "memory/embedding/http_client.h"
#include "memory/embedding/plain_vector.h"

namespace quarrin::embedding {

struct ClientOptions {
  std::optional<std::string> api_url;
  std::optional<std::string> api_key;
  std::string model_name = "dense-embedding";
  int64_t dimension = 0;  // 0: not given
  int64_t timeout = 60;   // seconds, for connecting and for each wait for data
  bool cache_embeddings = true;
  std::optional<std::string> cache_path;  // the cache folder; empty means none
};

class RemoteEmbeddingClient {
 public:
  // "https://" + the build's QUARRIN_EMBEDDING_HOST + "/gradio_api/call/embed_dense".
  static const std::string& default_api_url();
  static constexpr int64_t kDefaultDimension = 768;

  // Resolves the settings, loads the cache file when the cache folder
  // exists, and prints the start-up lines. Throws ValueError when
  // REMOTE_EMBEDDING_DIMENSION decides the dimension and is not an integer
  // (then nothing is loaded or printed). Loading never throws.
  explicit RemoteEmbeddingClient(const ClientOptions& options = {});
  // The same, but the lines are appended to `lines` instead of printed, so a
  // caller holding a lock can print them after releasing it.
  RemoteEmbeddingClient(const ClientOptions& options, std::vector<std::string>* lines);
  RemoteEmbeddingClient(const RemoteEmbeddingClient&) = delete;
  RemoteEmbeddingClient& operator=(const RemoteEmbeddingClient&) = delete;

  const std::string& api_url() const { return api_url_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::string& model_name() const { return model_name_; }
  int64_t timeout() const { return timeout_; }
  bool is_gradio() const { return is_gradio_; }
  const std::optional<std::string>& cache_path() const { return cache_path_; }
  // The certificate file and folder that HTTPS requests verify against,
  // fixed at construction; empty for the system's own.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& ca_dir() const { return ca_dir_; }
  // The lock guarding the cache, its file and `dimension`, for a caller
  // that must hold it across several calls (then it calls none of this
  // client's members that take it).
  ClientSlotLock& lock() const { return mu_; }
  bool cache_embeddings() const { return cache_embeddings_.load(); }
  void set_cache_embeddings(bool on) { cache_embeddings_.store(on); }
  // Read under the lock.
  int64_t dimension() const;
  size_t cache_size() const;
  std::vector<std::pair<std::string, VectorPtr>> cache_entries() const;

  // The 16-character cache key of `text`.
  static std::string get_cache_key(std::string_view text) { return EmbeddingCache::key_for(text); }

  // Replaces the cache with the file's entries; on any failure prints
  // "[Embedding] Failed to load cache: ..." and keeps the cache as it was.
  // A file torn by a kill inside an append is rewritten at once with the
  // entries before the tear (under the cache folder's process lock).
  void load_cache();
  // Brings the cache file up to date with the map under the cache folder's
  // process lock, first merging the entries of a file another process wrote
  // (EmbeddingCache::save; nothing without a cache folder); a failure is
  // printed as "[Embedding] Failed to save cache: ...". Takes the lock,
  // unless the calling thread holds it already (through lock()).
  void save_cache();
  // Empties the map and deletes the cache file (the folder stays).
  // Throws OSError when the file cannot be deleted; the map is empty by then.
  void clear_cache();

  // The vector of `text`: from the cache when caching is on and it holds the
  // text (the very object stored), else from the service. Never throws for a
  // service failure (the zero vector comes back, uncached).
  VectorPtr embed(std::string_view text);

  // The number of threads embed_batch uses unless told otherwise.
  static constexpr int64_t kDefaultWorkers = 10;

  // embed() for every text on up to `max_workers` threads at once, results
  // in input order. The threads are the calling one and the process's kept
  // workers (common/worker_pool.h); when fewer of those can be had, the
  // calling thread does the rest of the work. Prints "[Embedding] Batch
  // embedding N texts with W workers..." unless `texts` is empty. Throws
  // ValueError when max_workers is below 1 (after that line), or the first
  // error of any text in input order once every thread has finished.
  std::vector<VectorPtr> embed_batch(const std::vector<std::string>& texts,
                                     int64_t max_workers = kDefaultWorkers);

  // embed() of each text in turn, as a loop over `texts` would call it,
  // except that the service calls go out together, on up to `max_workers`
  // threads at once (at least one), kept workers while the calling thread
  // fills the cache (it takes part only when fewer can be had):
  // the same vectors, the cache filled in input order (its file written at
  // the same sizes), and the same lines in the same order, printed once every
  // call has ended. A text that recurs is asked for again only when its
  // earlier call failed, as the loop would find the earlier answer cached.
  // No line of its own. Throws what a thread could not help
  // (std::bad_alloc), after every thread has ended.
  std::vector<VectorPtr> embed_in_order(const std::vector<std::string_view>& texts,
                                        int64_t max_workers = kDefaultWorkers);

  // One service call. `ok` is false when the call failed; the vector is then
  // the zero vector of the current dimension and the failure has been printed.
  struct CallResult {
    VectorPtr vector;
    bool ok = false;
  };
  // The failure's line is appended to `lines` instead of printed, when given.
  CallResult call_api(std::string_view text, std::vector<std::string>* lines = nullptr);
  // embed(), with the lines it would print added to *lines instead when
  // lines is not null.
  VectorPtr embed_noting(std::string_view text, std::vector<std::string>* lines);

  // The zero vector of the current dimension, a failed call's answer.
  VectorPtr zero_vector() const;

  // The request headers of every request for one text.
  http::Headers request_headers() const;

  // The dialects. Throw http::StatusError, http::SendError, or another error
  // for an unusable answer; the Gradio call returns nullopt after printing
  // the time-out line (appending it to `lines` instead, when given).
  std::optional<VectorPtr> call_gradio_api(std::string_view text, const http::Headers& headers,
                                           std::vector<std::string>* lines = nullptr);
  // The same with the zero vector for the time-out, as the host sees it.
  VectorPtr call_gradio_api_or_zero(std::string_view text, const http::Headers& headers);
  VectorPtr call_rest_api(std::string_view text, const http::Headers& headers);

  // The vector of a chosen answer value: built, divided by its norm, and its
  // length adopted as the dimension. Throws TypeError when the value is not
  // an array of numbers and ValueError when it is empty, all zeros or not
  // finite.
  VectorPtr finalize_embedding(const json::Value& embedding_list);

 private:
  http::Response send(const std::string& method, const std::string& url, const http::Headers& headers,
                      std::string body) const;
  std::string cache_file() const;
  // load_cache(), its line printed, or appended to `lines` when given.
  void load_cache_reporting(std::vector<std::string>* lines);
  // Writes the file; returns the failure line instead of printing it, so the
  // caller prints after releasing mu_.
  std::optional<std::string> save_cache_locked() QUARRIN_REQUIRES(mu_);
  // save_cache_locked() for a caller that checked mu_.held_by_me(), which
  // the analysis cannot follow.
  std::optional<std::string> save_cache_held() QUARRIN_NO_THREAD_SAFETY_ANALYSIS;

  std::string api_url_;
  std::optional<std::string> api_key_;
  std::string model_name_;
  int64_t dimension_ QUARRIN_GUARDED_BY(mu_);
  int64_t timeout_;
  std::atomic<bool> cache_embeddings_;
  bool is_gradio_;
  EmbeddingCache cache_ QUARRIN_GUARDED_BY(mu_);
  std::optional<std::string> cache_path_;
  // Shared with the other processes that save to the cache folder; set with
  // cache_path_ and taken under mu_ only (process_lock.h), as the last lock.
  std::optional<ProcessLock> cache_lock_ QUARRIN_GUARDED_BY(mu_);
  // The TLS trust settings, fixed at construction like the host's context.
  std::string ca_file_;
  std::string ca_dir_;
  mutable ClientSlotLock mu_;
};

// The URL as the start-up line shows it: without user information, query
// string or fragment, which may carry a secret.
std::string redact_url(std::string_view url);

}  // namespace quarrin::embedding
