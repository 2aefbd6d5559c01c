// SPDX-License-Identifier: MIT
// The bash completion in a real interactive bash: what Tab puts on the line, with bash's own
// splitting of the words at "=" and ":".
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/temp_file.h"

namespace {

TEST(BashCompletion, tab_after_card_replay_puts_the_trace_file_on_the_line) {
  const test::TempDir dir("completion");
  ASSERT_FALSE(dir.path.empty());
  std::ofstream(dir.path + "/rig.trace").flush();
  test::PtyTerminal bash({"bash", "--norc", "--noprofile", "-i"}, 25, 120,
                         {"INPUTRC=/dev/null", "PS1=$ ", "HISTFILE=/dev/null"});
  bash.type(". '" QD_COMPLETION "' && cd '" + dir.path + "' && clear\r");
  ASSERT_TRUE(bash.wait_until([&] { return bash.row(1) == "$"; })) << bash.screen();
  struct Case {
    const char* typed;
    const char* line;
  };
  const Case cases[] = {
      {"qd3250 --card=replay:r\t", "$ qd3250 --card=replay:rig.trace"},
      {"qdscan --card=rep\t", "$ qdscan --card=replay:"},
      {"quadpeek --trace=r\t", "$ quadpeek --trace=rig.trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    bash.type(c.typed);
    EXPECT_TRUE(bash.wait_until([&] { return bash.row(1).rfind(c.line, 0) == 0; }, test::Millis(3000)))
        << bash.screen();
    bash.type("\x15");  // Ctrl-U: the line is dropped
    bash.type("clear\r");
    ASSERT_TRUE(bash.wait_until([&] { return bash.row(1) == "$"; })) << bash.screen();
  }
  bash.type("exit\r");
  EXPECT_TRUE(bash.wait_exit());
}

}  // namespace
