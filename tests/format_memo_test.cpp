// printf hands out a remembered text for a repeated format and arguments; whatever it hands
// out must be what snprintf makes of that call.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/format_memo.h"

namespace {

// Runs formats and arguments through format_memo and compares the text with snprintf's or with
// literals. memo() wraps the arguments in a va_list, lends a 256-byte scratch buffer, checks the
// printf-style result against the size, and copies the text before scratch goes out of scope. What
// one call leaves behind may affect the next, so the order and repetition of calls are part of the
// input. The last test measures text with shape_of and formats nothing.
std::string memo(const char* format, ...) {
  char scratch[256];
  va_list args;
  va_start(args, format);
  const platform::detail::Formatted out =
      platform::detail::format_memo(scratch, sizeof scratch, format, args);
  va_end(args);
  EXPECT_EQ(static_cast<std::size_t>(out.result), out.size);
  return std::string(out.text, out.size);
}

TEST(FormatMemo, repeated_and_changed_arguments_give_what_snprintf_gives) {
  char expected[64];
  for (long v : {0x44L, 0x44L, 0x45L, 0x45L, 0xFFFFFFL, 0x44L}) {
    std::snprintf(expected, sizeof expected, "\n position =%8lX", v);
    EXPECT_EQ(memo("\n position =%8lX", v), expected) << v;
  }
  // 0.0 and -0.0 compare equal but print differently, so remembered doubles cannot be matched with
  // ==.
  for (double d : {121.33333, 121.33333, 0.0, -0.0, 0.0, 100000.0}) {
    std::snprintf(expected, sizeof expected, "%7.1f RPM", d);
    EXPECT_EQ(memo("%7.1f RPM", d), expected) << d;
  }
  for (int m : {4, 1, 1, 2, 4}) EXPECT_EQ(memo("%1d", m), std::to_string(m));
  EXPECT_EQ(memo("%d %ld %lld %zu %c", -1, 2L, 3LL, std::size_t{4}, 'x'), "-1 2 3 4 x");
  EXPECT_EQ(memo("%d %ld %lld %zu %c", -1, 2L, 3LL, std::size_t{5}, 'x'), "-1 2 3 5 x");
}

TEST(FormatMemo, a_format_rewritten_in_the_same_buffer_is_formatted_afresh) {
  char format[16];
  std::strcpy(format, "a=%d");
  EXPECT_EQ(memo(format, 7), "a=7");
  // Same address and same argument as before: a match on the pointer alone would still give "a=7".
  std::strcpy(format, "b=%d");
  EXPECT_EQ(memo(format, 7), "b=7");
}

TEST(FormatMemo, strings_are_never_taken_from_memory) {
  char text[8];
  std::strcpy(text, "one");
  EXPECT_EQ(memo("%s", text), "one");
  std::strcpy(text, "two");
  EXPECT_EQ(memo("%s", text), "two");
  EXPECT_EQ(memo("%*d", 4, 1), "   1");
  // The width is an argument too: 4 puts three blanks before the 1, 2 puts one.
  EXPECT_EQ(memo("%*d", 2, 1), " 1");
}

TEST(FormatMemo, long_texts_are_formatted_whole_every_time) {
  const std::string wide(200, 'w');
  const std::string format = wide + "%d";
  EXPECT_EQ(memo(format.c_str(), 1), wide + "1");
  EXPECT_EQ(memo(format.c_str(), 2), wide + "2");
}

TEST(TextShape, simple_texts_are_measured_and_others_left_to_the_byte_walk) {
  using platform::detail::shape_of;
  struct Case {
    const char* text;
    bool simple;
    int head, breaks, tail;
  } cases[] = {
      {"abc", true, 3, 0, 0},
      {"\n position =      44", true, 0, 1, 19},
      {"ab\ncd\n", true, 2, 2, 0},
      {"a\tb", false, 0, 0, 0},
      {"a\rb", false, 0, 0, 0},
      {"\xc3\xa9", false, 0, 0, 0},
  };
  // For "ab\ncd\n" head is the 2 characters before the first newline, breaks the 2 newlines, tail
  // the 0 characters after the last.
  for (const Case& c : cases) {
    const auto shape = shape_of(c.text, std::strlen(c.text));
    EXPECT_EQ(shape.simple, c.simple) << c.text;
    if (!c.simple) continue;
    EXPECT_EQ(shape.head, c.head) << c.text;
    EXPECT_EQ(shape.breaks, c.breaks) << c.text;
    EXPECT_EQ(shape.tail, c.tail) << c.text;
  }
  const std::string line(81, 'x');
  EXPECT_FALSE(shape_of(line.c_str(), line.size()).simple);
}

}  // namespace
