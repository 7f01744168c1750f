/*
 * Pins down the dialect's pure functions with literal inputs: URL detection, the call body, event
 * id checks, the payload rule and the stream scan. Vectors are compared as dumped JSON text, with
 * "none" standing for no result, so each expectation also fixes the output's spacing.
 */
#include "memory/embedding/gradio_dialect.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarrin::embedding {
namespace {

std::string vector_text(const StreamScan& scan) {
  return scan.vector ? json::dump_line(*scan.vector) : "none";
}

TEST(GradioDialect, CallBodyEscapesNonAscii) {
  EXPECT_EQ(gradio_call_body("hi"), R"({"data": ["hi"]})");
  // The two UTF-8 bytes C3 A9 are U+00E9, which must leave as an ASCII escape.
  EXPECT_EQ(gradio_call_body("\xc3\xa9"), R"({"data": ["\u00e9"]})");
}

TEST(GradioDialect, UrlMarkers) {
  EXPECT_TRUE(is_gradio_url("https://h/gradio_api/call/embed_dense"));
  EXPECT_TRUE(is_gradio_url("http://h/x/call/y"));
  EXPECT_FALSE(is_gradio_url("http://h/v1/embed"));
  // The marker search is case-sensitive.
  EXPECT_FALSE(is_gradio_url("http://h/Gradio_API/x"));
}

TEST(GradioDialect, ResultUrlTakesOnlyPlainIds) {
  EXPECT_EQ(gradio_result_url("http://h/p", json::Value(std::string("abc_D-9"))), "http://h/p/abc_D-9");
  EXPECT_EQ(gradio_result_url("http://h/p", json::parse("42")), "http://h/p/42");
  // The quoted entries are JSON strings with a forbidden character or no characters; the rest are
  // values of other kinds, or a negative integer.
  for (const char* bad : {R"("../x")", R"("a/b")", R"("a?b")", R"("")", R"("a%2f")", "-1", "1.5", "null", "[]"}) {
    EXPECT_THROW(gradio_result_url("http://h/p", json::parse(bad)), ValueError) << bad;
  }
}

TEST(GradioDialect, PayloadRule) {
  auto rule = [](const char* text) {
    auto v = parse_gradio_payload(json::parse(text));
    return v ? json::dump_line(*v) : std::string("none");
  };
  EXPECT_EQ(rule("[1, 2]"), "[1, 2]");
  EXPECT_EQ(rule("[[1, 2], [3]]"), "[1, 2]");
  EXPECT_EQ(rule(R"([{"vector": [1, 0], "dense_embedding": [0, 1]}])"), "[0, 1]");
  // An empty array under a listed key is no vector, so the search falls through to the unlisted
  // "scores".
  EXPECT_EQ(rule(R"([{"embedding": [], "scores": [0, 1]}])"), "[0, 1]");
  EXPECT_EQ(rule(R"([{"embedding": "x"}])"), "none");
  EXPECT_EQ(rule(R"([[]])"), "none");
  // A boolean is not a number, and the 1 after it is never looked at.
  EXPECT_EQ(rule(R"([true, 1])"), "none");
  EXPECT_EQ(rule(R"(["a"])"), "none");
}

TEST(GradioDialect, StreamLines) {
  EXPECT_EQ(vector_text(scan_gradio_stream("event: complete\ndata: [[3, 4]]\n\n")), "[3, 4]");
  EXPECT_TRUE(scan_gradio_stream("event: complete\n").complete);
  EXPECT_TRUE(scan_gradio_stream("  event:complete \r\n").complete);
  EXPECT_FALSE(scan_gradio_stream("event: completed\nevent: Complete\ndata: complete").complete);
  // The third line replaces the first line's vector; the non-JSON line and the empty array leave
  // the result alone.
  EXPECT_EQ(vector_text(scan_gradio_stream("data: [[1, 0]]\ndata: nope\ndata: [[0, 1]]\ndata: []")), "[0, 1]");
  EXPECT_EQ(vector_text(scan_gradio_stream("data:\ndata: {}\ndata: 5\nid: 1\n: comment")), "none");
  // ED A0 80 would encode a surrogate, which UTF-8 forbids, so the valid vector before it is not
  // returned.
  EXPECT_THROW(scan_gradio_stream("data: [[1]]\n\xed\xa0\x80"), ValueError);
}

}  // namespace
}  // namespace quarrin::embedding
