#include "code/corvane/import_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrin::code {
namespace {

std::vector<std::string> scan(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (auto m = find_import(text, pos)) {
    out.push_back(std::string(text.substr(m->begin, m->end - m->begin)) + "|" + std::string(m->module) +
                  (m->from_form ? "|from" : "|import"));
    pos = m->end;
  }
  return out;
}

TEST(ImportScanner, MatchesLikeTheHostPattern) {
  EXPECT_EQ(scan("line:1 import os line:2 from a.b import c"),
            (std::vector<std::string>{"line:1 import os|os|import", "line:2 from a.b import|a.b|from"}));
  // The marker is dropped when no import follows it directly.
  EXPECT_EQ(scan("line:3 x = 1; import os.path as p"), (std::vector<std::string>{"import os.path|os.path|import"}));
  // No word boundaries, lower case only.
  EXPECT_EQ(scan("# reimport x IMPORT y"), (std::vector<std::string>{"import x|x|import"}));
  // A from-form that never reaches "import" falls back to the import-form later.
  EXPECT_EQ(scan("from a b import c"), (std::vector<std::string>{"import c|c|import"}));
  // Unicode white space and word characters.
  EXPECT_EQ(scan("from\xE2\x80\x83uni\xC3\xA9.x\xC2\xA0import"),
            (std::vector<std::string>{"from\xE2\x80\x83uni\xC3\xA9.x\xC2\xA0import|uni\xC3\xA9.x|from"}));
  EXPECT_TRUE(scan("import").empty());
  EXPECT_TRUE(scan("").empty());
}

}  // namespace
}  // namespace quarrin::code
