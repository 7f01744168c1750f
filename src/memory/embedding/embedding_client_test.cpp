#include "memory/embedding/embedding_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/output.h"

namespace quarrin::embedding {
namespace {

TEST(RemoteEmbeddingClient, RedactsUrlSecrets) {
  EXPECT_EQ(redact_url("https://u:p@h:1/a/b?k=v#f"), "https://h:1/a/b");
  EXPECT_EQ(redact_url("http://h/a@b"), "http://h/a@b");  // an @ in the path is no user part
  EXPECT_EQ(redact_url("http://u@h"), "http://h");
  EXPECT_EQ(redact_url("http://h#x?y"), "http://h");
  EXPECT_EQ(redact_url("h/x?q"), "h/x");
}

TEST(RemoteEmbeddingClient, DefaultEndpointIsTheGradioPath) {
  const std::string& url = RemoteEmbeddingClient::default_api_url();
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_NE(url.find("/gradio_api/call/embed_dense"), std::string::npos);
}

// A single-request embedding service on a loopback port, for its lifetime.
// The answer for texts[k] is the vector [1, 0, k + 1], given later the
// earlier the text comes, so answers arrive in reverse order; a text that
// starts with "bad" gets status 500 with the text as its reason phrase.
class LoopbackService {
 public:
  explicit LoopbackService(std::vector<std::string> texts) : texts_(std::move(texts)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback socket: errno " << errno;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~LoopbackService() {
    ::shutdown(listen_fd_, SHUT_RDWR);  // ends the acceptor's accept()
    acceptor_.join();
    for (std::thread& t : handlers_) t.join();
    ::close(listen_fd_);
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/embed"; }
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        handlers_.emplace_back([this, fd] { answer(fd); });
      } else if (errno != EINTR) {
        return;
      }
    }
  }

  void answer(int fd) {
    std::string request;
    char buf[4096];
    size_t head_end;
    size_t body_length = 0;
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos ||
           request.size() < head_end + 4 + (body_length = content_length(request))) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) break;
      request.append(buf, static_cast<size_t>(got));
    }
    const std::string mark = "\"inputs\": \"";
    std::string text;
    if (size_t at = request.find(mark); at != std::string::npos) {
      at += mark.size();
      text = request.substr(at, request.find('"', at) - at);
    }
    size_t k = 0;
    while (k < texts_.size() && texts_[k] != text) ++k;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (texts_.size() - k)));
    std::string reply;
    if (text.rfind("bad", 0) == 0) {
      reply = "HTTP/1.1 500 " + text + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      const std::string body = "[1, 0, " + std::to_string(k + 1) + "]";
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
    }
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t put = ::write(fd, reply.data() + sent, reply.size() - sent);
      if (put <= 0) break;
      sent += static_cast<size_t>(put);
    }
    ::close(fd);
  }

  static size_t content_length(const std::string& request) {
    const std::string name = "Content-Length: ";
    const size_t at = request.find(name);
    return at == std::string::npos ? 0 : std::stoul(request.substr(at + name.size()));
  }

  const std::vector<std::string> texts_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;  // the acceptor's until it is joined
  std::mutex mu_;
  int requests_ = 0;  // guarded by mu_
};

// The lines the client prints, kept instead of written.
std::mutex g_lines_mu;
std::vector<std::string> g_lines;  // guarded by g_lines_mu

void keep_line(Stream, std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lines_mu);
  g_lines.emplace_back(line);
}

TEST(RemoteEmbeddingClient, InOrderLeavesWhatALoopOfEmbedLeavesWhateverTheWorkers) {
  // A text met again is asked for again only when its first call failed.
  const std::vector<std::string> texts = {"alpha", "bad-1", "beta", "alpha", "bad-1", "gamma", "bad-2", "delta"};
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  // What embed() of each text in turn leaves: the first place of each
  // answered text (its vector's last value), the failure lines in input
  // order, the cache filled in input order.
  const std::vector<int> first_place = {1, 0, 3, 1, 0, 6, 0, 8};
  const std::vector<std::string> lines = {
      "[Embedding] API HTTP error 500: bad-1",
      "[Embedding] API HTTP error 500: bad-1",
      "[Embedding] API HTTP error 500: bad-2",
  };
  const std::vector<std::string> cached = {"alpha", "beta", "gamma", "delta"};
  for (int64_t workers : {1, 3, 50}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    LoopbackService service(texts);
    ClientOptions options;
    options.api_url = service.url();
    std::vector<std::string> start_lines;
    RemoteEmbeddingClient client(options, &start_lines);
    {
      std::lock_guard<std::mutex> lock(g_lines_mu);
      g_lines.clear();
    }
    set_output_sink(OutputSink{&keep_line, nullptr});
    const std::vector<VectorPtr> vectors = client.embed_in_order(views, workers);
    set_output_sink(OutputSink{nullptr, nullptr});

    ASSERT_EQ(vectors.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      if (first_place[i] == 0) {
        // Of the dimension known when the call failed, which depends on
        // the answers in by then.
        EXPECT_TRUE(vectors[i]->all_zero());
      } else {
        ASSERT_EQ(vectors[i]->size(), 3u);
        EXPECT_FLOAT_EQ(vectors[i]->at(2) / vectors[i]->at(0), static_cast<float>(first_place[i]));
      }
    }
    EXPECT_EQ(vectors[3], vectors[0]);  // the very object the cache holds
    {
      std::lock_guard<std::mutex> lock(g_lines_mu);
      EXPECT_EQ(g_lines, lines);
    }
    std::vector<std::string> keys;
    for (const auto& [key, vector] : client.cache_entries()) keys.push_back(key);
    std::vector<std::string> expected_keys;
    for (const std::string& text : cached) expected_keys.push_back(RemoteEmbeddingClient::get_cache_key(text));
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(service.requests(), 7);  // "alpha" once, each failed text each time
  }
}

}  // namespace
}  // namespace quarrin::embedding
