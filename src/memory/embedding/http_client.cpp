#include "memory/embedding/http_client.h"
#include "common/host_exit.h"
#include "common/lazy_value.h"
#include "common/locale_text.h"
#include "common/thread_annotations.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace quarrin::http {

StatusError::StatusError(long status, std::string reason)
    : Error("HTTP Error " + std::to_string(status) + ": " + reason), status_(status), reason_(std::move(reason)) {}
StatusError::~StatusError() = default;

SendError::SendError(const std::string& reason) : Error(reason) {}
SendError::~SendError() = default;

ReceiveError::ReceiveError(const std::string& reason) : Error(reason) {}
ReceiveError::~ReceiveError() = default;

namespace {

using Clock = std::chrono::steady_clock;

// Whether an allocation of libcurl's failed on this thread since it was
// last cleared. libcurl does not report every one: curl_easy_reset() returns
// nothing, and one that could not restore a default leaves a handle that can
// overrun its buffers in a later transfer. So its allocations go through the
// functions below, which note a failure here; a handle that met one is
// dropped, never kept for another request.
thread_local bool t_curl_short = false;

void* curl_malloc(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr && size != 0) t_curl_short = true;
  return p;
}

void curl_free(void* p) { std::free(p); }

void* curl_realloc(void* p, size_t size) {
  void* q = std::realloc(p, size);
  if (q == nullptr && size != 0) t_curl_short = true;
  return q;
}

char* curl_strdup(const char* text) {
  char* copy = ::strdup(text);
  if (copy == nullptr) t_curl_short = true;
  return copy;
}

void* curl_calloc(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (p == nullptr && count != 0 && size != 0) t_curl_short = true;
  return p;
}

}  // namespace

void prepare() {
  // Not call_once: a set-up that ran out of memory is tried again by the
  // next call instead of leaving libcurl half made for good. A gate, not a
  // mutex: a fork while another thread sets up leaves no held lock behind.
  static constinit OnceGate done;
  if (done.done() || !done.begin()) return;
  // When the host had libcurl set up already, it keeps its own allocation
  // functions, and a failure inside curl_easy_reset() goes unnoticed.
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curl_malloc, &curl_free, &curl_realloc, &curl_strdup,
                           &curl_calloc) == CURLE_OUT_OF_MEMORY) {
    done.abandon();
    throw std::bad_alloc();
  }
  done.finish();
}

namespace {

void global_init() { prepare(); }

// Everything the callbacks of one transfer share.
struct Transfer {
  CURL* handle = nullptr;
  size_t max_body = 0;
  long timeout = 0;
  std::string body;
  long status = 0;
  std::string reason;
  bool status_seen = false;
  bool status_failed = false;   // aborted at the end of an error answer's headers
  bool too_large = false;
  bool idle_timeout = false;
  bool out_of_memory = false;   // a callback could not keep what it was given
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

// Latin-1 bytes (how a status line is read) as UTF-8.
std::string latin1_to_utf8(std::string_view in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Parses "HTTP/1.1 503 Service Unavailable" into status and reason.
bool parse_status_line(std::string_view line, long& status, std::string& reason) {
  line = trim(line);
  if (line.substr(0, 5) != "HTTP/") return false;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view rest = trim(line.substr(sp + 1));
  size_t sp2 = rest.find(' ');
  std::string_view code = rest.substr(0, sp2);
  if (code.size() != 3) return false;
  long value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  status = value;
  reason = sp2 == std::string_view::npos ? std::string() : latin1_to_utf8(trim(rest.substr(sp2 + 1)));
  return true;
}

// libcurl's callbacks run inside its C frames, where no exception may
// pass: one that cannot allocate notes it and stops the transfer (a count
// other than the one given), and the caller throws std::bad_alloc once
// curl_easy_perform() has returned.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  t->last_activity = Clock::now();
  long status = 0;
  std::string reason;
  try {
    if (parse_status_line(line, status, reason)) {
      t->status = status;
      t->reason = std::move(reason);
      t->status_seen = true;
      return n;
    }
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  // The blank line that ends the headers of a final answer: an error status
  // ends the exchange here, as the host's HTTP client raises before reading.
  if (trim(line).empty() && t->status_seen && t->status > 299) {
    t->status_failed = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  try {
    t->body.append(data, n);
  } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
    t->out_of_memory = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) noexcept {
  auto* t = static_cast<Transfer*>(user);
  Clock::time_point now = Clock::now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Connecting is bounded by the connect time-out; the idle clock starts once
  // the request can be sent.
  if (pretransfer == 0 || down_now != t->last_down || up_now != t->last_up) {
    t->last_down = down_now;
    t->last_up = up_now;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > std::chrono::seconds(t->timeout)) {
    t->idle_timeout = true;
    return 1;
  }
  return 0;
}

// Idle easy handles, kept between requests: a handle keeps what is costly to
// set up (its transfer machinery, the TLS context with the loaded trusted
// roots), while curl_easy_reset() clears every option of the last request.
// Connections are never kept (CURLOPT_FORBID_REUSE), but each handle that
// has run a request keeps two descriptors (the wake-up pair of its transfer
// machinery), so few are kept: they count against the descriptors the
// engine keeps between calls, and more requests than that at once are rare.
class HandlePool {
 public:
  CURL* acquire() {
    {
      MutexLock lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) {
    t_curl_short = false;
    curl_easy_reset(h);
    if (t_curl_short) {  // some defaults may be missing: see t_curl_short
      curl_easy_cleanup(h);
      return;
    }
    MutexLock lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  Mutex mu_;
  std::vector<CURL*> idle_ QUARRIN_GUARDED_BY(mu_);
};

HandlePool& handle_pool() {
  static constinit LazyValue<HandlePool> pool;  // never destroyed: no teardown order at exit
  return pool.get([] { return HandlePool(); });
}

struct HandleDeleter {
  void operator()(CURL* h) const {
    // A handle whose request met a failed allocation is not kept.
    if (t_curl_short) {
      curl_easy_cleanup(h);
    } else {
      handle_pool().release(h);
    }
  }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool has_control_char(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part `what` of a parsed URL, or nullopt when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart what) {
  char* got = nullptr;
  if (curl_url_get(url, what, &got, 0) != CURLUE_OK || got == nullptr) return std::nullopt;
  std::string out(got);
  curl_free(got);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_reserved_invalid_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kLabel = "invalid";
  if (host.size() < kLabel.size() || !iequals(host.substr(host.size() - kLabel.size()), kLabel)) return false;
  return host.size() == kLabel.size() || host[host.size() - kLabel.size() - 1] == '.';
}

std::optional<std::string> reserved_host(const std::string& url) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  // The flags of curl's own parse of a transfer's URL: a URL it takes, it
  // takes the same way here; one it refuses, it refuses itself, unresolved.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || !(iequals(*scheme, "http") || iequals(*scheme, "https"))) return std::nullopt;
  // The host percent-decoded, its case and a final dot kept, as curl names
  // it when its look-up fails. A name beyond ASCII is turned into its
  // ASCII form by curl before the look-up and is left to it.
  std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  for (unsigned char c : *host) {
    if (c >= 0x80) return std::nullopt;
  }
  if (!is_reserved_invalid_name(*host)) return std::nullopt;
  return host;
}

std::pair<std::string, std::string> default_ca_locations() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  return {file != nullptr ? file : "", dir != nullptr ? dir : ""};
}

Response http_request(const Request& request) {
  global_init();
  if (request.timeout_seconds <= 0) throw SendError("timed out");
  t_curl_short = false;
  std::unique_ptr<CURL, HandleDeleter> handle(handle_pool().acquire());
  if (!handle) {
    if (t_curl_short) throw std::bad_alloc();
    throw SendError("cannot start an HTTP transfer");
  }
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add_header = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(next);
  };
  for (const auto& [name, value] : request.headers) {
    // A line break in a header would let a value inject headers of its own.
    // The value is not quoted: it may be a credential.
    if (has_control_char(name) || has_control_char(value))
      throw ReceiveError("invalid header value for " + name);
    add_header(name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip

  // A name in the reserved ".invalid" domain cannot resolve: it fails here
  // as curl words a failed look-up, without asking the resolver, which some
  // systems answer only after seconds and which sends the name off the
  // machine. The built-in endpoint, used while no service is set, is one.
  if (std::optional<std::string> host = reserved_host(request.url))
    throw SendError("Could not resolve host: " + *host);

  Transfer t;
  t.handle = h;
  t.max_body = request.max_body_bytes;
  t.timeout = request.timeout_seconds;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!request.ca_dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, request.ca_dir.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "quarrin-embedding/1");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  // An option that could not be stored (its copy failed) would send
  // another request than this one.
  if (t_curl_short) throw std::bad_alloc();
  // libcurl words some failures with the system's strerror() ("Recv
  // failure: ..."), in the language and character set of the locale the
  // host has set. The transfer runs under the engine's copy of that locale
  // (the global one is not safe to read here), so the text is read back
  // (below) in the character set it was written in.
  const std::shared_ptr<const locale_text::LocaleCopy> locale = locale_text::current_locale();
  CURLcode rc;
  {
    locale_text::ThreadLocale in_locale(locale->get());
    // A wait on the service, which may never answer: the host's end does
    // not wait for it (common/host_exit.h). What the transfer touches
    // outlives the exit: the handle pool is never destroyed.
    rc = host_exit::marked_wait([h] { return curl_easy_perform(h); });
  }

  if (t.out_of_memory || rc == CURLE_OUT_OF_MEMORY || t_curl_short) throw std::bad_alloc();
  if (t.status_failed) throw StatusError(t.status, t.reason);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) throw StatusError(status, t.reason);
    return Response{status, std::move(t.reason), std::move(t.body)};
  }
  if (t.too_large)
    throw ReceiveError("the answer is larger than " + std::to_string(request.max_body_bytes) + " bytes");

  // Whether the whole request went out decides which side failed.
  long header_bytes = 0;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &header_bytes);
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  bool sent = header_bytes > 0 &&
              (request.method != "POST" || uploaded >= static_cast<curl_off_t>(request.body.size()));
  std::string reason;
  if (t.idle_timeout || rc == CURLE_OPERATION_TIMEDOUT) {
    reason = "timed out";
  } else {
    reason = errbuf[0] != '\0' ? locale_text::decode(errbuf, locale->get()) : std::string(curl_easy_strerror(rc));
  }
  if (sent) throw ReceiveError(reason);
  throw SendError(reason);
}

}  // namespace quarrin::http
