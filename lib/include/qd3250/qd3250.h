// SPDX-License-Identifier: MIT
// The whole card library: the card operations, the port bus with its real backends, the trace,
// the clock and the simulated card. Everything is in namespace qd3250.
#pragma once

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/port_bus.h>
#include <qd3250/sim.h>
#include <qd3250/trace.h>
