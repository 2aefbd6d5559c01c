// The graphics screen in a desktop window.
//
// The screen is kept as ARGB pixels; each pass converts only the dirty cells and uploads the
// rectangle around them into a streaming texture (whose locked pixels would not keep the old
// picture), then draws the texture scaled to the window.
//
// Keys: text keys arrive as SDL_TEXTINPUT (so shift and the keyboard layout apply) and every
// other key as SDL_KEYDOWN; a key is taken from only one of the two, never both. Closing the
// only window makes SDL send SDL_QUIT, which becomes one quit key.

#include "window_display.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime.h"

namespace platform {

namespace {

constexpr int ESC = 27;
constexpr int ENTER = 13;
constexpr int BACKSPACE = 8;
constexpr int TAB = 9;

// Keys that getch delivers as 0 and then the PC scan code.
struct ScanKey {
  SDL_Keycode sym;
  int code;
};
constexpr ScanKey SCAN_KEYS[] = {
    {SDLK_F1, 59},   {SDLK_F2, 60},   {SDLK_F3, 61},       {SDLK_F4, 62},     {SDLK_F5, 63},
    {SDLK_F6, 64},   {SDLK_F7, 65},   {SDLK_F8, 66},       {SDLK_F9, 67},     {SDLK_F10, 68},
    {SDLK_HOME, 71}, {SDLK_UP, 72},   {SDLK_PAGEUP, 73},   {SDLK_LEFT, 75},   {SDLK_RIGHT, 77},
    {SDLK_END, 79},  {SDLK_DOWN, 80}, {SDLK_PAGEDOWN, 81}, {SDLK_INSERT, 82}, {SDLK_DELETE, 83},
};

std::uint32_t argb(int colour) {
  return 0xFF000000u | VGA_PALETTE[static_cast<std::size_t>(colour & 0x0F)];
}

void key_down(const SDL_KeyboardEvent& key) {
  const SDL_Keycode sym = key.keysym.sym;
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      push_key(ENTER);
      return;
    case SDLK_ESCAPE:
      push_key(ESC);
      return;
    case SDLK_BACKSPACE:
      push_key(BACKSPACE);
      return;
    case SDLK_TAB:
      push_key(TAB);
      return;
    default:
      break;
  }
  for (const ScanKey& k : SCAN_KEYS) {
    if (k.sym == sym) {
      push_key(0);
      push_key(k.code);
      return;
    }
  }
  // Control letters make no text event; as on the console they are codes 1 to 26.
  if ((key.keysym.mod & KMOD_CTRL) != 0 && sym >= SDLK_a && sym <= SDLK_z) {
    push_key(static_cast<int>(sym - SDLK_a) + 1);
  }
}

void text_input(const char* text) {
  // The program's keys are ASCII; other characters typed into the window are dropped.
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F) push_key(c);
  }
}

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Starts SDL's video on the desktop the environment names, never on an offscreen or
// framebuffer driver. On false, `why` says what is missing.
bool start_desktop_video(std::string& why) {
  const bool x11 = set_in_environment("DISPLAY");
  const bool wayland = set_in_environment("WAYLAND_DISPLAY");
  if (!x11 && !wayland) {
    why = "no graphical display: DISPLAY and WAYLAND_DISPLAY are not set";
    return false;
  }
  // Only the desktops named: trying another one costs time and may print its own complaints.
  // An SDL_VIDEODRIVER the user set still wins over this hint.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
  // The runtime owns SIGINT and SIGTERM; SDL must not turn them into window events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    why = SDL_GetError();
    return false;
  }
  return true;
}

// An X server whose only client leaves resets itself and refuses connections for a moment,
// so the probe's start of the video subsystem is kept until the window has its own (SDL
// counts the starts).
bool probe_holds_video = false;

void release_probe() {
  if (!probe_holds_video) return;
  probe_holds_video = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

bool desktop_reachable() {
  release_probe();
  std::string why;
  probe_holds_video = start_desktop_video(why);
  return probe_holds_video;
}

WindowDisplay::WindowDisplay(int scale) : scale_(std::max(scale, 1)) {}

WindowDisplay::~WindowDisplay() { close(); }

void WindowDisplay::open() {
  if (renderer_ != nullptr) return;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  std::string why;
  bool ok = start_desktop_video(why);
  started_ = ok;
  if (ok) {
    window_ = SDL_CreateWindow("qd3250", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               SCREEN_W * scale_, SCREEN_H * scale_, SDL_WINDOW_SHOWN);
    ok = window_ != nullptr;
  }
  if (ok) {
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    ok = renderer_ != nullptr;
  }
  if (ok) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 SCREEN_W, SCREEN_H);
    ok = texture_ != nullptr;
  }
  release_probe();
  if (!ok) {
    if (why.empty()) why = SDL_GetError();
    close();
    throw ProgramExit(EXIT_USAGE, std::string(program_invocation_short_name) +
                                      ": cannot open a window (" + why +
                                      "); use --display=terminal or --display=none");
  }
  frame_.assign(static_cast<std::size_t>(SCREEN_W * SCREEN_H), argb(BLACK));
  SDL_UpdateTexture(texture_, nullptr, frame_.data(),
                    SCREEN_W * static_cast<int>(sizeof(std::uint32_t)));
  SDL_StartTextInput();
  render();
  SDL_RenderPresent(renderer_);
}

void WindowDisplay::close() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  if (started_) SDL_Quit();
  started_ = false;
}

void WindowDisplay::present(const Screen& screen) {
  if (renderer_ == nullptr) return;
  int col0 = CELL_COLS, col1 = -1, row0 = CELL_ROWS, row1 = -1;
  for (int cell = 0; cell < CELLS; ++cell) {
    if (!screen.dirty[static_cast<std::size_t>(cell)]) continue;
    const int col = cell % CELL_COLS;
    const int row = cell / CELL_COLS;
    col0 = std::min(col0, col);
    col1 = std::max(col1, col);
    row0 = std::min(row0, row);
    row1 = std::max(row1, row);
    for (int y = row * CELL_H; y < (row + 1) * CELL_H; ++y) {
      const auto first = static_cast<std::size_t>(y * SCREEN_W + col * CELL_W);
      for (std::size_t i = first; i < first + CELL_W; ++i) frame_[i] = argb(screen.pixels[i]);
    }
  }
  if (col1 >= 0) {
    const SDL_Rect rect{col0 * CELL_W, row0 * CELL_H, (col1 - col0 + 1) * CELL_W,
                        (row1 - row0 + 1) * CELL_H};
    SDL_UpdateTexture(texture_, &rect,
                      &frame_[static_cast<std::size_t>(rect.y * SCREEN_W + rect.x)],
                      SCREEN_W * static_cast<int>(sizeof(std::uint32_t)));
  }
  render();
  SDL_RenderPresent(renderer_);
}

void WindowDisplay::poll_events() {
  if (renderer_ == nullptr) return;
  SDL_Event event;
  bool redraw = false;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        push_key(ESC);
        break;
      case SDL_KEYDOWN:
        key_down(event.key);
        break;
      case SDL_TEXTINPUT:
        text_input(event.text.text);
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          redraw = true;
        }
        break;
      default:
        break;
    }
  }
  if (redraw) {
    render();
    SDL_RenderPresent(renderer_);
  }
}

std::uint32_t WindowDisplay::shown_pixel(int x, int y) {
  if (renderer_ == nullptr) return 0;
  render();
  const SDL_Rect rect{x * scale_, y * scale_, 1, 1};
  std::uint32_t pixel = 0;
  SDL_RenderReadPixels(renderer_, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, sizeof pixel);
  return pixel & 0xFFFFFFu;
}

void WindowDisplay::render() {
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
}

}  // namespace platform
