// SPDX-License-Identifier: MIT
// The kitty display: the commands it sends, played on a model of the terminal's images (each
// placement at its cell and pixel offset, an id sent again replacing its image in place, the
// higher z over the lower), must rebuild the screen exactly, in the sequences and through
// shared memory, while only changed tiles go after the first picture; the size rule; and the
// program in a terminal that answers kitty's query.

#include "platform/display/kitty_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qd3250/detail/cleanup.h>
#include "platform/display/choose.h"
#include "platform/graphics/graphics.h"
#include "support/base64.h"
#include "support/dial_screen.h"
#include "support/pipe_sink.h"
#include "support/pty_terminal.h"

namespace {

using platform::KittyDisplay;
using platform::SCREEN_H;
using platform::SCREEN_W;

// In kitty's protocol the capital A frees the image data along with the placements, and q=2 keeps
// the terminal from answering. sizeof counts the closing NUL too, so its length on the wire is
// sizeof - 1.
constexpr char DELETE_ALL[] = "\x1b_Ga=d,d=A,q=2\x1b\\";

// The terminal's images as kitty keeps them: placements by image id, drawn lowest z first
// (the lower id first among equals).
struct KittyCanvas {
  int cell_w, cell_h;
  struct Placement {
    int x = 0, y = 0, w = 0, h = 0, z = 0;
    // One 0xRRGGBB value per pixel, row after row, w * h of them.
    std::vector<std::uint32_t> rgb;
  };
  // Keyed by image id, so an id sent again overwrites its entry; the map's ascending order also
  // settles ties of z in at().
  std::map<int, Placement> placements;
  int shared_images = 0;

  KittyCanvas(int cw, int ch) : cell_w(cw), cell_h(ch) {}

  // Walks the bytes once, keeping the last cursor position, since an image lands at the cursor's
  // cell. The position starts at row 1, column 1 on each call, while the placements stay from call
  // to call. Bytes that are neither a cursor move nor a graphics command are stepped over.
  void apply(const std::string& bytes) {
    int row = 1, col = 1;
    std::string keys, payload;
    for (std::size_t at = 0; at < bytes.size();) {
      if (bytes.compare(at, 2, "\x1b[") == 0) {
        int r = 0, c = 0, used = 0;
        // sscanf returns 2 as soon as both numbers are read, even if no H follows. %n is reached
        // only after the H, so used stays 0 for a sequence such as a colour change with two
        // numbers.
        if (std::sscanf(bytes.c_str() + at, "\x1b[%d;%dH%n", &r, &c, &used) == 2 && used > 0) {
          row = r;
          col = c;
          at += static_cast<std::size_t>(used);
          continue;
        }
      }
      if (bytes.compare(at, 3, "\x1b_G") != 0) {
        ++at;
        continue;
      }
      const std::size_t end = bytes.find("\x1b\\", at);
      ASSERT_NE(end, std::string::npos) << "a command without its end";
      const std::string body = bytes.substr(at + 3, end - at - 3);
      at = end + 2;
      const std::size_t semicolon = body.find(';');
      // Without a semicolon the position is npos, and substr gives the whole body as keys.
      const std::string chunk_keys = body.substr(0, semicolon);
      if (semicolon != std::string::npos) payload += body.substr(semicolon + 1);
      // A long image comes in chunks: the first one's keys describe it, and the payloads are
      // joined before decoding. m=1 says that more follow, so the command is played at the first
      // chunk without it.
      if (keys.empty()) keys = chunk_keys;
      if (chunk_keys.find("m=1") != std::string::npos) continue;
      command(keys, payload, row, col);
      keys.clear();
      payload.clear();
    }
  }

  // The commas put round the list make a name match only as a whole. In "a=T,s=640" the text ",s="
  // is found at 4, and 4 + 1 + 2 = 7 is where 640 starts; atoi stops at the next comma.
  static int key(const std::string& keys, const std::string& name, int otherwise = 0) {
    const std::string k = "," + keys + ",";
    const std::size_t at = k.find("," + name + "=");
    return at == std::string::npos ? otherwise : std::atoi(k.c_str() + at + name.size() + 2);
  }
  // Matches a whole pair: z=1 is not found in z=10.
  static bool has(const std::string& keys, const std::string& pair) {
    return ("," + keys + ",").find("," + pair + ",") != std::string::npos;
  }

  // A failed ASSERT leaves only this function, so apply() goes on with the next command and the
  // placements stay as they were.
  void command(const std::string& keys, const std::string& payload, int row, int col) {
    // An answer would arrive on the program's own input, among the keys typed.
    ASSERT_TRUE(has(keys, "q=2")) << "a command that asks for an answer: " << keys;
    if (has(keys, "a=d")) {
      ASSERT_TRUE(has(keys, "d=A"));
      placements.clear();
      return;
    }
    ASSERT_TRUE(has(keys, "a=T")) << keys;
    // f=24 is three bytes a pixel, and C=1 leaves the cursor where it was.
    ASSERT_TRUE(has(keys, "f=24") && has(keys, "C=1")) << keys;
    // With t=s the decoded payload is the name of a shared memory object; otherwise it is the
    // pixel data, deflated where o=z is given.
    std::string data = test::from_base64(payload);
    if (has(keys, "t=s")) {
      // The terminal reads the object and removes it.
      const std::string path = "/dev/shm" + data;
      // The object's name has to begin with a slash for this path to open. The unlink below skips
      // the 8 characters of /dev/shm to have the name again.
      const int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0) << path;
      data.clear();
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      ::shm_unlink(path.c_str() + 8);
      ++shared_images;
    } else if (has(keys, "o=z")) {
      // The buffer holds exactly the bytes that s and v promise. A stream that inflates to more
      // fails with a result other than Z_OK; one that gives less is cut to its length here and
      // caught by the size check below.
      std::string raw(static_cast<std::size_t>(key(keys, "s") * key(keys, "v") * 3), '\0');
      uLongf n = raw.size();
      ASSERT_EQ(::uncompress(reinterpret_cast<Bytef*>(raw.data()), &n,
                             reinterpret_cast<const Bytef*>(data.data()), data.size()),
                Z_OK);
      raw.resize(n);
      data = raw;
    }
    Placement p;
    p.w = key(keys, "s");
    p.h = key(keys, "v");
    ASSERT_EQ(data.size(), static_cast<std::size_t>(p.w * p.h * 3)) << keys;
    ASSERT_LT(key(keys, "X"), cell_w);
    ASSERT_LT(key(keys, "Y"), cell_h);
    // Cursor positions count from 1. With cells 6 wide, column 3 and X=4 give x = 2 * 6 + 4 = 16.
    p.x = (col - 1) * cell_w + key(keys, "X");
    p.y = (row - 1) * cell_h + key(keys, "Y");
    p.z = key(keys, "z");
    // Each byte passes through unsigned char, because a plain char of 0xFF may be negative and
    // would spill into the other colours when widened.
    for (std::size_t i = 0; i + 2 < data.size(); i += 3)
      p.rgb.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                      static_cast<unsigned char>(data[i + 2]));
    placements[key(keys, "i")] = std::move(p);
  }

  // What shows at terminal pixel (x, y); -1: no image there.
  std::int64_t at(int x, int y) const {
    // Wider than a colour, so that -1 cannot be mistaken for one.
    std::int64_t shown = -1;
    int best_z = -1000;
    for (const auto& [id, p] : placements) {
      // Only a lower z is passed over; an equal one replaces what was found, so the higher id
      // shows among equals.
      if (x < p.x || y < p.y || x >= p.x + p.w || y >= p.y + p.h || p.z < best_z) continue;
      best_z = p.z;
      shown = p.rgb[static_cast<std::size_t>((y - p.y) * p.w + x - p.x)];
    }
    return shown;
  }
};

// Compares every terminal pixel with the screen pixel it enlarges: at scale 2, columns 10 and 11
// both want screen column 5. The first five mismatches are reported singly, the rest only counted.
void expect_canvas_shows(const KittyCanvas& canvas, const platform::Screen& screen, int scale) {
  int mismatches = 0;
  for (int y = 0; y < SCREEN_H * scale; ++y) {
    for (int x = 0; x < SCREEN_W * scale; ++x) {
      const std::int64_t want = platform::VGA_PALETTE[screen.at(x / scale, y / scale)];
      const std::int64_t got = canvas.at(x, y);
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " shows " << std::hex << got << ", want " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

class KittyScreen : public test::DialScreen {
 protected:
  // The canvas that plays the output must be built with the same 6 x 13 cells, or the placements
  // land elsewhere.
  static platform::TerminalGraphics kitty(bool shared) {
    platform::TerminalGraphics t;
    t.kitty = true;
    t.kitty_shared_memory = shared;
    t.cell_w = 6;
    t.cell_h = 13;
    return t;
  }
  // One pass: the four needles a step on, as shafts of a few hundred revolutions a minute move.
  static void turn(int pass) {
    // The angle used with 0 is the one the pass before ended on: for k = 1, pass 3 goes from 0.3
    // to 0.4. Passes must therefore run in order from 0.
    for (int k = 0; k < 4; ++k) needle(0, pass * 0.05 * (k + 1));
    for (int k = 0; k < 4; ++k) needle(9 + k, (pass + 1) * 0.05 * (k + 1));
  }
};

TEST_P(KittyScreen, images_rebuild_the_screen_exactly_and_a_pass_sends_only_changed_tiles) {
  const int scale = GetParam();
  test::PipeSink sink;
  KittyDisplay display(sink.fd(), scale, kitty(false));
  display.open();
  KittyCanvas canvas(6, 13);
  display.present(drawn());
  drawn().dirty.reset();
  canvas.apply(sink.take());
  expect_canvas_shows(canvas, drawn(), scale);
  EXPECT_EQ(canvas.placements.size(), 1u) << "the first picture is one image";

  for (int pass = 0; pass < 12; ++pass) {
    turn(pass);
    display.present(drawn());
    drawn().dirty.reset();
    canvas.apply(sink.take());
  }
  expect_canvas_shows(canvas, drawn(), scale);
  // The bound holds because a tile sent again keeps its id: the first picture, and at most one
  // image for each tile.
  EXPECT_LE(canvas.placements.size(), 1u + KittyDisplay::TILE_COLS * KittyDisplay::TILE_ROWS);

  // One pixel: one image, of the one tile that holds it, sent again in place.
  for (int again = 0; again < 2; ++again) {
    const std::size_t images = canvas.placements.size();
    platform::putpixel(600, 100 + again, 14);
    display.present(drawn());
    drawn().dirty.reset();
    const std::string pass = sink.take();
    // First and last match being the same means one command at most; the id looked for below rules
    // out none.
    EXPECT_EQ(pass.find("\x1b_G"), pass.rfind("\x1b_G"));
    // Evaluated left to right: the tile's row times TILE_COLS, plus its column. It is worked out
    // from y = 100 for both rounds, so rows 100 and 101 have to lie in one tile.
    const int tile = 100 / KittyDisplay::TILE_H * KittyDisplay::TILE_COLS + 600 / KittyDisplay::TILE_W;
    EXPECT_NE(pass.find("i=" + std::to_string(KittyDisplay::FIRST_TILE_ID + tile) + ","), std::string::npos);
    canvas.apply(pass);
    expect_canvas_shows(canvas, drawn(), scale);
    // The first round adds a tile that had no image yet; the second replaces that image, so the
    // count stands still.
    EXPECT_EQ(canvas.placements.size(), images + (again == 0 ? 1 : 0));
  }

  // Nothing changed: nothing sent, although the cells are marked.
  drawn().dirty.set();
  display.present(drawn());
  EXPECT_EQ(sink.take(), "");

  // Ctrl-Z and fg: the images are deleted before the shell gets its screen, and the whole
  // picture comes again after.
  qd3250::detail::run_suspends();
  const std::string stop = sink.take();
  EXPECT_EQ(stop.find(std::string(DELETE_ALL) + platform::LEAVE_SCREEN), 0u) << stop;
  qd3250::detail::run_resumes();
  display.present(drawn());
  // An empty canvas, as the terminal's is after the delete: had only changed tiles come, the rest
  // would show -1.
  KittyCanvas again(6, 13);
  again.apply(sink.take());
  EXPECT_EQ(again.placements.size(), 1u);
  expect_canvas_shows(again, drawn(), scale);
  display.close();
  EXPECT_EQ(sink.take(), std::string(DELETE_ALL) + platform::LEAVE_SCREEN);
}

INSTANTIATE_TEST_SUITE_P(Scales, KittyScreen, ::testing::Values(1, 2));

TEST_F(KittyScreen, a_local_terminal_takes_the_images_through_shared_memory) {
  test::PipeSink sink;
  KittyDisplay display(sink.fd(), 1, kitty(true));
  display.open();
  KittyCanvas canvas(6, 13);
  for (int pass = 0; pass < 6; ++pass) {
    turn(pass);
    display.present(drawn());
    drawn().dirty.reset();
    const std::string sent = sink.take();
    // The first picture is 640 * 480 * 3 = 921600 bytes of pixels; a command this short can carry
    // only the object's name.
    if (pass == 0) {
      EXPECT_LT(sent.size(), 200u) << "the whole picture";
    }
    canvas.apply(sent);
  }
  expect_canvas_shows(canvas, drawn(), 1);
  // One image per pass would make exactly 6, so more means that some pass sent several tiles.
  EXPECT_GT(canvas.shared_images, 6);
  EXPECT_GE(display.bytes_shared(), std::size_t{SCREEN_W * SCREEN_H * 3});
  display.close();
}

TEST_F(KittyScreen, where_no_cell_size_is_known_every_change_sends_the_whole_picture) {
  test::PipeSink sink;
  platform::TerminalGraphics told = kitty(false);
  told.cell_w = told.cell_h = 0;
  KittyDisplay display(sink.fd(), 1, told);
  display.open();
  // The cell size does not matter to a picture placed at row 1, column 1 without an offset: (1 -
  // 1) * 8 is 0.
  KittyCanvas canvas(8, 16);
  for (int pass = 0; pass < 3; ++pass) {
    turn(pass);
    display.present(drawn());
    drawn().dirty.reset();
    const std::string sent = sink.take();
    EXPECT_NE(sent.find("i=1,"), std::string::npos);
    EXPECT_EQ(sent.find("z=1"), std::string::npos);
    canvas.apply(sent);
  }
  expect_canvas_shows(canvas, drawn(), 1);
  display.close();
}

TEST(KittySize, too_small_terminal_shows_one_line_in_its_own_colours_until_the_picture_fits) {
  struct Case {
    // In the order rows, columns, width and height in pixels: 40 rows in 520 pixels make cells 13
    // high, and 36 such rows give only 468.
    winsize size;
    int scale;
    const char* notice;  // nullptr: fits
  };
  const Case cases[] = {
      {{40, 110, 660, 520}, 1, nullptr},
      {{36, 110, 660, 468}, 1, "Please enlarge the terminal to at least 640 x 480 pixels (now 660 x 468)"},
      {{80, 220, 1320, 1040}, 2, nullptr},
      {{40, 110, 660, 520}, 2, "Please enlarge the terminal to at least 1280 x 960 pixels (now 660 x 520)"},
      {{30, 80, 0, 0}, 1, nullptr},  // nothing says the cell size: cells of 8 x 16
      {{29, 80, 0, 0}, 1, "Please enlarge the terminal to at least 640 x 480 pixels (now 640 x 464)"},
      // Too narrow for the line: broken at a blank, the bracket whole.
      {{30, 40, 320, 480}, 1, "Please enlarge the terminal to at least\r\n640 x 480 pixels (now 320 x 480)"},
      {{65535, 65535, 65535, 65535}, 1, nullptr},
  };
  auto screen = std::make_unique<platform::Screen>();
  // The marks are not cleared between the cases, so each new display finds the whole screen
  // marked.
  screen->dirty.set();
  screen->pixels[0] = 15;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice != nullptr ? c.notice : "fits");
    int master = -1, slave = -1;
    winsize size = c.size;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Raw, because the terminal's output processing would turn the notice's "\r\n" into "\r\r\n"
    // and the exact comparison would fail.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // A whole picture is more than the terminal's input holds: read as it comes.
    std::mutex mutex;
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      char buf[65536];
      for (pollfd p{master, POLLIN, 0}; !done;) {
        // The 20 ms limit lets the loop look at done again when nothing arrives.
        if (::poll(&p, 1, 20) != 1) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        const std::lock_guard lock(mutex);
        received.append(buf, static_cast<std::size_t>(n));
      }
    });
    // What came for a pass, once the terminal has been quiet a moment.
    auto take = [&] {
      std::size_t seen = 0;
      for (;;) {
        ::poll(nullptr, 0, 100);
        // Held for one round only: break releases it before the lock below is taken, which would
        // otherwise wait on itself.
        const std::lock_guard lock(mutex);
        if (received.size() == seen) break;
        seen = received.size();
      }
      const std::lock_guard lock(mutex);
      return std::exchange(received, std::string());
    };
    {
      // The scope ends the display while the thread still reads; with nobody reading, a write to a
      // full terminal would block.
      KittyDisplay display(slave, c.scale, {});
      display.open();
      // Drops what open() sent, so that the next take() holds one pass alone.
      take();
      display.present(*screen);
      const std::string sent = take();
      if (c.notice == nullptr) {
        EXPECT_NE(sent.find("\x1b_Ga=T"), std::string::npos);
      } else {
        EXPECT_EQ(sent, std::string(DELETE_ALL) + "\x1b[0m\x1b[H\x1b[2J" + c.notice);
        // Large enough for scale 2 as well, 1380 x 1100 against 1280 x 960. Nothing but the
        // terminal's size changes, so present() has to notice it.
        winsize fits{80, 230, 1380, 1100};
        ::ioctl(master, TIOCSWINSZ, &fits);
        display.present(*screen);
        EXPECT_NE(take().find("\x1b_Ga=T"), std::string::npos);
      }
      display.close();
    }
    // The thread must be joined before master is closed, as it still polls that descriptor.
    done = true;
    reader.join();
    ::close(slave);
    ::close(master);
  }
}

// qd3250 in a terminal that answers kitty's query, then ended by a key and by a signal: the
// images go before the text-mode screen comes back.
TEST(KittyProgram, a_kitty_terminal_gets_the_dial_as_images_and_none_is_left_at_the_end) {
  for (const int ending : {0, SIGTERM}) {
    SCOPED_TRACE(ending == 0 ? "a key" : "SIGTERM");
    test::PtyTerminal t({test::bin("qd3250"), "--display=kitty"}, 40, 110, {"DISPLAY"});
    // Query 31 is answered with OK and query 32 with an error.
    t.answer_as("\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;ENOENT:no\x1b\\");
    ASSERT_TRUE(t.wait_for_text(3, "(CPR):")) << t.output();
    t.type("1000\r");
    ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b_Ga=T") != std::string::npos; }));
    // Lets the dial run on, so that the end comes in the middle of its work and not at the first
    // picture.
    t.pump_for(test::Millis(500));
    if (ending == 0) {
      t.type("q");
    } else {
      t.send_signal(ending);
    }
    const auto status = t.wait_exit();
    ASSERT_TRUE(status.has_value());
    // A signal's end follows the shell's convention: SIGTERM is 15, so 143.
    EXPECT_EQ(status->status(), ending == 0 ? 0 : 128 + ending);
    const std::string& out = t.output();
    const std::size_t left = out.rfind(platform::LEAVE_SCREEN);
    ASSERT_NE(left, std::string::npos);
    // The last delete must start exactly its own length before the leave sequence, with no byte
    // between them.
    EXPECT_EQ(out.rfind(DELETE_ALL, left), left - (sizeof DELETE_ALL - 1))
        << "no delete right before leaving";
    EXPECT_EQ(out.find("\x1b_Ga=T", left), std::string::npos) << "an image after the end";
    EXPECT_FALSE(t.alternate_screen());
    // The prompt and the typed answer are back in their row, as they stood before the pictures.
    EXPECT_EQ(t.row(3), "Enter resolution of encoders (CPR):  1000");
  }
}

}  // namespace
