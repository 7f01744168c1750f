#include "code/skelby/python_metadata.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarrin::code {
namespace {

class NoHost : public SourceHost {
 public:
  std::optional<std::string> constant_text(NodeId) override { return std::nullopt; }
  std::optional<std::string> unparse(NodeId) override { return std::nullopt; }
};

TEST(PythonMetadata, SegmentsAreCutFromSplitlinesLines) {
  SyntaxTree tree;
  NoHost host;
  const std::string four_lines = "a\nb\nc\nd\n";
  PythonMetadata metadata(tree, four_lines, host);
  EXPECT_EQ(metadata.get_segment(3, 5), "c\nd");   // the end stops at the last line
  EXPECT_EQ(metadata.get_segment(5, 6), "");       // starts past the end
  EXPECT_EQ(metadata.get_segment(2, std::nullopt), "b\nc\nd");
  EXPECT_EQ(metadata.get_segment(2, 2), "b");
  EXPECT_EQ(metadata.get_segment(3, 2), "");

  // A form feed ends a line here, though not for the parser.
  const std::string form_feed = "x = 1\n\x0c\ny = 2\n";
  PythonMetadata shifted(tree, form_feed, host);
  EXPECT_EQ(shifted.get_segment(3, 3), "");
  EXPECT_EQ(shifted.get_segment(4, 4), "y = 2");
}

TEST(PythonMetadata, NoImportsInAnEmptyTree) {
  SyntaxTree tree;
  NoHost host;
  PythonMetadata metadata(tree, "", host);
  EXPECT_TRUE(metadata.get_external_imports().empty());
}

}  // namespace
}  // namespace quarrin::code
