/*
 * Pins down the text forms and labels that chunking relies on: line numbering, hashing, token
 * counts, the choice of chunker, the text chunk's fields and the language of a path. Each test
 * calls the functions directly on short literals, with no syntax tree or host involved.
 */
#include "code/skelby/skelby.h"

#include <gtest/gtest.h>

#include <string>

#include "code/skelby/language.h"
#include "code/skelby/python_chunker.h"
#include "code/skelby/text_chunker.h"
#include "common/ids.h"

namespace quarrin::code {
namespace {

TEST(Skelby, NumberedContentIsOneLineFromStartLine) {
  EXPECT_EQ(numbered_content("a\nb\r\nc", 10), "line:10 a line:11 b line:12 c");
  // No text means no lines, whereas a lone newline is one empty line and still gets its number and
  // the space after it.
  EXPECT_EQ(numbered_content("", 1), "");
  EXPECT_EQ(numbered_content("\n", 1), "line:1 ");
  // A form feed and the line separator U+2028 split lines just as a newline does.
  EXPECT_EQ(numbered_content("x\x0cy\xe2\x80\xa8z\n", 1), "line:1 x line:2 y line:3 z");
  // The start line is not checked: numbering runs from -1 through 0.
  EXPECT_EQ(numbered_content("a\n\n", -1), "line:-1 a line:0 ");
}

TEST(Skelby, CreateChunkHashesTheCollapsedSourceText) {
  ChunkRecord a = Skelby::create_chunk("x =  1\n", "block", "n", 3, 1, "python", 0.25);
  ChunkRecord b = Skelby::create_chunk("\tx = 1", "block", "n", 3, 1, "python", 0.25);
  EXPECT_EQ(a.hash_id, ids::sha256_hex("x = 1"));
  EXPECT_EQ(a.hash_id, b.hash_id);
  EXPECT_EQ(a.content, "line:3 x =  1");
  EXPECT_EQ(a.end_line, 1);
  EXPECT_EQ(a.token_count, 3);  // int(13 * 0.25)
}

TEST(Skelby, TokenCountCountsCodePoints) {
  // "line:1 " and four two-byte characters: 11 code points, 15 bytes.
  ChunkRecord chunk = Skelby::create_chunk("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "t", "n", 1, 1, "text", 1.0);
  EXPECT_EQ(chunk.token_count, 11);
}

TEST(Skelby, GetChunkerPicksByExactLabel) {
  EXPECT_NE(dynamic_cast<PythonChunker*>(Skelby::get_chunker("python").get()), nullptr);
  EXPECT_NE(dynamic_cast<TextChunker*>(Skelby::get_chunker("Python").get()), nullptr);
  EXPECT_NE(dynamic_cast<TextChunker*>(Skelby::get_chunker("").get()), nullptr);
}

TEST(TextChunker, OneChunkNamedAfterTheLastSegment) {
  ChunkRecord chunk = TextChunker().chunk_file("a\nb\n", "docs/readme.txt", 0.25);
  EXPECT_EQ(chunk.name, "readme.txt");
  EXPECT_EQ(chunk.type, "file");
  EXPECT_EQ(chunk.language, "text");
  EXPECT_EQ(chunk.start_line, 1);
  EXPECT_EQ(chunk.end_line, 2);
  EXPECT_EQ(chunk.content, "line:1 a line:2 b");
  EXPECT_EQ(TextChunker().chunk_file("", "", 0.25).name, "unknown");
  EXPECT_EQ(TextChunker().chunk_file("", "", 0.25).end_line, 0);
  // An empty last segment stays empty; only the empty path is named "unknown".
  EXPECT_EQ(TextChunker().chunk_file("x", "dir/", 0.25).name, "");
  EXPECT_EQ(TextChunker().chunk_file("x", "a\\b", 0.25).name, "a\\b");
}

TEST(DetectLanguage, ExtensionOfTheLastComponent) {
  EXPECT_EQ(detect_language("src/App.PY"), "python");
  EXPECT_EQ(detect_language("a.yml"), "yaml");
  EXPECT_EQ(detect_language("a.yaml"), "yaml");
  EXPECT_EQ(detect_language("pkg/.hidden.py"), "python");
  EXPECT_EQ(detect_language("C:\\src\\x.py"), "python");
  // Once the leading dots are skipped no dot is left in ".bashrc" or "..py", so neither has an
  // extension.
  EXPECT_EQ(detect_language(".bashrc"), "other");
  EXPECT_EQ(detect_language("..py"), "other");
  EXPECT_EQ(detect_language("archive.tar.gz"), "other");
  EXPECT_EQ(detect_language("name."), "other");
  EXPECT_EQ(detect_language("dir.d/file"), "other");
  EXPECT_EQ(detect_language(""), "other");
  EXPECT_EQ(detect_language("x.\xe2\x84\xaat"), "kotlin");  // KELVIN SIGN lower-cases to "k"
}

}  // namespace
}  // namespace quarrin::code
