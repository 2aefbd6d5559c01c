// The keyboard: standard input as a terminal in key mode, a pipe or a file, and keys that a
// display hands over. Escape sequences of the cursor and function keys become 0 and a PC
// scan code, as the programs expect.
#pragma once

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

// Standard input as a keyboard (non-canonical, no echo) or as a line editor for a prompt
// (the settings the program found). Both do nothing when standard input is no terminal.
void enter_key_mode();
void leave_key_mode();

// Forgets what was learnt about standard input and drops queued keys; for tests that
// redirect it.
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
