// SPDX-License-Identifier: MIT
// A program's session in its trace: the header a trace begins with, and the inputs the program
// takes (platform/console/session_inputs.h) written down where it takes them. For a trace
// that is replayed, the inputs it recorded are given back, and its header is held against the
// program and the command line before anything runs.
#pragma once

#include <memory>
#include <vector>

#include <qd3250/replay.h>
#include <qd3250/trace.h>

#include "platform/console/session_inputs.h"
#include "platform/runtime/options.h"
#include "platform/runtime/parse_options.h"
#include "platform/runtime/program_info.h"

namespace platform {

// One run's session; its destructor takes the inputs' hooks off again.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Once the backend is made: a trace it replays that holds a session must be this program's,
  // of this bus traffic, and recorded with the options the command line gives; the options
  // it was recorded with that shape the session (the answers, the base, the samplers' pace and
  // format) join `options`, and its inputs are given back. Throws ProgramExit (status 2,
  // one line) otherwise. A trace of ports and keys alone changes nothing.
  void join_replay(qd3250::PortBus& backend, Options& options, const ProgramInfo& info,
                   const std::vector<GivenOption>& given);
  // Once the trace is open: its header (a replayed session's own, when one plays), and every
  // input written into it from now on.
  void record(qd3250::TraceBus& trace, const ProgramInfo& info, const Options& options,
              const std::vector<GivenOption>& given, const char* backend);
  // The program returned on its own: what the replayed trace holds after that point is a
  // step the program did not take (ReplayMismatch). Nothing when the command line ended the
  // run early.
  void program_ended();

 private:
  qd3250::ReplayBus* replay_ = nullptr;
  std::unique_ptr<SessionInputs> replayed_;
  std::unique_ptr<SessionInputs> recorded_;
};

}  // namespace platform
