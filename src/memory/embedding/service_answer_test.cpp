/*
 * Follows a service answer from raw text to the picked embedding: a nesting check on the text,
 * parse_answer, then parse_rest_answer. Results are compared as dumped JSON, so number formatting
 * is pinned along with the values. The last test also fixes the request body.
 */
#include "memory/embedding/service_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"
#include "memory/embedding/rest_dialect.h"
#include "common/json_writer.h"

namespace quarrin::embedding {
namespace {

TEST(ServiceAnswer, NestingCapIgnoresBracketsInStrings) {
  EXPECT_NO_THROW(check_nesting("[[[1]]]", 3));
  EXPECT_THROW(check_nesting("[[[[1]]]]", 3), ValueError);
  // Cap 1 holds only if quoted brackets go uncounted; the escaped quote must not end the second
  // string early.
  EXPECT_NO_THROW(check_nesting(R"(["[[[[[[", "\"[[[[["])", 1));
  EXPECT_THROW(check_nesting(R"({"a": {"b": [{}]}})", 3), ValueError);
  EXPECT_NO_THROW(check_nesting(std::string(100000, ']'), 1));  // malformed, left to the parser
}

TEST(ServiceAnswer, ParseAnswerChecksBeforeParsing) {
  EXPECT_EQ(json::dump_line(parse_answer("[1, 2.5]")), "[1, 2.5]");
  EXPECT_THROW(parse_answer(std::string(200000, '[')), ValueError);
  EXPECT_THROW(parse_answer("[1]\xc3"), UnicodeError);
  EXPECT_THROW(parse_answer("nope"), JsonDecodeError);
}

TEST(ServiceAnswer, RestAnswerRule) {
  auto pick = [](const char* text) { return json::dump_line(parse_rest_answer(parse_answer(text))); };
  EXPECT_EQ(pick("[3, 4]"), "[3, 4]");
  EXPECT_EQ(pick("[[]]"), "[]");
  EXPECT_EQ(pick(R"({"data": [{"dense_embedding": [1, 0]}], "embedding": [0, 1]})"), "[1, 0]");
  // The first data item has no embedding key here, so the top-level one is used.
  EXPECT_EQ(pick(R"({"data": [{"other": 1}], "embedding": [0, 1]})"), "[0, 1]");
  // A key that is present with null still wins; dense_embedding is not tried.
  EXPECT_EQ(pick(R"({"embedding": null, "dense_embedding": [1]})"), "null");
  try {
    parse_rest_answer(parse_answer("[]"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unknown embedding response format: array");
  }
  EXPECT_THROW(parse_rest_answer(parse_answer("true")), ValueError);
  EXPECT_EQ(rest_request_body("hi"), R"({"inputs": "hi", "options": {"wait_for_model": true}})");
}

}  // namespace
}  // namespace quarrin::embedding
