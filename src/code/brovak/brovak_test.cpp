/*
 * Runs process_file_chunks against a real chunk store and vector store in a temporary folder, with
 * the embedding batch replaced by a script. The tests process chunks for agent "a", then read back
 * stored vector ids, captured log lines and recorded batches. They pin which vectors are kept when
 * the batch throws, answers short or with zeros, or is never reached.
 */
#include "code/brovak/brovak.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/testing/temp_folder.h"
#include "common/json_reader.h"
#include "common/output.h"

namespace quarrin::code {
namespace {

std::mutex g_log_mu;
// Outlives each fixture, so SetUp empties it to keep one test's lines out of the next.
std::vector<std::string> g_log;

void record_log(std::string_view logger, LogLevel, std::string_view message) {
  std::lock_guard lock(g_log_mu);
  g_log.push_back(std::string(logger) + ": " + std::string(message));
}
void drop_line(Stream, std::string_view) {}

// A builder whose batch call answers from a script, so the paths a real
// client cannot reach (a batch that raises, fewer vectors than texts) run.
class ScriptedBrovak : public Brovak {
 public:
  using Brovak::Brovak;
  // Set it before processing chunks that need embedding: an empty std::function throws
  // bad_function_call, which prepare() would record as a failed batch.
  std::function<std::vector<embedding::VectorPtr>(const std::vector<std::string>&)> script;
  std::vector<std::vector<std::string>> batches;

 protected:
  std::vector<embedding::VectorPtr> embed_texts(const std::vector<std::string>& texts) override {
    // Recorded before the script runs, so a batch that throws is still counted.
    batches.push_back(texts);
    return script(texts);
  }
};

// The fixed 1.0 keeps the vector from being all zero, which would count as a failed embedding.
embedding::VectorPtr vec(float x) { return embedding::share(embedding::PlainVector({x, 1.0f})); }

class BrovakBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    set_output_sink(OutputSink{&drop_line, &record_log});
    g_log.clear();
    embedding::ClientOptions options;
    options.api_url = "http://127.0.0.1:9/embed";
    options.cache_embeddings = false;
    client_ = std::make_shared<embedding::RemoteEmbeddingClient>(options);
    store_ = std::make_unique<CodingContextStore>(root_);
    vontar_ = std::make_unique<Vontar>(root_, client_);
    builder_ = std::make_unique<ScriptedBrovak>(*store_, *vontar_);
  }

  json::Value stored_ids() {
    json::Value out = json::Value::array();
    for (const auto& [id, v] : *vontar_->load_vectors("a")) out.push_back(json::Value(id));
    return out;
  }

  // Order matters: root_ reads folder_, and reverse destruction drops the builder before the
  // stores it references.
  test_support::TempFolder folder_{"brovak-test"};
  std::string root_ = folder_.path();
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  std::unique_ptr<CodingContextStore> store_;
  std::unique_ptr<Vontar> vontar_;
  std::unique_ptr<ScriptedBrovak> builder_;
};

TEST_F(BrovakBatch, AFailingBatchIsLoggedAndTheChunksAreStoredWithoutItsVectors) {
  // "r" has its vector only in the registry: copied although the batch fails.
  store_->save_chunks(json::parse(R"({"r": {"hash_id": "r", "vector": [0.5, 0.5]}})"));
  builder_->script = [](const std::vector<std::string>&) -> std::vector<embedding::VectorPtr> {
    throw std::runtime_error("service exploded");
  };
  json::Value result = builder_->process_file_chunks(
      "a", "f.py", json::parse(R"([{"hash_id": "r", "name": "r"}, {"hash_id": "n", "name": "n"}])"));
  EXPECT_EQ(result.at("message").as_string(), "File chunks stored. Count: 2");
  EXPECT_EQ(g_log, std::vector<std::string>{"quarrin_mcp.nimbrel_coding.brovak: Batch embedding failed: service exploded"});
  EXPECT_EQ(builder_->batches.size(), 1u);
  EXPECT_EQ(stored_ids(), json::parse(R"(["r"])"));
  // The embedding_id is set from the hash id before the batch runs, so "n" has one without a
  // vector.
  EXPECT_EQ(store_->get_cached_chunk("n").at("embedding_id").as_string(), "n");
}

TEST_F(BrovakBatch, OnlyRealAnswersOfTheLeadingPairsAreStored) {
  builder_->script = [](const std::vector<std::string>&) {
    // a zero vector stands for a failed text; one vector is missing
    return std::vector<embedding::VectorPtr>{vec(1.0f), embedding::share(embedding::PlainVector({0.0f, 0.0f})), vec(3.0f)};
  };
  builder_->process_file_chunks(
      "a", "f.py", json::parse(R"([{"hash_id": "x", "name": "x"}, {"hash_id": "z", "name": "z"},
                                   {"name": "no id"}, {"hash_id": "late", "name": "late"}])"));
  // Four texts meet three answers, so min(3, 4) = 3 pairs are read: x is stored, z is zero, the
  // third chunk has no hash id, and late gets no answer.
  EXPECT_EQ(stored_ids(), json::parse(R"(["x"])"));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(BrovakBatch, AnErrorWhileReadingTheChunksWritesTheCopiesFoundBeforeIt) {
  store_->save_chunks(json::parse(R"({"r": {"hash_id": "r", "vector": [0.5, 0.5]}})"));
  builder_->script = [](const std::vector<std::string>&) { return std::vector<embedding::VectorPtr>{}; };
  EXPECT_THROW(builder_->process_file_chunks("a", "f.py", json::parse(R"([{"hash_id": "r"}, {"name": 5}])")),
               TypeError);
  // The first chunk queues the copy of "r"; the second throws on its numeric name, and prepare()
  // saves the copy before rethrowing.
  EXPECT_EQ(stored_ids(), json::parse(R"(["r"])"));
  EXPECT_TRUE(builder_->batches.empty());
  EXPECT_TRUE(store_->load_agent_data("a", "file_contexts").empty());
}

}  // namespace
}  // namespace quarrin::code
