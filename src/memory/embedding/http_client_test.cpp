#include "memory/embedding/http_client.h"

#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// Every name the process asks the resolver for passes through here first
// (this definition comes before the C library's in the lookup order), so a
// test sees which names were asked for. Names in the reserved ".test" and
// ".invalid" domains are answered "no such name" here and never reach the
// system's resolver; every other name goes on to it.
namespace {

std::mutex asked_mu;
std::vector<std::string> asked_names;

std::vector<std::string> names_asked() {
  std::lock_guard<std::mutex> lock(asked_mu);
  return asked_names;
}

void forget_names() {
  std::lock_guard<std::mutex> lock(asked_mu);
  asked_names.clear();
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) noexcept {
  std::string name = node != nullptr ? node : "";
  {
    std::lock_guard<std::mutex> lock(asked_mu);
    asked_names.push_back(name);
  }
  std::string lower;
  for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (ends_with(lower, ".test") || ends_with(lower, ".invalid") || lower == "invalid") return EAI_NONAME;
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}

namespace quarrin::http {
namespace {

std::string send_error_of(const std::string& url) {
  Request request;
  request.method = "POST";
  request.url = url;
  request.body = "{}";
  request.timeout_seconds = 5;
  try {
    http_request(request);
  } catch (const SendError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no SendError for " << url;
  return "";
}

TEST(HttpClient, ReservedNamesAreTheInvalidDomain) {
  for (const char* name : {"invalid", "INVALID", "invalid.", "a.invalid", "embedding-service.invalid",
                           "Foo.Bar.InValid", "x.invalid.", ".invalid"}) {
    EXPECT_TRUE(is_reserved_invalid_name(name)) << name;
  }
  for (const char* name : {"", "invalidx", "x.invalidx", "xinvalid", "invalid.com", "x.invalid..", "x.test",
                           "127.0.0.1", "[::1]"}) {
    EXPECT_FALSE(is_reserved_invalid_name(name)) << name;
  }
}

// The host as a failed look-up names it: percent-decoded, case and a final
// dot kept, user and port left out; other schemes and malformed URLs stay
// curl's to refuse.
TEST(HttpClient, ReservedHostOfUrl) {
  EXPECT_EQ(reserved_host("https://embedding-service.invalid/gradio_api/call/embed_dense"),
            "embedding-service.invalid");
  EXPECT_EQ(reserved_host("HTTP://user:secret@Foo.INVALID.:8080/p?q#f"), "Foo.INVALID.");
  EXPECT_EQ(reserved_host("http://foo%2Einvalid/"), "foo.invalid");
  EXPECT_EQ(reserved_host("https://invalid/x"), "invalid");
  EXPECT_EQ(reserved_host("ftp://a.invalid/"), std::nullopt);
  EXPECT_EQ(reserved_host("http://a b.invalid/"), std::nullopt);
  EXPECT_EQ(reserved_host("http://a.invalid.com/"), std::nullopt);
  EXPECT_EQ(reserved_host("http://127.0.0.1:9/x.invalid"), std::nullopt);
}

// A reserved host fails without a look-up, with the message curl gives when
// a look-up fails: each case has a twin in the ".test" domain, which curl
// does look up (the interposed resolver above answers "no such name"), and
// both name their host alike.
TEST(HttpClient, ReservedHostFailsWithoutLookup) {
  struct Case {
    const char* url;
    const char* host;
    const char* twin_url;
    const char* twin_host;
  };
  const Case cases[] = {
      {"https://embedding-service.invalid/gradio_api/call/embed_dense", "embedding-service.invalid",
       "https://embedding-service.test/gradio_api/call/embed_dense", "embedding-service.test"},
      {"http://user:pw@Mixed.Case.INVALID.:8080/v1", "Mixed.Case.INVALID.", "http://user:pw@Mixed.Case.TEST.:8080/v1",
       "Mixed.Case.TEST."},
      {"http://foo%2Einvalid/x", "foo.invalid", "http://foo%2Etest/x", "foo.test"},
  };
  for (const Case& c : cases) {
    forget_names();
    EXPECT_EQ(send_error_of(c.url), std::string("Could not resolve host: ") + c.host);
    EXPECT_EQ(names_asked(), std::vector<std::string>{}) << c.url;
    EXPECT_EQ(send_error_of(c.twin_url), std::string("Could not resolve host: ") + c.twin_host);
    EXPECT_EQ(names_asked(), std::vector<std::string>{c.twin_host}) << c.twin_url;
  }
}

}  // namespace
}  // namespace quarrin::http
