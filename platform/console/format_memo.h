// printf's formatting, done once per distinct text: a sampler prints the same line for as
// long as its shaft stands still (and for many samples while it turns), so the text that the
// C library formatted for the same format and the same arguments is handed out again.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace platform::detail {

// How a text moves a cursor when it holds only printable ASCII and line breaks, and no line of
// it reaches past column 80 from where it starts: `head` characters before the first line
// break, `breaks` line breaks, `tail` characters after the last one.
struct TextShape {
  bool simple = false;
  std::uint16_t head = 0;
  std::uint16_t breaks = 0;
  std::uint16_t tail = 0;
};
TextShape shape_of(const char* text, std::size_t size);

struct Formatted {
  const char* text;
  std::size_t size;  // bytes of text, at most the buffer's
  int result;        // vsnprintf's return value
  TextShape shape;
};

// vsnprintf into `scratch` (of `capacity` bytes), or the remembered text when `format` and
// the arguments equal those of the last call with this format. Formats with conversions whose
// arguments cannot be compared by value (%s, %p, %n, '*', long double) are always formatted.
Formatted format_memo(char* scratch, std::size_t capacity, const char* format, va_list args);

}  // namespace platform::detail
