// SPDX-License-Identifier: MIT
// The keyboard: standard input as a terminal in key mode, a pipe or a file, and keys that a
// display hands over. Escape sequences of the cursor and function keys become 0 and a PC
// scan code, as the programs expect.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Is a key waiting? Never takes it. At the end of standard input no key is ever waiting.
// A run scripted to end (script.h) has a quit key waiting once it is over; a paced sampler's
// kbhit first waits for the moment of its next sample, or a key.
int kbhit();
// Takes one key without echo, waiting for it. Arrow and function keys give 0, then a code.
// Once a scripted run is over: Esc, with standard input left as it is.
int getch();

// Keys that come from a display rather than standard input; kbhit and getch see these first.
void push_key(int code);
// The display's user asked to quit (closed its window): a quit key (Esc), also while a key
// source plays, when the run ends as a scripted run does (script.h).
void push_quit_key();

// Keys from elsewhere than the terminal and the displays (a replayed trace): while a source is
// set, kbhit asks `waiting` and getch asks `take`, and standard input is not read for keys.
struct KeySource {
  std::function<bool()> waiting;
  std::function<int()> take;
};
// An empty source gives the keyboard back to the terminal.
void set_key_source(KeySource source);
// Whether a source gives the keys, so that a question can be answered off a terminal.
bool key_source_set();

// Called with every key getch hands to the program (0 and its code for an extended key, as
// two calls), e.g. to write it into a trace; an empty hook stops that.
void set_key_taken_hook(std::function<void(int)> hook);

// How the console writes out what it gathered for a pipe or a file (console.h): called before
// each wait for a key, so that no line waits past its bound, and when a key is seen, since a
// key usually ends the loop that printed. The console registers it once it gathers output;
// until then there is nothing to write.
struct OutputFlush {
  void (*all)() = nullptr;                          // everything gathered, now
  void (*before)(std::int64_t until_ns) = nullptr;  // what would wait past its bound by then
};
void set_output_flush(OutputFlush flush);

// Standard input as a keyboard (non-canonical, no echo) or as a line editor for a prompt
// (the settings the program found). Both do nothing when standard input is no terminal.
void enter_key_mode();
void leave_key_mode();

// Forgets what was learnt about standard input, drops queued keys, the key source and the
// key hook; for tests that redirect it.
void reset_keyboard();

// Whether standard input and output are terminals, asked once: a terminal does not turn into
// a pipe while the program runs.
bool stdin_is_terminal();
bool stdout_is_terminal();
// TERM names a terminal that takes cursor and colour sequences: set, and not "dumb".
bool terminal_takes_escapes();
// A pipe or a socket: a write to it can block for as long as its reader pleases.
bool stdout_is_pipe();
// Asks again next time; for tests that redirect the descriptors.
void forget_streams();

// The one hook through which the console's waits let somebody else work: delay, kbhit and
// getch call it, so that a display can show what changed and hand over the keys typed into
// it. The console knows nothing of who registers it.
using IdleHook = void (*)();
// nullptr: none. With a hook set, a getch that waits for standard input wakes up now and then
// to call it, since keys may then also come from the hook.
void set_idle_hook(IdleHook hook);
bool idle_hook_set();
void run_idle_hook();

}  // namespace platform
