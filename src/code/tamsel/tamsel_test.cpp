/*
 * Checks the parts of code search and indexing that need no store: timing counters, call-chain
 * lines, purpose groups, default summaries and the reading of source files. Inputs are small JSON
 * texts or a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "code/tamsel/chunk_source.h"
#include "code/tamsel/perf_tracker.h"
#include "code/tamsel/tamsel_search.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_reader.h"

namespace quarrin::code {
namespace {

json::Value parse(const std::string& text) { return json::parse(text); }

// Eight threads of 1000 records make 8000. Since 0.5 and its partial sums are exact in binary, the
// total is exactly 4000.0 in whatever order the threads run, and a lost update would show.
TEST(PerfTracker, UpdatesFromManyThreadsAreNeverTorn) {
  PerfTracker perf;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) perf.record("search", 0.5);
    });
  }
  for (std::thread& t : threads) t.join();
  const json::Value counters = perf.counters();
  EXPECT_EQ(counters.at("search").at("count").as_int(), 8000);
  EXPECT_EQ(counters.at("search").at("total_ms").as_float(), 4000.0);
  EXPECT_EQ(perf.profile().at("profile").at("search").at("avg_ms").as_float(), 0.5);
}

// Covers the difference between absent and null: the second call has no line and prints None, and
// the null name prints None rather than "unknown". The true start line shows that values are
// written in Python's style.
TEST(CallChain, LinesOfHitsAndCalls) {
  ScoredChunk hit;
  hit.file_path = "a/b/c.py";
  hit.chunk = parse(R"({"name": "f", "start_line": 3, "calls": [{"target": "g", "line": 4}, {"target": 1.5}]})");
  ScoredChunk bare;
  bare.file_path = "plain";
  bare.chunk = parse(R"({"name": null, "start_line": true})");
  EXPECT_EQ(call_chain({hit, bare}),
            (std::vector<std::string>{"c.py:f [line 3]", "  \u2192 g [line 4]", "  \u2192 1.5 [line None]",
                                      "plain:None [line True]"}));
}

TEST(PurposeGroup, FirstPurposeBySubstringOfTheLowerCasedText) {
  EXPECT_EQ(purpose_group(parse(R"({"content": "Feedback"})")), 0u);
  EXPECT_EQ(purpose_group(parse(R"({"content": "x", "summary": "LOOKUP"})")), 1u);
  EXPECT_EQ(purpose_group(parse(R"({"content": "HASH"})")), 2u);
  EXPECT_EQ(purpose_group(parse(R"({"summary": "prompt"})")), 3u);
  EXPECT_EQ(purpose_group(parse(R"({})")), 4u);
  // The space between content and summary joins no keyword across them.
  EXPECT_EQ(purpose_group(parse(R"({"content": "d", "summary": "b"})")), 4u);
  // A null content is present and not text, so it throws, whereas the missing content above counts
  // as empty.
  EXPECT_THROW(purpose_group(parse(R"({"content": null})")), TypeError);
  EXPECT_THROW(purpose_group(parse(R"({"summary": 3})")), TypeError);
}

// Chunks are changed in place. Missing, empty and null summaries are all filled; a missing name
// becomes "unnamed" and the number 7 is written as text.
TEST(FillSummaries, OnlyMissingOrEmptyOnes) {
  json::Value chunks = parse(R"([{"name": "f"}, {"summary": ""}, {"summary": null, "name": 7}, {"summary": "kept"}])");
  fill_summaries(chunks);
  EXPECT_EQ(chunks.as_array()[0].at("summary").as_string(), "Code unit: f");
  EXPECT_EQ(chunks.as_array()[1].at("summary").as_string(), "Code unit: unnamed");
  EXPECT_EQ(chunks.as_array()[2].at("summary").as_string(), "Code unit: 7");
  EXPECT_EQ(chunks.as_array()[3].at("summary").as_string(), "kept");
}

TEST(ReadSourceText, OnlyRegularFiles) {
  char folder[] = "/tmp/tamsel_test_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir(folder);
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a reader that
  // did not refuse it would hang the test.
  EXPECT_THROW(read_source_text(fifo), ValueError);
  try {
    read_source_text(dir);
    FAIL() << "a folder was read";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EISDIR);
  }
  EXPECT_THROW(read_source_text(dir + "/missing"), OSError);
  files::write_file_atomic(dir + "/a.py", "a\r\nb\rc\xff");
  // CRLF and a lone CR both become LF, and the invalid byte becomes U+FFFD, whose UTF-8 form is
  // the three bytes expected here.
  EXPECT_EQ(read_source_text(dir + "/a.py"), "a\nb\nc\xef\xbf\xbd");
  files::remove_tree(dir);
}

}  // namespace
}  // namespace quarrin::code
