// The one hook through which the console's waits let somebody else work: delay, kbhit and
// getch call it, so that a display can show what changed and hand over the keys typed into
// it. The console knows nothing of who registers it.
#pragma once

namespace platform {

using IdleHook = void (*)();
// nullptr: none. With a hook set, a getch that waits for standard input wakes up now and then
// to call it, since keys may then also come from the hook.
void set_idle_hook(IdleHook hook);
bool idle_hook_set();
void run_idle_hook();

}  // namespace platform
