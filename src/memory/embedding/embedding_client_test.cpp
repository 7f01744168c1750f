#include "memory/embedding/embedding_client.h"

#include <gtest/gtest.h>

namespace quarrin::embedding {
namespace {

TEST(RemoteEmbeddingClient, RedactsUrlSecrets) {
  EXPECT_EQ(redact_url("https://u:p@h:1/a/b?k=v#f"), "https://h:1/a/b");
  EXPECT_EQ(redact_url("http://h/a@b"), "http://h/a@b");  // an @ in the path is no user part
  EXPECT_EQ(redact_url("http://u@h"), "http://h");
  EXPECT_EQ(redact_url("http://h#x?y"), "http://h");
  EXPECT_EQ(redact_url("h/x?q"), "h/x");
}

TEST(RemoteEmbeddingClient, DefaultEndpointIsTheGradioPath) {
  const std::string& url = RemoteEmbeddingClient::default_api_url();
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_NE(url.find("/gradio_api/call/embed_dense"), std::string::npos);
}

}  // namespace
}  // namespace quarrin::embedding
