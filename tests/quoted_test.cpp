// Quoting for messages: every byte that could break the line or drive a terminal is escaped,
// valid UTF-8 text is kept, and the quoted text reads back unambiguously.
#include "pc/quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quoted, EscapesWhatCouldBreakTheLineOrDriveATerminal) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"movie.gif", "\"movie.gif\""},
      {"", "\"\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0end", 7), "\"nul\\x00end\""},
      {"\x1b[2J\x07\x7f", "\"\\x1b[2J\\x07\\x7f\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      // UTF-8 letters stay; the C1 controls (U+0080..U+009F) do not.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x9b"
       "1m",
       "\"\\xc2\\x9b1m\""},
      {"\xc2\xa0", "\"\xc2\xa0\""},
      // Bytes that are not valid UTF-8, one by one: a lone CSI, a cut sequence, an overlong
      // form, a surrogate, a code point past Unicode.
      {"\x9b"
       "31m",
       "\"\\x9b31m\""},
      {"a\xe2\x82", "\"a\\xe2\\x82\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::quoted(c.text), c.quoted) << c.quoted;
}

TEST(Escaped, LeavesQuotesAndBackslashesOfAMadeMessage) {
  EXPECT_EQ(pc::escaped("SWEEPS_TRACE=\"a\\nb\" x\ny\x1b"), "SWEEPS_TRACE=\"a\\nb\" x\\ny\\x1b");
}

}  // namespace
