/*
 * Formats printf text through a small table of slots shared by all calls, each able to keep one
 * text with the argument values that produced it. format_memo picks a slot by the format's
 * address, lets parse work out the argument types when the format is new there, then reads the
 * values with take and compares them with the stored ones. On a match it returns the slot's own
 * text; otherwise format_plain writes into the caller's scratch, and a short enough result is
 * copied into the slot. Text returned from a slot holds only until a later call refills that slot.
 */
#include "platform/console/format_memo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform::detail {

namespace {

constexpr int MAX_ARGS = 4;
constexpr std::size_t MAX_TEXT = 128;
constexpr std::size_t MAX_FORMAT = 64;
constexpr std::size_t SLOTS = 16;
constexpr int SCREEN_COLUMNS = 80;

enum class Arg : std::uint8_t { Int, Long, LongLong, Size, Max, Diff, Double };

struct Slot {
  const char* format = nullptr;
  char format_text[MAX_FORMAT] = {};  // the format may live in a reused buffer: compare it too
  // Stored for a refused format too, so parse does not run again while that format keeps the slot.
  bool comparable = false;
  int count = 0;
  Arg kinds[MAX_ARGS] = {};
  // Set while the values, text, size, result and shape here all belong to the same call.
  bool filled = false;
  std::uint64_t values[MAX_ARGS] = {};
  char text[MAX_TEXT] = {};
  std::size_t size = 0;
  int result = 0;
  TextShape shape;
};

Slot slots[SLOTS];

// Reads the conversions of `format`; false when one of them takes an argument that cannot be
// compared by value, or there are more than MAX_ARGS.
bool parse(const char* format, Slot& slot) {
  slot.count = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == '*') return false;
    Arg kind = Arg::Int;
    // Variadic short and char arguments arrive promoted to int, so h and hh leave the kind alone.
    if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l') {
      ++p;
      kind = Arg::Long;
      if (*p == 'l') {
        ++p;
        kind = Arg::LongLong;
      }
    } else if (*p == 'z') {
      ++p;
      kind = Arg::Size;
    } else if (*p == 'j') {
      ++p;
      kind = Arg::Max;
    } else if (*p == 't') {
      ++p;
      kind = Arg::Diff;
    }
    // strchr also finds the terminating NUL, so a format that ends inside a conversion would pass
    // the next test.
    if (*p == '\0') return false;
    if (std::strchr("diouxXc", *p) != nullptr) {
      // as read
    } else if (std::strchr("fFeEgGaA", *p) != nullptr && kind == Arg::Int) {
      kind = Arg::Double;
    } else {
      return false;  // %s, %p, %n, long double, wide characters
    }
    if (slot.count == MAX_ARGS) return false;
    slot.kinds[slot.count++] = kind;
  }
  return true;
}

std::uint64_t take(Arg kind, va_list& args) {
  switch (kind) {
    case Arg::Int: return static_cast<std::uint64_t>(va_arg(args, int));
    case Arg::Long: return static_cast<std::uint64_t>(va_arg(args, long));
    case Arg::LongLong: return static_cast<std::uint64_t>(va_arg(args, long long));
    case Arg::Size: return static_cast<std::uint64_t>(va_arg(args, std::size_t));
    case Arg::Max: return static_cast<std::uint64_t>(va_arg(args, std::intmax_t));
    case Arg::Diff: return static_cast<std::uint64_t>(va_arg(args, std::ptrdiff_t));
    case Arg::Double: {
      const double d = va_arg(args, double);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);  // -0.0 and 0.0 print differently: compare bits
      return bits;
    }
  }
  return 0;
}

Formatted format_plain(char* scratch, std::size_t capacity, const char* format, va_list args) {
  const int n = std::vsnprintf(scratch, capacity, format, args);
  // vsnprintf returns the length it wanted: 100 characters into a capacity of 64 give result 100
  // but size 63.
  const std::size_t size = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), capacity - 1);
  return {scratch, size, n, shape_of(scratch, size)};
}

}  // namespace

// "ab\ncde" gives head 2, breaks 1, tail 3. A tab, an escape or a byte above 0x7E gives the
// default shape, with simple false.
TextShape shape_of(const char* text, std::size_t size) {
  TextShape shape;
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      if (shape.breaks == 0) shape.head = static_cast<std::uint16_t>(run);
      ++shape.breaks;
      run = 0;
    } else if (c >= 0x20 && c < 0x7F) {
      if (++run > SCREEN_COLUMNS) return {};
    } else {
      return {};
    }
  }
  if (shape.breaks == 0) {
    shape.head = static_cast<std::uint16_t>(run);
  } else {
    shape.tail = static_cast<std::uint16_t>(run);
  }
  shape.simple = true;
  return shape;
}

Formatted format_memo(char* scratch, std::size_t capacity, const char* format, va_list args) {
  // Formats 128 bytes apart share a slot, and each then evicts the other: 0x1048 and 0x10C8 both
  // give 9.
  Slot& slot = slots[(reinterpret_cast<std::uintptr_t>(format) >> 3) % SLOTS];
  if (slot.format != format || std::strcmp(slot.format_text, format) != 0) {
    slot = Slot{};
    const std::size_t format_size = std::strlen(format);
    // The slot stays without a format, so a long one comes through here on each call.
    if (format_size >= MAX_FORMAT) return format_plain(scratch, capacity, format, args);
    slot.format = format;
    std::memcpy(slot.format_text, format, format_size + 1);
    slot.comparable = parse(format, slot);
  }
  if (!slot.comparable) return format_plain(scratch, capacity, format, args);

  std::uint64_t values[MAX_ARGS] = {};
  va_list copy;
  // Reading the values uses up a list, and format_plain still needs args from its start.
  va_copy(copy, args);
  for (int i = 0; i < slot.count; ++i) values[i] = take(slot.kinds[i], copy);
  va_end(copy);
  // Positions past count are zero on both sides, so comparing the whole arrays is sound.
  if (slot.filled && std::memcmp(values, slot.values, sizeof values) == 0) {
    return {slot.text, slot.size, slot.result, slot.shape};
  }

  const Formatted fresh = format_plain(scratch, capacity, format, args);
  slot.filled = fresh.result >= 0 && static_cast<std::size_t>(fresh.result) < MAX_TEXT;
  if (slot.filled) {
    std::memcpy(slot.values, values, sizeof values);
    std::memcpy(slot.text, fresh.text, fresh.size);
    slot.size = fresh.size;
    slot.result = fresh.result;
    slot.shape = fresh.shape;
  }
  return fresh;
}

}  // namespace platform::detail
