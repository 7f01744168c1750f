/*
 * Checks the one-shot digest against known SHA-256 answers, then holds the incremental, moved and
 * tailed forms to that one-shot result. Whitespace collapsing and the UUID layout are tested
 * through the text they produce.
 */
#include "common/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "common/errors.h"

namespace quarrin::ids {
namespace {

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
  EXPECT_THROW(h.update("d"), ValueError);
}

TEST(Sha256, MovedObjectCarriesTheState) {
  Sha256 a;
  a.update("ab");
  Sha256 b(std::move(a));
  b.update("c");
  // The move left a null context and set done_, so the call throws before reaching OpenSSL.
  EXPECT_THROW(a.update("x"), ValueError);  // NOLINT(bugprone-use-after-move)
  Sha256 c;
  c = std::move(b);
  EXPECT_EQ(c.hex_digest(), sha256_hex("abc"));
}

TEST(Sha256, DigestWithTailLeavesTheStreamOpen) {
  Sha256 h;
  EXPECT_EQ(h.hex_digest_with(""), sha256_hex(""));
  std::string fed;
  // Across the 64-byte block edge, so a copied partial block is checked too.
  for (int i = 0; i < 40; ++i) {
    // Pieces cycle through 1 to 7 bytes, 155 in all, so the stream crosses the block edges at 64
    // and 128.
    std::string piece(static_cast<size_t>(i % 7) + 1, static_cast<char>('a' + i % 26));
    h.update(piece);
    fed += piece;
    ASSERT_EQ(h.hex_digest_with("]}"), sha256_hex(fed + "]}")) << i;
  }
  EXPECT_EQ(h.hex_digest(), sha256_hex(fed));
  EXPECT_THROW(h.hex_digest_with("x"), ValueError);
}

TEST(HashId, IgnoresHowWordsAreSpaced) {
  EXPECT_EQ(hash_id("  a \t b\n"), sha256_hex("a b"));
  EXPECT_EQ(hash_id("a\xE3\x80\x80" "b\xC2\xA0"), sha256_hex("a b"));  // U+3000, U+00A0
  EXPECT_EQ(hash_id("x\xE2\x80\x8B" "y"), sha256_hex("x\xE2\x80\x8B" "y"));  // U+200B is no space
}

TEST(Uuid4, FormAndBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string u = uuid4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    // Index 14 is the high nibble of byte 6, after 12 digits and two hyphens; index 19 is that of
    // byte 8.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quarrin::ids
