#include "memory/embedding/embedding_client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/host_exit.h"
#include "common/lazy_value.h"
#include "common/leftovers.h"
#include "common/output.h"
#include "common/pystr.h"
#include "common/worker_pool.h"
#include "memory/embedding/embedding_cache_format.h"
#include "memory/embedding/gradio_dialect.h"
#include "memory/embedding/gradio_format.h"
#include "memory/embedding/rest_dialect.h"
#include "memory/embedding/rest_format.h"
#include "memory/embedding/service_answer.h"

#ifndef QUARRIN_EMBEDDING_HOST
#error "QUARRIN_EMBEDDING_HOST must name the default embedding host (a build setting)"
#endif

namespace quarrin::embedding {
namespace {

constexpr std::string_view kPrefix = "[Embedding] ";

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// int(text) for a decimal integer: surrounding white space, a sign, and
// underscores between digits allowed.
int64_t parse_int(std::string_view raw) {
  std::string_view text = pystr::strip(raw);
  auto fail = [&raw]() -> int64_t {
    throw ValueError("invalid literal for int() with base 10: '" + std::string(raw) + "'");
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return fail();
  int64_t value = 0;
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_' && last_digit && i + 1 < text.size()) {
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return fail();
    if (value > (INT64_MAX - (c - '0')) / 10) throw ValueError("dimension is out of range: '" + std::string(raw) + "'");
    value = value * 10 + (c - '0');
    last_digit = true;
  }
  if (!last_digit) return fail();
  return negative ? -value : value;
}

// The failure a parallel call rethrows once its work has ended: the first
// in input order, the one a loop would have met. Only that one is kept: a
// batch whose every item runs out of memory would otherwise hold one
// exception per item, and exceptions thrown then are taken from the C++
// runtime's small emergency reserve, whose exhaustion ends the process.
class FirstFailure {
 public:
  // Inside a catch handler, on any thread: notes item i's exception.
  void note(size_t i) noexcept {
    std::exception_ptr e = std::current_exception();
    std::lock_guard<std::mutex> lock(mu_);
    if (i < at_) {
      at_ = i;
      error_.swap(e);  // the one let go of is released with `e`, here
    }
  }
  // Once every item has ended.
  void rethrow_if_any() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mu_;
  size_t at_ = SIZE_MAX;      // guarded by mu_
  std::exception_ptr error_;  // guarded by mu_
};

}  // namespace

const std::string& RemoteEmbeddingClient::default_api_url() {
  static constinit LazyValue<const std::string> url;  // never destroyed: used until exit
  return url.get(
      [] { return std::string("https://") + QUARRIN_EMBEDDING_HOST + std::string(gradio_format::kDefaultPath); });
}

std::string redact_url(std::string_view url) {
  std::string out;
  size_t scheme_end = url.find("://");
  size_t authority_start = 0;
  if (scheme_end != std::string_view::npos) {
    authority_start = scheme_end + 3;
    out.append(url.substr(0, authority_start));
  }
  std::string_view rest = url.substr(authority_start);
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  out.append(authority);
  if (authority_end != std::string_view::npos) {
    std::string_view path = rest.substr(authority_end);
    out.append(path.substr(0, path.find_first_of("?#")));
  }
  return out;
}

RemoteEmbeddingClient::RemoteEmbeddingClient(const ClientOptions& options)
    : RemoteEmbeddingClient(options, nullptr) {}

RemoteEmbeddingClient::RemoteEmbeddingClient(const ClientOptions& options, std::vector<std::string>* lines) {
  if (options.api_url && !options.api_url->empty()) {
    api_url_ = *options.api_url;
  } else if (auto v = env_value("REMOTE_EMBEDDING_URL")) {
    api_url_ = *v;
  } else if (auto v = env_value("EMBEDDING_API_URL")) {
    api_url_ = *v;
  } else if (auto v = env_value("QUARRIN_API_URL")) {
    api_url_ = *v;
  } else {
    api_url_ = default_api_url();
  }

  if (options.api_key && !options.api_key->empty()) {
    api_key_ = options.api_key;
  } else if (auto v = env_value("EMBEDDING_API_KEY")) {
    api_key_ = v;
  } else if (auto v = env_value("QUARRIN_API_KEY")) {
    api_key_ = v;
  } else {
    api_key_ = env_value("HF_TOKEN");
  }

  model_name_ = options.model_name;
  if (options.dimension != 0) {
    dimension_ = options.dimension;
  } else if (auto v = env_value("REMOTE_EMBEDDING_DIMENSION")) {
    dimension_ = parse_int(*v);
  } else {
    dimension_ = kDefaultDimension;
  }
  timeout_ = options.timeout;
  cache_embeddings_.store(options.cache_embeddings);
  is_gradio_ = is_gradio_url(api_url_);
  if (options.cache_path && !options.cache_path->empty()) {
    cache_path_ = options.cache_path;
    cache_lock_.emplace(*cache_path_, ProcessLock::Target::kFolder);
  }
  if (cache_path_ && files::exists(*cache_path_)) load_cache_reporting(lines);
  std::tie(ca_file_, ca_dir_) = http::default_ca_locations();

  std::string using_line =
      std::string(kPrefix) + "Using " + (is_gradio_ ? "Gradio" : "REST") + " API: " + redact_url(api_url_);
  std::string dimension_line = std::string(kPrefix) + "Dimension: " + std::to_string(dimension_);
  if (lines != nullptr) {
    lines->push_back(std::move(using_line));
    lines->push_back(std::move(dimension_line));
  } else {
    print_err(using_line);
    print_err(dimension_line);
  }
}

int64_t RemoteEmbeddingClient::dimension() const {
  ScopedLock<ClientSlotLock> lock(mu_);
  return dimension_;
}

size_t RemoteEmbeddingClient::cache_size() const {
  ScopedLock<ClientSlotLock> lock(mu_);
  return cache_.size();
}

std::vector<std::pair<std::string, VectorPtr>> RemoteEmbeddingClient::cache_entries() const {
  ScopedLock<ClientSlotLock> lock(mu_);
  return std::vector<std::pair<std::string, VectorPtr>>(cache_.entries().begin(), cache_.entries().end());
}

std::string RemoteEmbeddingClient::cache_file() const {
  std::string path = *cache_path_;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += cache_format::kFileName;
  return path;
}

void RemoteEmbeddingClient::load_cache() { load_cache_reporting(nullptr); }

void RemoteEmbeddingClient::load_cache_reporting(std::vector<std::string>* lines) {
  if (!cache_path_) return;
  auto report = [lines](std::string line) {
    if (lines != nullptr) {
      lines->push_back(std::move(line));
    } else {
      print_err(line);
    }
  };
  // What killed saves left (a temporary file can be as large as the cache).
  files::sweep_folder(*cache_path_);
  std::string error;
  try {
    std::string file = cache_file();
    if (!files::exists(file)) return;
    EmbeddingCache::ReadNote note;
    EmbeddingCache loaded = EmbeddingCache::read(file, &note);
    std::optional<std::string> repair_failure;
    {
      ScopedLock<ClientSlotLock> lock(mu_);
      if (note.torn) {
        // Another process's append in flight looks torn too: only a tail
        // still torn under the lock is a write cut short. It is repaired at
        // once, so the file stays readable to every reader.
        std::lock_guard<ProcessLock> others(*cache_lock_);
        loaded = EmbeddingCache::read(file, &note);
        if (note.torn) {
          try {
            loaded.save(file);
          } catch (const std::exception& e) {
            repair_failure = std::string(kPrefix) + "Failed to save cache: " + e.what();
          }
        }
      }
      cache_ = std::move(loaded);
    }
    const size_t count = note.kept;
    if (note.torn)
      report(std::string(kPrefix) + "Cache file ends in a write cut short; kept the " + std::to_string(count) +
             " cached embeddings before it, dropped the rest");
    if (repair_failure) report(*repair_failure);
    report(std::string(kPrefix) + "Loaded " + std::to_string(count) + " cached embeddings");
    return;
  } catch (const std::exception& e) {
    error = e.what();
  }
  report(std::string(kPrefix) + "Failed to load cache: " + error);
}

std::optional<std::string> RemoteEmbeddingClient::save_cache_locked() {
  if (!cache_path_) return std::nullopt;
  try {
    files::make_dirs(*cache_path_, true);
    // The save reads what other processes wrote and writes it back with
    // this process's entries: nobody else may write in between.
    std::lock_guard<ProcessLock> others(*cache_lock_);
    cache_.save(cache_file());
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(kPrefix) + "Failed to save cache: " + e.what();
  }
}

void RemoteEmbeddingClient::save_cache() {
  std::optional<std::string> failure;
  if (mu_.held_by_me()) {
    failure = save_cache_held();
  } else {
    ScopedLock<ClientSlotLock> lock(mu_);
    failure = save_cache_locked();
  }
  if (failure) print_err(*failure);
}

std::optional<std::string> RemoteEmbeddingClient::save_cache_held() { return save_cache_locked(); }

void RemoteEmbeddingClient::clear_cache() {
  ScopedLock<ClientSlotLock> lock(mu_);
  cache_.clear();
  if (!cache_path_) return;
  std::lock_guard<ProcessLock> others(*cache_lock_);  // not inside another process's save
  files::remove_file(cache_file(), /*missing_ok=*/true);
}

VectorPtr RemoteEmbeddingClient::embed(std::string_view text) { return embed_noting(text, nullptr); }

VectorPtr RemoteEmbeddingClient::embed_noting(std::string_view text, std::vector<std::string>* lines) {
  const bool use_cache = cache_embeddings_.load();
  std::string key;
  if (use_cache) {
    key = EmbeddingCache::key_for(text);
    ScopedLock<ClientSlotLock> lock(mu_);
    if (VectorPtr hit = cache_.find(key)) return hit;
  }
  CallResult result = call_api(text, lines);
  if (!use_cache || !result.ok) return result.vector;
  std::optional<std::string> failure;
  {
    ScopedLock<ClientSlotLock> lock(mu_);
    cache_.put(key, result.vector);
    if (cache_.size() % cache_format::kWriteEvery == 0) failure = save_cache_locked();
  }
  if (failure) {
    if (lines != nullptr) {
      lines->push_back(std::move(*failure));
    } else {
      print_err(*failure);
    }
  }
  return result.vector;
}

std::vector<VectorPtr> RemoteEmbeddingClient::embed_batch(const std::vector<std::string>& texts,
                                                          int64_t max_workers) {
  if (texts.empty()) return {};
  print_err(std::string(kPrefix) + "Batch embedding " + std::to_string(texts.size()) + " texts with " +
            std::to_string(max_workers) + " workers...");
  if (max_workers < 1) throw ValueError("max_workers must be greater than 0");

  const size_t n = texts.size();
  WorkerPool& workers = WorkerPool::process();
  std::vector<VectorPtr> results(n);
  FirstFailure failure;
  // Each text's report lines, printed by the calling thread in input order
  // once all are done: a worker never enters the host to print, which
  // would make the host allocate a thread state for it at every line.
  std::vector<std::vector<std::string>> lines(n);
  // An item's failure (std::bad_alloc; a service failure is a zero vector)
  // is caught on the thread that met it; the first in input order is
  // rethrown here once all have ended.
  auto work = [&](size_t i) noexcept {
    try {
      results[i] = embed_noting(texts[i], &lines[i]);
    } catch (...) {
      failure.note(i);
    }
  };
  {
    // The calling thread is one of the workers, as it would only wait
    // otherwise: a call of one text hands nothing over.
    const size_t threads = std::min(static_cast<size_t>(max_workers), n);
    ParallelFor run(workers, n, threads - 1, work);
    run.help();
  }
  for (const std::vector<std::string>& text_lines : lines) {
    for (const std::string& line : text_lines) print_err(line);
  }
  failure.rethrow_if_any();
  return results;
}

std::vector<VectorPtr> RemoteEmbeddingClient::embed_in_order(const std::vector<std::string_view>& texts,
                                                             int64_t max_workers) {
  const size_t n = texts.size();
  std::vector<VectorPtr> results(n);
  if (n == 0) return results;
  WorkerPool& pool = WorkerPool::process();
  const bool use_cache = cache_embeddings_.load();
  std::vector<std::string> keys;
  if (use_cache) {
    keys.reserve(n);
    for (std::string_view text : texts) keys.push_back(EmbeddingCache::key_for(text));
  }
  std::vector<std::vector<std::string>> lines(n);  // each text's lines, printed in input order at the end
  std::vector<size_t> waiting(n);
  for (size_t i = 0; i < n; ++i) waiting[i] = i;
  // Each round asks for the texts not cached, each text once; a text whose
  // earlier copy was asked for waits for the next round, where it finds that
  // answer cached, or is asked for itself if that call failed.
  while (!waiting.empty()) {
    std::vector<size_t> ask;
    std::vector<size_t> later;
    if (use_cache) {
      std::unordered_set<std::string_view> asked;
      ScopedLock<ClientSlotLock> lock(mu_);
      for (size_t i : waiting) {
        if (VectorPtr hit = cache_.find(keys[i])) {
          results[i] = std::move(hit);
        } else if (asked.insert(keys[i]).second) {
          ask.push_back(i);
        } else {
          later.push_back(i);
        }
      }
    } else {
      ask = std::move(waiting);
    }
    std::vector<CallResult> calls(ask.size());
    FirstFailure failure;
    std::mutex done_mu;
    std::condition_variable done_cv;
    std::vector<char> done(ask.size(), 0);  // guarded by done_mu
    const size_t workers = static_cast<size_t>(std::max<int64_t>(max_workers, 1));
    // A call's failure is caught on the thread that met it and rethrown
    // here once every call has ended.
    auto work = [&](size_t k) noexcept {
      try {
        calls[k] = call_api(texts[ask[k]], &lines[ask[k]]);
      } catch (...) {
        failure.note(k);
      }
      {
        std::lock_guard<std::mutex> lock(done_mu);
        done[k] = 1;
      }
      done_cv.notify_all();
    };
    ParallelFor run(pool, ask.size(), workers, work);
    if (run.short_of_threads()) run.help();
    // Each answer goes into the cache in input order, as the loop puts them,
    // as soon as the answers before it are in: the cache file's writes
    // overlap the calls still out.
    for (size_t k = 0; k < ask.size(); ++k) {
      {
        std::unique_lock<std::mutex> lock(done_mu);
        host_exit::marked_wait(lock, [&] { done_cv.wait(lock, [&] { return done[k] != 0; }); });
      }
      const size_t i = ask[k];
      results[i] = calls[k].vector;
      if (!use_cache || !calls[k].ok) continue;
      std::optional<std::string> failure;
      {
        ScopedLock<ClientSlotLock> lock(mu_);
        cache_.put(keys[i], results[i]);
        if (cache_.size() % cache_format::kWriteEvery == 0) failure = save_cache_locked();
      }
      if (failure) lines[i].push_back(std::move(*failure));
    }
    run.wait();
    failure.rethrow_if_any();
    waiting = std::move(later);
  }
  for (const std::vector<std::string>& text_lines : lines) {
    for (const std::string& line : text_lines) print_err(line);
  }
  return results;
}

http::Headers RemoteEmbeddingClient::request_headers() const {
  http::Headers headers;
  headers.emplace_back("Content-Type", std::string(rest_format::kContentType));
  if (api_key_ && !api_key_->empty())
    headers.emplace_back("Authorization", std::string(rest_format::kBearerPrefix) + *api_key_);
  return headers;
}

VectorPtr RemoteEmbeddingClient::zero_vector() const { return share(PlainVector::zeros(dimension())); }

RemoteEmbeddingClient::CallResult RemoteEmbeddingClient::call_api(std::string_view text,
                                                                  std::vector<std::string>* lines) {
  std::string line;
  try {
    http::Headers headers = request_headers();
    if (is_gradio_) {
      if (std::optional<VectorPtr> v = call_gradio_api(text, headers, lines)) return {*v, true};
      return {zero_vector(), false};  // the time-out line is printed already
    }
    return {call_rest_api(text, headers), true};
  } catch (const http::StatusError& e) {
    line = std::string(kPrefix) + "API HTTP error " + std::to_string(e.status()) + ": " + e.reason();
  } catch (const http::SendError& e) {
    line = std::string(kPrefix) + "API URL error: " + e.what();
  } catch (const std::exception& e) {
    line = std::string(kPrefix) + "API request failed: " + e.what();
  }
  if (lines != nullptr) {
    lines->push_back(std::move(line));
  } else {
    print_err(line);
  }
  return {zero_vector(), false};
}

http::Response RemoteEmbeddingClient::send(const std::string& method, const std::string& url,
                                           const http::Headers& headers, std::string body) const {
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  request.body = std::move(body);
  request.timeout_seconds = static_cast<long>(timeout_);
  request.max_body_bytes = rest_format::kMaxAnswerBytes;
  request.ca_file = ca_file_;
  request.ca_dir = ca_dir_;
  return http::http_request(request);
}

std::optional<VectorPtr> RemoteEmbeddingClient::call_gradio_api(std::string_view text, const http::Headers& headers,
                                                                std::vector<std::string>* lines) {
  json::Value answer = parse_answer(send("POST", api_url_, headers, gradio_call_body(text)).body);
  const json::Value* event_id = answer.is_object() ? answer.find(gradio_format::kEventIdKey) : nullptr;
  if (event_id == nullptr) return finalize_embedding(parse_rest_answer(answer));

  const std::string url = gradio_result_url(api_url_, *event_id);
  for (int attempt = 1; attempt <= gradio_format::kMaxAttempts; ++attempt) {
    StreamScan scan = scan_gradio_stream(send("GET", url, headers, std::string()).body);
    if (scan.vector) return finalize_embedding(*scan.vector);
    if (scan.complete) break;
    host_exit::marked_wait([] { std::this_thread::sleep_for(gradio_format::kPollPause); });
  }
  std::string timeout_line = std::string(kPrefix) + "Gradio API timeout waiting for result";
  if (lines != nullptr) {
    lines->push_back(std::move(timeout_line));
  } else {
    print_err(timeout_line);
  }
  return std::nullopt;
}

VectorPtr RemoteEmbeddingClient::call_gradio_api_or_zero(std::string_view text, const http::Headers& headers) {
  std::optional<VectorPtr> got = call_gradio_api(text, headers);
  return got ? *got : zero_vector();
}

VectorPtr RemoteEmbeddingClient::call_rest_api(std::string_view text, const http::Headers& headers) {
  json::Value answer = parse_answer(send("POST", api_url_, headers, rest_request_body(text)).body);
  return finalize_embedding(parse_rest_answer(answer));
}

VectorPtr RemoteEmbeddingClient::finalize_embedding(const json::Value& embedding_list) {
  if (!embedding_list.is_array())
    throw TypeError(std::string("the embedding is a JSON ") + json_kind(embedding_list) + ", not an array");
  std::vector<double> values;
  values.reserve(embedding_list.as_array().size());
  for (const json::Value& x : embedding_list.as_array()) {
    if (!x.is_number())
      throw TypeError(std::string("the embedding holds a JSON ") + json_kind(x) + ", not a number");
    values.push_back(x.as_float());
  }
  PlainVector vector = PlainVector::from_doubles(values);
  if (vector.size() == 0) throw ValueError("the service answered an empty embedding");
  double norm = PlainVector::norm(vector);
  if (norm == 0.0) throw ValueError("the service answered an all-zero embedding");
  if (!std::isfinite(norm)) throw ValueError("the service answered an embedding that is not finite");
  vector = vector.divided_by(norm);
  {
    ScopedLock<ClientSlotLock> lock(mu_);
    if (static_cast<int64_t>(vector.size()) != dimension_) dimension_ = static_cast<int64_t>(vector.size());
  }
  return share(std::move(vector));
}

}  // namespace quarrin::embedding
