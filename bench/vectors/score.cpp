// Times the vector score of one query against every vector an agent holds,
// through the core API: argv[1] is a code storage root whose agent argv[2]
// has a vectors.json; the query is the file of argv[3] (one number per line,
// as the host's repr writes them). Prints the best time of argv[4] rounds in
// nanoseconds, then the hash id and score (repr of the double, 17
// significant digits) of every argv[5]-th vector. argv[6], when given, is
// how the host that runs the benchmark sums floats ("plain" or
// "compensated"): a program without a host runs with the default profile,
// so it is told which one the host's formula used.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "code/vontar/vector_score.h"
#include "code/vontar/vontar.h"
#include "common/host_profile.h"
#include "memory/embedding/embedding_client.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: score ROOT AGENT QUERY_FILE ROUNDS SAMPLE_EVERY\n");
    return 2;
  }
  if (argc > 6) {
    quarrin::host::HostProfile profile;
    profile.compensated_float_sum = std::string(argv[6]) == "compensated";
    quarrin::host::set_host_profile(profile);
  }
  quarrin::embedding::ClientOptions options;
  options.api_url = "http://127.0.0.1:9/unused";
  options.cache_path = "";
  auto client = std::make_shared<quarrin::embedding::RemoteEmbeddingClient>(options);
  quarrin::code::Vontar store(argv[1], client);

  std::vector<double> query;
  std::ifstream in(argv[3]);
  for (double x; in >> x;) query.push_back(x);

  quarrin::code::VectorSnapshot map = store.load_vectors(argv[2]);
  std::vector<std::string> ids;
  std::vector<const quarrin::vectors::StoredVector*> chunks;
  for (const auto& [id, vector] : *map) {
    ids.push_back(id);
    chunks.push_back(vector.get());
  }
  const long rounds = std::atol(argv[4]);
  const size_t every = static_cast<size_t>(std::atol(argv[5]));
  double best = 1e300;
  std::vector<double> scores;
  for (long r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    scores = quarrin::code::vec_scores(query, chunks);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (ns < best) best = ns;
  }
  std::printf("%.0f\n", best);
  for (size_t i = 0; i < scores.size(); i += every) std::printf("%s %.17g\n", ids[i].c_str(), scores[i]);
  return 0;
}
