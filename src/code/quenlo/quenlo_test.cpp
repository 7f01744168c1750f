/*
 * Checks the retriever end to end against a real context store and vector store in a temporary
 * folder, and the query scanners on their own. The fixture routes log output into one shared list,
 * which the embedding test reads back. The other retriever tests compare a long-lived retriever
 * with a new one after file changes, and run searches while other threads rewrite the same agent's
 * data.
 */
#include "code/quenlo/quenlo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "code/quenlo/query_analysis.h"
#include "common/json_reader.h"
#include "common/output.h"
#include "common/testing/temp_folder.h"
#include "memory/embedding/testing/offline_client.h"

namespace quarrin::code {
namespace {

std::mutex g_lines_mu;
std::vector<std::string> g_lines;

// Joins logger, level number and text with bars, so one string comparison checks the three
// together. The lock is needed because a search logs on its caller's thread.
void keep_log(std::string_view logger, LogLevel level, std::string_view message) {
  std::lock_guard lock(g_lines_mu);
  g_lines.push_back(std::string(logger) + "|" + std::to_string(static_cast<int>(level)) + "|" + std::string(message));
}
void drop_print(Stream, std::string_view) {}

// A retriever whose embedding call raises.
class FailingEmbedder : public Quenlo {
 public:
  using Quenlo::Quenlo;

 protected:
  // Replaces the whole virtual, so the search survives only if the caller of embed_query catches
  // the exception.
  embedding::VectorPtr embed_query(std::string_view) const override { throw std::runtime_error("boom"); }
};

class QuenloCore : public ::testing::Test {
 protected:
  void SetUp() override {
    set_output_sink(OutputSink{&drop_print, &keep_log});
    std::lock_guard lock(g_lines_mu);
    // The list outlives a test, so lines left by an earlier one would spoil the count.
    g_lines.clear();
  }

  json::Value chunk(const std::string& name, const std::string& content, const std::string& hash) {
    return json::parse(R"({"hash_id": ")" + hash + R"(", "name": ")" + name + R"(", "content": ")" + content +
                       R"(", "summary": "", "type": "function", "keywords": [], "start_line": 1, "end_line": 9})");
  }

  // Declared before root_, whose initializer reads its path.
  test_support::TempFolder folder_{"quarrin_quenlo"};
  std::string root_ = folder_.path();
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_ = test_support::offline_client();
};

TEST_F(QuenloCore, AFailingEmbeddingIsLoggedOnceAndTheSearchGoesOn) {
  CodingContextStore store(root_);
  Vontar vesker(root_, client_);
  store.store_file_chunks("a", "x.py", json::Value(json::Array{chunk("parser", "find parser", "h1")}));
  FailingEmbedder retriever(store, vesker);
  CodeSearchResult out = retriever.search("a", "find parser");
  ASSERT_EQ(out.results.size(), 1u);
  std::lock_guard lock(g_lines_mu);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "quarrin_mcp.nimbrel_coding.quenlo|30|Embedding generation failed for query 'find parser': boom");
}

TEST_F(QuenloCore, KeptViewsAnswerAsAFreshRetriever) {
  CodingContextStore store(root_);
  Vontar vesker(root_, client_);
  Quenlo warm(store, vesker, client_);
  json::Array chunks;
  // i % 4 spreads beta0 to beta3 over the chunks, so "beta1" matches chunks 1, 5, 9 and so on.
  for (int i = 0; i < 30; ++i) chunks.push_back(chunk("fn" + std::to_string(i), "alpha beta" + std::to_string(i % 4), "h" + std::to_string(i)));
  store.store_file_chunks("a", "x.py", json::Value(chunks));
  store.store_file_chunks("a", "y.py", json::Value(chunks));
  // These searches fill what the warm retriever keeps, before vectors or files change.
  for (const char* q : {"alpha beta1", "fn3 line 4", "beta2 functions"}) {
    warm.search("a", q, 50);
  }
  // h3 belongs to a chunk in both files, while hz has no chunk until the first change below.
  vesker.store_vectors("a", {{"h3", vectors::StoredVector::from_floats({1.0f, 0.5f})},
                             {"hz", vectors::StoredVector::from_floats({0.5f, 1.0f})}});
  // Change files one at a time (in place, added, removed); after each, the
  // warm retriever, which patches what it kept, answers as a fresh one.
  auto same_answers = [&](const char* step) {
    // Shares both stores with the warm one, so a difference can come only from what the warm one
    // kept.
    Quenlo fresh(store, vesker, client_);
    for (const char* q : {"alpha beta1", "gamma changed", "fn3 line 4", "beta2 functions", "fresh words"}) {
      EXPECT_EQ(warm.search("a", q, 50).to_value(), fresh.search("a", q, 50).to_value()) << step << ": " << q;
    }
  };
  // Replaces the chunk hashed h3, so y.py gives up one stored vector and takes up another.
  chunks[3] = chunk("changed", "gamma beta1", "hz");
  store.store_file_chunks("a", "y.py", json::Value(chunks));
  same_answers("changed in place");
  store.store_file_chunks("a", "z.py", json::Value(json::Array{chunk("fresh", "fresh words beta1", "h3")}));
  same_answers("added");
  store.store_file_chunks("a", "x.py", json::Value(json::Array{chunk("fresh", "fresh words alpha", "h9")}));
  same_answers("shrunk");
  store.delete_code_mem("a", "y.py");
  same_answers("removed");
}

// Searches race with vector writes and context re-stores of the same agent;
// run under ThreadSanitizer to check for data races.
TEST_F(QuenloCore, SearchesRaceWithWriters) {
  CodingContextStore store(root_);
  Vontar vesker(root_, client_);
  Quenlo retriever(store, vesker, client_);
  json::Array chunks;
  for (int i = 0; i < 20; ++i) chunks.push_back(chunk("fn" + std::to_string(i), "shared word" + std::to_string(i), "h" + std::to_string(i)));
  store.store_file_chunks("a", "x.py", json::Value(chunks));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        // An exception leaving a thread's function would end the process, so it is counted as a
        // failure instead.
        try {
          CodeSearchResult out = retriever.search("a", "shared word3 line 2", 5);
          if (out.results.size() > 5) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int k = 0; !stop; ++k) {
      // A vector deleted in round k is written again in round k + 7: h7 goes at k = 0 and returns
      // at k = 7.
      vesker.store_vectors("a", {{"h" + std::to_string(k % 20), vectors::StoredVector::from_floats({1.0f, 0.5f})}});
      vesker.delete_vector("a", "h" + std::to_string((k + 7) % 20));
    }
  });
  threads.emplace_back([&] {
    // Stores the same chunks again, so the file is rewritten while its content stays equal.
    for (int k = 0; !stop; ++k) store.store_file_chunks("a", "x.py", json::Value(chunks));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  // Joining comes before the count is read and before the stores the threads use are destroyed.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(QueryAnalysis, IntentScannersMatchTheFixedPatterns) {
  using quenlo::QueryIntent;
  EXPECT_EQ(quenlo::detect_query_intent("which x use"), QueryIntent::kUsage);
  // The newline parts "which" from "use", so the word count decides.
  EXPECT_EQ(quenlo::detect_query_intent("which x\nuse it now please"), QueryIntent::kConcept);
  EXPECT_EQ(quenlo::detect_query_intent("a used b"), QueryIntent::kSymbol);
  // "call" inside "recall" has no word boundary before it.
  EXPECT_EQ(quenlo::detect_query_intent("recall it"), QueryIntent::kSymbol);
  // 12 comes from the "line" pattern, being too short for the bare-number one; 0123 has four
  // digits and reads as 123.
  EXPECT_EQ(quenlo::extract_line_numbers("line:  \t 12 and 0123"), (std::vector<int64_t>{12, 123}));
}

}  // namespace
}  // namespace quarrin::code
