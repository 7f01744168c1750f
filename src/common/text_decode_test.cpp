#include "common/text_decode.h"

#include <gtest/gtest.h>

namespace quarrin::files {
namespace {

TEST(TextDecode, UniversalNewlines) {
  EXPECT_EQ(translate_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(translate_newlines("no returns"), "no returns");
  std::string text = "\r\r\nx\r";
  translate_newlines_in_place(text);
  EXPECT_EQ(text, "\n\nx\n");
}

// Fed in pieces of every size, the stream gives what the whole-text
// functions give: cut sequences, invalid bytes and CR LF across pieces.
TEST(TextDecodeStream, PiecesGiveTheWholeTextResult) {
  const std::string inputs[] = {
      "",
      "plain ascii\n",
      "a\r\nb\rc\r",
      "\r\r\n\n\r",
      "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC",
      "\xC3",
      "\xC3(\xE2\x82",
      "\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80",
      "\xF0\x9F\x98",
      "x\r\xFF\n\xF0\x9F\r\n",
      "\xEF\xBB\xBF" "bom\r",
  };
  for (const std::string& input : inputs) {
    const std::string want = translate_newlines(decode_utf8_replace(input));
    for (size_t piece = 1; piece <= input.size() + 1; ++piece) {
      TextDecodeStream stream;
      std::string got;
      for (size_t i = 0; i < input.size(); i += piece) stream.feed(std::string_view(input).substr(i, piece), got);
      stream.finish(got);
      EXPECT_EQ(got, want) << "piece " << piece << " of " << input.size();
    }
  }
}

}  // namespace
}  // namespace quarrin::files
