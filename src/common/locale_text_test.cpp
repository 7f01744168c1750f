#include "common/locale_text.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <langinfo.h>

#include <string>
#include <string_view>

namespace quarrin::locale_text {
namespace {

class LocaleText : public ::testing::Test {
 protected:
  void SetUp() override {
    utf8_ = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
    if (utf8_ == locale_t{}) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
  }
  void TearDown() override {
    if (utf8_ != locale_t{}) ::freelocale(utf8_);
  }
  locale_t utf8_{};
};

// Undecodable bytes become U+DC80..U+DCFF, written in their three-byte form.
TEST_F(LocaleText, DecodesAsTheHostUnderUtf8) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"Not a directory", "Not a directory"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xED\xB3\xBF" "b"},                           // U+DCFF
      {"x\xC3", "x\xED\xB3\x83"},                                 // cut short at the end
      {"\xC3(", "\xED\xB3\x83("},                                 // bad continuation: one byte, then on
      {"\xED\xA0\x80", "\xED\xB3\xAD\xED\xB2\xA0\xED\xB2\x80"},   // an encoded surrogate: three bytes
      {"\xF4\x90\x80\x80", "\xED\xB3\xB4\xED\xB2\x90\xED\xB2\x80\xED\xB2\x80"},  // past U+10FFFF
      {std::string_view("ab\0cd", 5), "ab"},                     // a C string ends at NUL
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes, utf8_), c.text) << c.bytes;
}

TEST_F(LocaleText, LeavesTheThreadsLocaleAsItWas) {
  const locale_t before = ::uselocale(locale_t{});
  decode("\xFF", utf8_);
  EXPECT_EQ(::uselocale(locale_t{}), before);
}

// The test program starts in the "C" locale.
TEST(LocaleTextStrerror, WordsTheCLocalesText) {
  capture_global_locale();
  EXPECT_EQ(strerror(ENOTDIR), "Not a directory");
  EXPECT_EQ(strerror(ENOENT), "No such file or directory");
  EXPECT_EQ(strerror(123456), "Unknown error 123456");
  EXPECT_EQ(strerror(-1), "Unknown error -1");
}

// The core follows the global locale only as captured: a change counts
// from the next capture, never half-way through a text.
TEST(LocaleTextCapture, TheLatestCaptureIsInForce) {
  auto codeset = [] { return std::string(::nl_langinfo_l(CODESET, current_locale()->get())); };
  capture_global_locale();
  const std::string before = codeset();
  if (::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
  EXPECT_EQ(codeset(), before);
  capture_global_locale();
  EXPECT_EQ(codeset(), "UTF-8");
  const auto held = current_locale();
  ::setlocale(LC_ALL, "C");
  capture_global_locale();
  EXPECT_EQ(codeset(), before);
  // A copy handed out stays valid after a newer capture replaces it.
  EXPECT_EQ(std::string(::nl_langinfo_l(CODESET, held->get())), "UTF-8");
  EXPECT_EQ(decode("caf\xC3\xA9", held->get()), "caf\xC3\xA9");
}

}  // namespace
}  // namespace quarrin::locale_text
