// Times RemoteEmbeddingClient::embed() on a cache hit, from C++: one text is
// embedded once through the service at argv[1], then embedded argv[2] times
// more. Prints the mean cost of one hit in nanoseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory/embedding/embedding_client.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cache_hit URL ITERATIONS\n");
    return 2;
  }
  quarrin::embedding::ClientOptions options;
  options.api_url = argv[1];
  quarrin::embedding::RemoteEmbeddingClient client(options);
  const std::string text = "def load_config(path):\n    return json.load(open(path))";
  if (client.embed(text)->size() == 0) return 1;
  const long n = std::atol(argv[2]);
  size_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) sink += client.embed(text)->size();
  auto elapsed = std::chrono::steady_clock::now() - start;
  double ns = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(n);
  std::printf("%.1f %zu\n", ns, sink);
  return 0;
}
