// SPDX-License-Identifier: MIT
// The real port backends and the trace, checked without touching a port: /dev/port is a
// plain 64 KiB file, ioperm is a recording fake, the trace wraps a FakeBus.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/port_bus.h>
#include <qd3250/replay.h>
#include <qd3250/trace.h>

#include <qd3250/detail/capabilities.h>
#include <qd3250/detail/cleanup.h>
#include "platform/process/exit.h"
#include "support/fake_bus.h"
#include "support/temp_file.h"

namespace {

using qd3250::BackendError;
using qd3250::Byte;
using qd3250::Port;

using test::read_file;

// The TraceBus under test gets this descriptor together with the path, and the tests do not close
// it themselves. O_TRUNC empties the file first, so a later read_file shows only the lines of this
// run. A failed open is reported with the non-fatal EXPECT, because a gtest ASSERT cannot be used
// in a function that returns a value.
int open_trace(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

// ---- trace ----------------------------------------------------------------------------------

TEST(TraceBus, writes_each_access_in_order_as_direction_port_value_lines) {
  const test::TempFile path_file("trace_lines");
  const std::string& path = path_file.path();
  test::FakeBus inner;
  inner.serve(0x300, {0x44, 0x0A});
  // Both bytes are declared outside the block because the trace must be destroyed before its file
  // is compared: the lines sit in a buffer and the destructor writes out what is left.
  Byte first = 0, second = 0;
  {
    qd3250::TraceBus trace(inner, open_trace(path), path);
    // A claim is passed on to the inner bus but is no port access, so it shows up in inner.claims
    // and leaves no line in the file.
    trace.claim(0x300);
    trace.out(0x301, 0x20);
    first = trace.in(0x300);
    second = trace.in(0x300);
    // The two extreme ports show the fixed width of a line: 0x0008 is padded to four digits and
    // 0xFFFF fills them, each with a value of two digits.
    trace.out(0x0008, 0x00);
    trace.out(0xFFFF, 0xFF);
  }
  EXPECT_EQ(first, 0x44);
  EXPECT_EQ(second, 0x0A);
  EXPECT_EQ(inner.claims, std::vector<Port>{0x300});
  EXPECT_EQ(inner.log,
            (std::vector<test::Access>{test::W(0x301, 0x20), test::R(0x300, 0x44), test::R(0x300, 0x0A),
                                       test::W(0x0008, 0x00), test::W(0xFFFF, 0xFF)}));
  EXPECT_EQ(read_file(path),
            "W 0301 20\n"
            "R 0300 44\n"
            "R 0300 0A\n"
            "W 0008 00\n"
            "W FFFF FF\n");
}

TEST(TraceBus, cleanup_writes_everything_traced_so_far_while_the_bus_lives_on) {
  const test::TempFile path_file("trace_cleanup");
  const std::string& path = path_file.path();
  test::FakeBus inner;
  qd3250::TraceBus trace(inner, open_trace(path), path);
  trace.out(0x303, 0xC3);
  // Nothing was served for this port, so the fake answers 0xFF, and that is the byte the trace
  // must show.
  trace.in(0x302);
  EXPECT_EQ(read_file(path), "");  // buffered
  qd3250::detail::run_cleanups();
  EXPECT_EQ(read_file(path), "W 0303 C3\nR 0302 FF\n");
  // The cleanup has emptied the buffer but not ended the trace: this access must be appended after
  // the two lines already written, and flush must not write those two a second time.
  trace.out(0x308, 0x00);
  trace.flush();
  EXPECT_EQ(read_file(path), "W 0303 C3\nR 0302 FF\nW 0308 00\n");
}

TEST(TraceBus, keeps_every_line_in_order_across_many_buffer_fills) {
  const test::TempFile path_file("trace_many");
  const std::string& path = path_file.path();
  test::FakeBus inner;
  // Three full buffers and 17 lines more, so that the text passes through writes of a full buffer
  // as well as the last, partly filled one at destruction.
  constexpr int ACCESSES = static_cast<int>(qd3250::TraceBus::BUFFER_LINES) * 3 + 17;
  std::string expected;
  {
    qd3250::TraceBus trace(inner, open_trace(path), path);
    char line[16];
    for (int i = 0; i < ACCESSES; ++i) {
      // The casts wrap both numbers into range and keep neighbouring lines different, so a lost,
      // doubled or swapped line changes the text. For i = 300 the port is 2100 and the value 300 -
      // 256 = 44, which gives "W 0834 2C".
      const Port port = static_cast<Port>(i * 7);
      const Byte value = static_cast<Byte>(i);
      trace.out(port, value);
      std::snprintf(line, sizeof line, "W %04X %02X\n", port, value);
      expected += line;
    }
  }
  EXPECT_EQ(read_file(path), expected);
}

TEST(TraceBus, unwritable_file_is_reported_as_a_backend_error) {
  test::FakeBus inner;
  // Linux lets /dev/full be opened but fails each write with ENOSPC. The access itself only goes
  // into the buffer, so the error has to surface at flush, with the path given to the constructor
  // in its message.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  qd3250::TraceBus trace(inner, fd, "/dev/full");
  trace.out(0x301, 0x20);
  try {
    trace.flush();
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_STREQ(e.what(), "cannot write the trace file /dev/full (No space left on device)");
  }
  trace.out(0x301, 0x20);  // tracing has stopped; the bus still works
  // Both writes reached the inner bus, the one before the failure and the one after it: losing the
  // trace file does not cost the program its port accesses.
  EXPECT_EQ(inner.log.size(), 2u);
}

TEST(TraceBus, keys_are_lines_of_their_own_between_the_accesses) {
  const test::TempFile file("trace_keys");
  test::FakeBus inner;
  {
    qd3250::TraceBus trace(inner, open_trace(file.path()), file.path());
    trace.out(0x308, 0x00);
    // A key is written as its code in two hex digits, so 'm' gives 6D and the extended key's
    // second byte, 72, gives 48.
    trace.key('m');
    trace.key(0);  // an extended key: 0, then its code
    trace.key(72);
    trace.key(0xFF);
  }
  EXPECT_EQ(read_file(file.path()), "W 0308 00\nK 6D\nK 00\nK 48\nK FF\n");
}

// The session's lines, each where the program took what it holds.
TEST(TraceBus, session_lines_are_written_where_taken) {
  const test::TempFile file("trace_session");
  test::FakeBus inner;
  {
    qd3250::TraceBus trace(inner, open_trace(file.path()), file.path());
    trace.header("program", "qd3250");
    // The line break inside the value is written as the two characters \n, since a raw one would
    // split the record into two lines.
    trace.header("option", "--sim-rpm=1,2\n");
    trace.line_read("1000\n");
    trace.ticks(37);
    trace.ticks(-2);
    trace.out(0x308, 0x00);
    // Times are counted in nanoseconds and written as seconds with nine decimals: 2'054'945'054
    // becomes 2.054945054. The negative one after it has no whole seconds, so its minus sign has
    // to be written although the part before the point is 0.
    trace.time(2'054'945'054);
    trace.time(-500'000'000);
    // Nanoseconds since 1970 in UTC: 1'798'195'267 whole seconds are 2026-12-25T10:41:07, and the
    // remaining 123'456'789 are the nine decimals.
    trace.wall_time(1'798'195'267'123'456'789);
    // With no line break to close it, the answer would end in a bare space; that last space is
    // written as \x20 so that it can be seen and is not lost. The std::nullopt after it, the end
    // of input with nothing typed, becomes an A alone.
    trace.line_read("30 ");  // the end of input came after it
    trace.line_read(std::nullopt);
    trace.end(3);
  }
  EXPECT_EQ(read_file(file.path()),
            "H program qd3250\n"
            "H option --sim-rpm=1,2\\n\n"
            "A 1000\\n\n"
            "T 37\n"
            "T -2\n"
            "W 0308 00\n"
            "C 2.054945054\n"
            "C -0.500000000\n"
            "U 2026-12-25T10:41:07.123456789Z\n"
            "A 30\\x20\n"
            "A\n"
            "E 3\n");
}

// Every form reads back as it was written; anything near it is no trace line.
TEST(TraceLines, each_form_reads_back_as_written_and_near_misses_are_refused) {
  // What parse_trace_line must give for a text. For an A line the number tells whether an answer
  // was read: 1 with text, 0 for the bare A of the end of input. The text is held still escaped,
  // as it stands in the line.
  struct Good {
    const char* text;
    char kind;
    std::int64_t number;
    const char* held;  // the text of an A or H line
  } good[] = {
      {"W 0301 20", 'W', 0, ""},
      {"K 6D", 'K', 0, ""},
      {"T 0", 'T', 0, ""},
      {"T -2147483648", 'T', INT32_MIN, ""},
      {"C 0.000000001", 'C', 1, ""},
      {"C -3.000000000", 'C', -3'000'000'000, ""},
      {"U 1970-01-01T00:00:00.000000000Z", 'U', 0, ""},
      {"U 2028-02-29T23:59:59.999999999Z", 'U', 1'835'481'599'999'999'999, ""},
      {"A 1000\\n", 'A', 1, "1000\\n"},
      // Nine characters, as long as an access.
      {"A 0x300\\n", 'A', 1, "0x300\\n"},
      {"T 1234567", 'T', 1234567, ""},
      {"H ab 1234", 'H', 0, "ab 1234"},
      {"A", 'A', 0, ""},
      {"A  300 \\x1B[A\\\\", 'A', 1, " 300 \\x1B[A\\\\"},
      {"H option --resolution=1000", 'H', 0, "option --resolution=1000"},
      {"E 255", 'E', 255, ""},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    const std::optional<qd3250::TraceLine> l = qd3250::parse_trace_line(g.text);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->kind, g.kind);
    // The table holds only a 0 for accesses and keys, so their number is not compared. Their port,
    // value or key code is checked by the last step instead, where the parsed line must turn back
    // into the same text.
    if (g.kind != 'W' && g.kind != 'K') {
      EXPECT_EQ(l->number, g.number);
    }
    EXPECT_EQ(l->text, g.held);
    EXPECT_EQ(qd3250::trace_line_text(*l), g.text);
  }
  // A value has one spelling only, which is why 01, -0, a short fraction, \x41 for a plain A and
  // lower-case \xe9 are refused. Others are out of range: 2147483648 passes a 32-bit int, E stops
  // at 255, 2026 has no 29 February, and the years 9999 and 1677 lead to moments that 64-bit
  // nanoseconds cannot hold.
  for (const char* bad : {"",
                          "T",
                          "T 01",
                          "T -0",
                          "T 2147483648",
                          "T 1.0",
                          "C 1.5",
                          "C 1.0000000000",
                          "C -0.000000000",
                          "U 2026-02-29T00:00:00.000000000Z",
                          "U 2026-12-24T24:00:00.000000000Z",
                          "U 2026-12-24T10:41:07.123Z",
                          "U 9999-12-31T00:00:00.000000000Z",
                          "U 1677-09-21T00:00:00.000000000Z",
                          "A ",
                          "A \\q",
                          "A \\x41",
                          "A \\x0A",
                          "A \\xe9",
                          "A end ",
                          "A tab\there",
                          "H program",
                          "H Program qd3250",
                          "H program ",
                          "E 256",
                          "E -1",
                          "E 01",
                          "X 1",
                          "K 6",
                          "W 0301 2"}) {
    EXPECT_FALSE(qd3250::parse_trace_line(bad).has_value()) << bad;
  }
}

TEST(TraceLines, any_bytes_come_back_from_their_text_and_the_text_is_printable) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The last string is four characters, a backslash, x, 4 and 1. The backslash must itself be
  // escaped, or the text would look like an escape instead of giving the four characters back.
  for (const std::string& bytes :
       {all, std::string("1000\n"), std::string("a b "), std::string(" "), std::string("\\x41")}) {
    const std::string text = qd3250::trace_text(bytes);
    // Bytes from 0x80 up fail this test whether char is signed (they are negative) or not (they
    // are above 0x7E), so they too must have been escaped.
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
    // A trailing space would be refused when the line is read again. None of the strings is empty,
    // which back() needs.
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(qd3250::trace_bytes(text), bytes);
  }
}

// ---- replay ---------------------------------------------------------------------------------

class ReplayTrace : public testing::Test {
 protected:
  // A ReplayBus over `text`, written to a file of its own.
  qd3250::ReplayBus replay(const std::string& text) {
    // Each call writes to the same file, and a ReplayBus reads its file in blocks as it goes, so a
    // bus made earlier in a test must be done with its trace before the next call.
    file_.write(text);
    return qd3250::ReplayBus(file_.path());
  }
  const std::string& path() const { return file_.path(); }

 private:
  test::TempFile file_{"replay.trace"};
};

// Reads give the recorded bytes, writes that match pass, keys come where the trace has them,
// and once it holds nothing more every program is given Esc.
TEST_F(ReplayTrace, gives_the_recorded_reads_and_keys_in_order) {
  // The text also varies in form: lower-case hex digits, one line ending in CR LF and a last line
  // without a line break are all taken.
  qd3250::ReplayBus bus = replay("W 0301 20\nR 0300 44\nK 4d\nR 0300 00\nK 00\r\nK 48\nR 0200 7f");
  bus.claim(0x300);  // not an access
  bus.out(0x301, 0x20);
  // A key is waiting only when the next line is a K line. Here the read of 0x300 comes first, so a
  // program polling the keyboard goes on to its next access as it did when recorded.
  EXPECT_FALSE(bus.key_waiting());
  EXPECT_EQ(bus.in(0x300), 0x44);
  EXPECT_TRUE(bus.key_waiting());
  EXPECT_EQ(bus.take_key(), 'M');
  EXPECT_EQ(bus.in(0x300), 0x00);
  EXPECT_EQ(bus.take_key(), 0);
  EXPECT_EQ(bus.take_key(), 72);
  EXPECT_EQ(bus.in(0x200), 0x7F);  // a port off the card gives what it gave
  EXPECT_TRUE(bus.key_waiting());
  EXPECT_EQ(bus.take_key(), qd3250::ReplayBus::QUIT_KEY);
}

// The first step off the trace: status 3 and one line with the trace's line, what it holds
// and what the program did.
TEST_F(ReplayTrace, the_first_access_the_trace_does_not_hold_there_is_a_mismatch_naming_its_line) {
  // The act runs the program's steps against the trace, and the last of them must throw. The
  // expected text leaves out "replay: " and the path, which are put in front when the messages are
  // compared.
  struct Case {
    const char* trace;
    std::function<void(qd3250::ReplayBus&)> act;
    std::string says;
  } cases[] = {
      {"W 0301 20\nW 0301 C1\n",
       [](auto& b) {
         b.out(0x301, 0x20);
         b.out(0x301, 0xC2);
       },
       "line 2 holds W 0301 C1, the program wrote W 0301 C2"},
      {"W 0301 20\n", [](auto& b) { b.out(0x302, 0x20); },
       "line 1 holds W 0301 20, the program wrote W 0302 20"},
      {"R 0300 44\n", [](auto& b) { b.out(0x300, 0x44); },
       "line 1 holds R 0300 44, the program wrote W 0300 44"},
      {"W 0301 20\nR 0300 44\n",
       [](auto& b) {
         b.out(0x301, 0x20);
         b.in(0x302);
       },
       "line 2 holds R 0300 44, the program read R 0302"},
      {"K 6D\n", [](auto& b) { b.in(0x300); }, "line 1 holds K 6D, the program read R 0300"},
      {"R 0300 44\n", [](auto& b) { b.take_key(); }, "line 1 holds R 0300 44, the program took a key"},
      {"R 0300 44\nK 71\n",
       [](auto& b) {
         // The trace's last line is a key (0x71, 'q'), so it counts as complete and a further
         // access is a mismatch. Had it ended with an access, the same step would throw
         // ReplayEnded.
         b.in(0x300);
         b.take_key();
         b.out(0x301, 0x20);
       },
       "ends at line 2, the program then wrote W 0301 20"},
  };
  for (const Case& c : cases) {
    qd3250::ReplayBus bus = replay(c.trace);
    try {
      c.act(bus);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no mismatch: " << c.says;
    } catch (const qd3250::ReplayMismatch& e) {
      EXPECT_EQ(e.what(), "replay: " + path() + " " + c.says);
    }
  }
}

// A trace that does not end with the key that ended the program was cut short: the access
// past its end is no mismatch but the end of the replay.
TEST_F(ReplayTrace, an_access_past_the_end_of_a_cut_trace_ends_the_replay) {
  qd3250::ReplayBus bus = replay("W 0308 00\nR 0300 44\n");
  bus.out(0x308, 0x00);
  bus.in(0x300);
  try {
    bus.out(0x308, 0x00);
    ADD_FAILURE() << "the replay went on past the end";
  } catch (const qd3250::ReplayEnded& e) {
    EXPECT_EQ(e.what(), "replay: " + path() +
                            " ends at line 2 in the middle of the program's work (cut short); "
                            "ended there as at a quit key");
  }
}

TEST_F(ReplayTrace, a_file_that_is_no_trace_is_refused_naming_the_line) {
  const std::string rule = " (trace lines are like \"W 0301 20\", \"R 0300 44\" and \"K 6D\")";
  // Sixty characters, more than the message quotes: it shows the first 40 and then three dots.
  const std::string long_line(60, 'x');
  struct Case {
    std::string text;
    std::string says;
  } cases[] = {
      {"", " is not a trace: it is empty"},
      {"W 0301 20\n\nR 0300 44\n", " is not a trace: line 2 is ''" + rule},
      {"W 0301 2G\n", " is not a trace: line 1 is 'W 0301 2G'" + rule},
      {"W 0301x20\n", " is not a trace: line 1 is 'W 0301x20'" + rule},
      {"K 6\n", " is not a trace: line 1 is 'K 6'" + rule},
      {"X 0301 20\n", " is not a trace: line 1 is 'X 0301 20'" + rule},
      {"R 0300 44\n\x1b[2J\n", " is not a trace: line 2 is '\\x1B[2J'" + rule},
      {long_line, " is not a trace: line 1 is '" + long_line.substr(0, 40) + "...'" + rule},
  };
  for (const Case& c : cases) {
    try {
      // No step is taken on the bus: a bad line this near the start, even the second one, is
      // refused by the constructor. A control byte in it is quoted as \x1B, so the message does
      // not send it raw to a terminal.
      replay(c.text);
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.what(), path() + c.says);
    }
  }
  try {
    qd3250::ReplayBus bus(test::temp_path("no_such.trace"));
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.what(),
              "cannot read the trace " + test::temp_path("no_such.trace") + " (No such file or directory)");
  }
}

// A session's header is read at the start; its ticks, times and prompts' lines are given
// back where the program takes them, and its end is a quit key, as a trace's end is.
TEST_F(ReplayTrace, a_session_gives_back_its_header_ticks_times_and_lines) {
  qd3250::ReplayBus bus = replay(
      "H program qd3250\nH option --sim-rpm=1,2\\n\nA 1000\\n\nT 5\nW 0308 00\nU "
      "2026-12-25T10:41:07.123456789Z\n"
      "C 2.054945054\nA\nT 6\nK 71\nE 0\n");
  EXPECT_TRUE(bus.holds_session());
  ASSERT_EQ(bus.header().size(), 2u);
  EXPECT_EQ(bus.header()[1].name, "option");
  EXPECT_EQ(bus.header()[1].value, "--sim-rpm=1,2\n");
  EXPECT_EQ(*bus.header_value("program"), "qd3250");
  // A name the header does not hold gives a null pointer, so callers must check before they
  // dereference, as the line above does not need to for a name known to be there.
  EXPECT_EQ(bus.header_value("start"), nullptr);
  EXPECT_EQ(bus.take_line(), std::optional<std::string>("1000\n"));
  // The next line is T 5, so there is no wall time to give. Asking for it takes nothing from the
  // trace, and the tick count is still there for the following call.
  EXPECT_EQ(bus.take_wall_time(), std::nullopt);  // none here
  EXPECT_EQ(bus.take_ticks(), 5);
  bus.out(0x308, 0x00);
  // The wall clock is passed over where the program does not read it (it keeps no log).
  EXPECT_EQ(bus.take_time(), 2'054'945'054);
  EXPECT_EQ(bus.take_line(), std::nullopt);
  EXPECT_EQ(bus.take_ticks(), 6);
  // After this key only E 0 is left. It reads as a waiting QUIT_KEY, and end() then accepts it as
  // the place where the program stopped.
  EXPECT_EQ(bus.take_key(), 'q');
  EXPECT_TRUE(bus.key_waiting());
  EXPECT_EQ(bus.take_key(), qd3250::ReplayBus::QUIT_KEY);
  bus.end();
  EXPECT_FALSE(replay("W 0301 20\n").holds_session());
}

// The program ends: what the trace holds after that point is a step it did not take.
TEST_F(ReplayTrace, lines_left_when_the_program_ends_are_a_mismatch_and_a_session_cut_short_ends_it) {
  struct Case {
    const char* trace;
    std::function<void(qd3250::ReplayBus&)> act;
    std::string says;
  } cases[] = {
      {"W 0301 20\nK 71\n",
       [](auto& b) {
         b.out(0x301, 0x20);
         b.end();
       },
       "line 2 holds K 71, the program ended"},
      {"H program 3250\nT 1\nE 0\nW 0301 20\n",
       [](auto& b) {
         b.take_ticks();
         b.end();
       },
       "line 4 holds W 0301 20, after the session's end at line 3"},
      {"H program 3250\nE 0\n", [](auto& b) { b.take_ticks(); },
       "line 2 holds E 0, the program read the tick count"},
      {"H program 3250\nT 1\n", [](auto& b) { b.take_time(); },
       "line 2 holds T 1, the program read the clock"},
      {"H program 3250\nW 0301 20\n", [](auto& b) { b.take_line(); },
       "line 2 holds W 0301 20, the program read a line at a prompt"},
  };
  for (const Case& c : cases) {
    qd3250::ReplayBus bus = replay(c.trace);
    try {
      c.act(bus);
      ADD_FAILURE() << "no mismatch: " << c.says;
    } catch (const qd3250::ReplayMismatch& e) {
      EXPECT_EQ(e.what(), "replay: " + path() + " " + c.says);
    }
  }
  // Without its end line a session was cut short where it was recorded.
  qd3250::ReplayBus cut = replay("H program 3250\nW 0301 20\nK 71\n");
  cut.out(0x301, 0x20);
  EXPECT_EQ(cut.take_key(), 'q');
  // The last line is a key, which would complete a plain trace. With an H line the trace is a
  // session, and only an E line completes that, so the extra read ends the replay instead of being
  // a mismatch.
  EXPECT_THROW(cut.in(0x300), qd3250::ReplayEnded);
}

// The trace is read a block at a time: lines cut by a block's end, carriage returns, a line as
// long as a line may be, and a bad line far on, judged when it is reached.
TEST_F(ReplayTrace, reads_a_trace_larger_than_its_blocks_line_by_line) {
  // With "A " in front the line has LONGEST_LINE - 2 characters, which must be accepted. The one
  // refused at the end of this test has LONGEST_LINE + 2.
  const std::string long_answer(qd3250::ReplayBus::LONGEST_LINE - 4, 'x');
  std::string text = "H program quadpeek\nA " + long_answer + "\n";
  constexpr int SAMPLES = 60'000;
  for (int i = 0; i < SAMPLES; ++i) {
    char line[48];
    // Three lines per sample, with a CR at each seventh, so that the line lengths vary and block
    // ends fall at different places in a line. For i = 14 the read is "R 0306 0E" with a CR. The
    // longest text, for a five-digit i, is 39 characters and fits the array.
    std::snprintf(line, sizeof line, "W 0308 00\nR %04X %02X%s\nC %d.000000000\n", 0x300 + i % 8, i & 0xFF,
                  i % 7 == 0 ? "\r" : "", i);
    text += line;
  }
  qd3250::ReplayBus bus = replay(text + "R 0300 00\nnot a trace line\n");
  EXPECT_EQ(bus.take_line(), long_answer);
  for (int i = 0; i < SAMPLES; ++i) {
    bus.out(0x308, 0x00);
    // ASSERT rather than EXPECT: after one step out of place the rest would fail too, thousands of
    // times over.
    ASSERT_EQ(bus.in(static_cast<Port>(0x300 + i % 8)), static_cast<Byte>(i & 0xFF)) << i;
    ASSERT_EQ(bus.take_time(), std::int64_t{i} * 1'000'000'000) << i;
  }
  EXPECT_EQ(bus.in(0x300), 0);
  try {
    bus.in(0x300);
    ADD_FAILURE() << "a bad line was taken";
  } catch (const BackendError& e) {
    // The line number counts the two lines at the top, three per sample and the read of 0x300
    // before the bad one: 2 + 180000 + 1 + 1 = 180004. Lines ending in CR LF count once.
    EXPECT_EQ(e.what(),
              path() + " is not a trace: line " + std::to_string(3 * SAMPLES + 4) +
                  " is 'not a trace line' (trace lines are like \"W 0301 20\", \"R 0300 44\" and \"K 6D\")");
  }
  // A line longer than a line may be: a file that is no trace, and no more of it is read.
  try {
    replay("A " + std::string(qd3250::ReplayBus::LONGEST_LINE, 'x') + "\n");
    ADD_FAILURE() << "a line without end was taken";
  } catch (const BackendError& e) {
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // beginning of the message and leaves the shortened quotation open.
    EXPECT_EQ(std::string(e.what()).rfind(path() + " is not a trace: line 1 is 'A xxx", 0), 0u) << e.what();
  }
}

// ---- /dev/port ------------------------------------------------------------------------------

// A 64 KiB stand-in for /dev/port whose byte at offset p is (p * 3 + 1) & 0xFF.
class DevPortFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(0x10000, '\0');
    // Neighbouring offsets hold different bytes, so a read that is off by one shows. Port 0x301
    // gives 0x904, kept as 0x04, and port 0xFFFF gives 0xFE.
    for (std::size_t p = 0; p < bytes.size(); ++p) bytes[p] = static_cast<char>((p * 3 + 1) & 0xFF);
    // The temporary stream is destroyed at the end of this statement, which writes the bytes out
    // before a test opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  const test::TempFile file{"devport"};
  // Refers to the string inside file, so file must stay declared before it: members are
  // initialised in the order of declaration.
  const std::string& path = file.path();
};

TEST_F(DevPortFile, reads_the_byte_at_offset_port_and_writes_land_there) {
  qd3250::DevPortBus bus(path);
  bus.claim(0x300);
  EXPECT_EQ(bus.in(0x0000), 0x01);
  EXPECT_EQ(bus.in(0x0300), (0x300 * 3 + 1) & 0xFF);
  EXPECT_EQ(bus.in(0xFFFF), (0xFFFF * 3 + 1) & 0xFF);
  bus.out(0x301, 0x20);
  bus.out(0xFFFF, 0xAB);
  EXPECT_EQ(bus.in(0x301), 0x20);
  // The file is read again by its path while the bus is still open, so the writes must have
  // reached it already. Its size shows that the write at 0xFFFF replaced the last byte and did not
  // lengthen the file.
  const std::string after = read_file(path);
  ASSERT_EQ(after.size(), 0x10000u);
  EXPECT_EQ(static_cast<Byte>(after[0x301]), 0x20);
  EXPECT_EQ(static_cast<Byte>(after[0xFFFF]), 0xAB);
  // One byte per access: the neighbours are untouched.
  EXPECT_EQ(static_cast<Byte>(after[0x300]), (0x300 * 3 + 1) & 0xFF);
  EXPECT_EQ(static_cast<Byte>(after[0x302]), (0x302 * 3 + 1) & 0xFF);
}

TEST_F(DevPortFile, failed_read_mid_run_is_a_backend_error_naming_port_and_path) {
  qd3250::DevPortBus bus(path);
  // The bus keeps the file open while it shrinks, so offset 0x300 now lies past the end. Such a
  // read returns zero bytes without setting an error, hence "nothing transferred" in place of a
  // system message.
  ASSERT_EQ(::truncate(path.c_str(), 0x100), 0);
  try {
    bus.in(0x300);
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(std::string(e.what()),
              "read of I/O port 0x300 through " + path + " failed (nothing transferred)");
  }
}

TEST(DevPortBus, missing_device_is_refused_naming_path_ports_and_what_to_do) {
  try {
    // The second argument is the card's base; it serves the message, which names the nine ports
    // from it, 0x310 to 0x310 + 8.
    qd3250::DevPortBus bus("/nonexistent/port", 0x310);
    FAIL() << "opened";
  } catch (const BackendError& e) {
    EXPECT_STREQ(e.what(),
                 "cannot open /nonexistent/port for I/O ports 0x310-0x318 (No such file or "
                 "directory); use --card=ioport or --card=sim");
  }
}

TEST(DevPortBus, unreadable_device_is_refused_with_the_privilege_hint) {
  // Root passes the permission check that the chmod below relies on, so the open would succeed and
  // there would be no refusal to look at.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
  const test::TempFile path_file("devport_locked");
  const std::string& path = path_file.path();
  std::ofstream(path) << "x";
  ::chmod(path.c_str(), 0);
  try {
    qd3250::DevPortBus bus(path);
    FAIL() << "opened";
  } catch (const BackendError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + path +
                                         " for I/O ports 0x300-0x308 (Permission denied); run as "
                                         "root or with CAP_SYS_RAWIO, or use --card=sim");
  }
}

// ---- ioperm ---------------------------------------------------------------------------------

#if defined(__i386__) || defined(__x86_64__)

struct IopermCall {
  // One recorded call, with the arguments of ioperm. The defaulted comparison lets whole lists be
  // compared, so the order and number of the calls are checked along with their values.
  unsigned long from, num;
  int turn_on;
  bool operator==(const IopermCall&) const = default;
};
std::vector<IopermCall> ioperm_calls;
int ioperm_errno = 0;  // 0: grant

// Takes the place of ioperm and fails as it does, with -1 and errno. The call is recorded before
// the outcome is decided, so refused requests are in the list too. Giving ports back succeeds even
// when ioperm_errno is set.
int fake_ioperm(unsigned long from, unsigned long num, int turn_on) {
  ioperm_calls.push_back({from, num, turn_on});
  if (turn_on != 0 && ioperm_errno != 0) {
    errno = ioperm_errno;
    return -1;
  }
  return 0;
}

// The fake is a plain function and keeps its record in globals, so both are reset before each
// test; otherwise a refusal set by one test would carry over to the next.
class IoPerm : public ::testing::Test {
 protected:
  void SetUp() override {
    ioperm_calls.clear();
    ioperm_errno = 0;
  }
};

TEST_F(IoPerm, grants_exactly_the_nine_ports_once_and_regrants_when_the_base_moves) {
  {
    qd3250::IoPortBus bus(fake_ioperm);
    bus.claim(0x300);
    bus.claim(0x300);
    EXPECT_EQ(ioperm_calls, (std::vector<IopermCall>{{0x300, 9, 1}}));
    bus.claim(0x310);
    EXPECT_EQ(ioperm_calls, (std::vector<IopermCall>{{0x300, 9, 1}, {0x300, 9, 0}, {0x310, 9, 1}}));
    // Emptied so that the list after the block holds only what the destructor does: it gives back
    // the range granted last, not the one already released at the move.
    ioperm_calls.clear();
  }
  EXPECT_EQ(ioperm_calls, (std::vector<IopermCall>{{0x310, 9, 0}}));
}

TEST_F(IoPerm, refusal_names_the_ports_the_reason_and_what_to_do_and_is_retried) {
  qd3250::IoPortBus bus(fake_ioperm);
  ioperm_errno = EPERM;
  try {
    bus.claim(0x300);
    FAIL() << "granted";
  } catch (const BackendError& e) {
    // Privileges are advised only to a process that lacks them.
    EXPECT_EQ(std::string(e.what()),
              std::string("no access to I/O ports 0x300-0x308 (ioperm: Operation not permitted); ") +
                  (qd3250::detail::has_raw_io_capability()
                       ? "use --card=sim"
                       : "run as root or with CAP_SYS_RAWIO, or use --card=sim"));
  }
  EXPECT_THROW(bus.in(0x300), BackendError);  // never a port instruction without the grant
  ioperm_errno = 0;
  bus.claim(0x300);
  // Two requests in all: the refused claim was not remembered as granted, so the same base is
  // asked for again, and the read in between did not ask by itself.
  EXPECT_EQ(ioperm_calls, (std::vector<IopermCall>{{0x300, 9, 1}, {0x300, 9, 1}}));
}

TEST_F(IoPerm, failed_regrant_leaves_nothing_granted) {
  qd3250::IoPortBus bus(fake_ioperm);
  bus.claim(0x300);
  // Affects only the request for the new range. The old one is given back first and that succeeds,
  // so after the refusal neither range is held, and the two accesses below, one in each, must both
  // throw.
  ioperm_errno = EINVAL;
  EXPECT_THROW(bus.claim(0x3A0), BackendError);
  EXPECT_EQ(ioperm_calls, (std::vector<IopermCall>{{0x300, 9, 1}, {0x300, 9, 0}, {0x3A0, 9, 1}}));
  EXPECT_THROW(bus.out(0x301, 0x20), BackendError);
  EXPECT_THROW(bus.in(0x3A1), BackendError);
}

TEST_F(IoPerm, range_past_the_last_port_is_refused_without_asking) {
  qd3250::IoPortBus bus(fake_ioperm);
  try {
    // The ninth port would be 0xFFF8 + 8 = 0x10000, which a 16-bit port cannot hold. The highest
    // base that fits is 0xFFF7, whose ninth port is 0xFFFF; it is granted below.
    bus.claim(0xFFF8);
    FAIL() << "granted";
  } catch (const BackendError& e) {
    EXPECT_STREQ(e.what(),
                 "no access to I/O ports 0xFFF8-0x10000: the card's nine ports would pass the "
                 "last port 0xFFFF; use a base address of at most 0xFFF7");
  }
  EXPECT_TRUE(ioperm_calls.empty());
  bus.claim(0xFFF7);
  EXPECT_EQ(ioperm_calls, (std::vector<IopermCall>{{0xFFF7, 9, 1}}));
}

TEST_F(IoPerm, ports_outside_the_claimed_nine_are_refused) {
  qd3250::IoPortBus bus(fake_ioperm);
  bus.claim(0x300);
  // The ports just below and just above 0x300-0x308. One inside the range is not tried: the fake
  // grants nothing to the processor, so a real port instruction would fault.
  EXPECT_THROW(bus.in(0x2FF), BackendError);
  EXPECT_THROW(bus.out(0x309, 0), BackendError);
}

#endif

}  // namespace
