// A small blocking HTTP/1.1 client over libcurl, for the embedding service.
//
// - HTTPS verifies the server's certificate chain and its host name, against
//   the system's trusted roots or the request's own CA file and folder.
// - The time-out bounds connecting (name resolution, TCP and TLS handshake)
//   and then each wait for data, not the whole exchange: an answer that keeps
//   arriving is never cut off.
// - Redirects are not followed (credentials never travel to another host);
//   only http and https URLs are accepted.
// - Chunked answers are decoded; the body is capped at `max_body_bytes`.
// - A host in the reserved ".invalid" domain (which no resolver may answer)
//   fails at once, with the message of a failed look-up and no look-up.
//
// Thread safety: http_request() may run on any number of threads at once;
// each call uses its own connection, closed before it returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace quarrin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  Headers headers;
  std::string body;  // sent with POST only
  long timeout_seconds = 60;
  size_t max_body_bytes = size_t{16} << 20;
  std::string ca_file;  // trusted roots instead of the system's, when set
  std::string ca_dir;
};

// The trusted roots of the host's default TLS context: the files named by
// SSL_CERT_FILE and SSL_CERT_DIR when set (empty otherwise: the system's).
std::pair<std::string, std::string> default_ca_locations();

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase, as UTF-8
  std::string body;
};

// The answer's status was outside 200..299 (redirects included). what() is
// "HTTP Error <status>: <reason>".
class StatusError : public Error {
 public:
  StatusError(long status, std::string reason);
  ~StatusError() override;
  long status() const { return status_; }
  const std::string& reason() const { return reason_; }

 private:
  long status_;
  std::string reason_;
};

// The request could not be sent: a bad URL, name resolution, connecting, the
// TLS handshake and certificate checks, sending, or a time-out meanwhile.
// what() is the reason.
class SendError : public Error {
 public:
  explicit SendError(const std::string& reason);
  ~SendError() override;
};

// The request went out but no whole answer came back: the connection broke
// or went silent past the time-out, or the body outgrew its cap.
class ReceiveError : public Error {
 public:
  explicit ReceiveError(const std::string& reason);
  ~ReceiveError() override;
};

// Whether `host` lies in the reserved ".invalid" domain: "invalid" or a name
// ending in ".invalid", in any case, with or without a final dot.
bool is_reserved_invalid_name(std::string_view host);

// The host of `url` as a failed look-up names it, when the URL is one curl
// would send (http or https) to a host in the reserved ".invalid" domain;
// nullopt otherwise (a URL that curl refuses unresolved stays curl's).
std::optional<std::string> reserved_host(const std::string& url);

// Sends `request` and reads the whole answer. A host in the reserved
// ".invalid" domain fails as SendError("Could not resolve host: <host>")
// without a look-up.
// Throws StatusError, SendError or ReceiveError as above; std::bad_alloc
// when the answer (or libcurl itself) runs out of memory.
Response http_request(const Request& request);

// Sets up libcurl (and the TLS library under it) for the process; every
// request does it first. Called early, while memory is there, it keeps the
// libraries' lazy set-up out of later calls. Raises std::bad_alloc when
// libcurl cannot set up.
void prepare();

}  // namespace quarrin::http
