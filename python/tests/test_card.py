# SPDX-License-Identifier: MIT
"""The Python module against the simulated card on a virtual clock."""
import gc
import os
import subprocess
import sys

import pytest

import qd3250

SETUP = (qd3250.MASTER_RESET, qd3250.INPUT_MODE, qd3250.QUAD_X4, qd3250.RESET_COUNTER)


def set_up(card, k):
    for command in SETUP:
        card.write_command(k, command)


def test_a_turning_shaft_counts_four_edges_per_cycle():
    clock = qd3250.VirtualClock()
    sim = qd3250.SimulatedCard(cpr=1000, rpm=[60, -60, 0, 0], clock=clock)
    with qd3250.Card(sim) as card:
        set_up(card, 1)
        set_up(card, 2)
        clock.advance(1.0)  # one revolution at 60 rpm: 1000 cycles, 4000 counts in x4
        card.hard_latch()
        assert card.read_latched(1) == 4000
        assert card.read_latched(2) == 0x1000000 - 4000  # counts down, 24 bits wrap
        assert sim.count(1) == 4000


def test_preset_and_load_give_the_preset_count():
    sim = qd3250.SimulatedCard(rpm=[0, 0, 0, 0], clock=qd3250.VirtualClock())
    with qd3250.Card(sim) as card:
        set_up(card, 1)
        card.write_preset(1, 0x000044)
        card.write_command(1, qd3250.LOAD_COUNTER)
        card.soft_latch(1)
        assert card.read_latched(1) == 0x44


@pytest.mark.parametrize("bad_bytes, faults", [([], [0, 0, 0, 0]), ([(2, 1)], [0, 1, 0, 0]),
                                               ([(3, 0), (3, 2)], [0, 0, 2, 0])])
def test_presence_check_counts_the_bytes_that_come_back_wrong(bad_bytes, faults):
    with qd3250.Card(qd3250.SimulatedCard(bad_bytes=bad_bytes, clock=qd3250.VirtualClock())) as card:
        assert [card.check_counter(k) for k in range(1, 5)] == faults


def test_no_card_at_the_base_reads_an_empty_bus():
    with qd3250.Card(qd3250.SimulatedCard(address=0x310), base=0x300) as card:
        assert card.check_counter(1) == 3
        card.base = 0x310
        assert card.check_counter(1) == 0


def test_a_speed_profile_drives_the_shaft():
    clock = qd3250.VirtualClock()
    sim = qd3250.SimulatedCard(cpr=1000, motion={1: "step:0:60:1"}, clock=clock)
    with qd3250.Card(sim) as card:
        set_up(card, 1)
        clock.advance(1.0)
        card.hard_latch()
        assert card.read_latched(1) == 0  # still until the step
        clock.advance(1.0)
        card.hard_latch()
        assert card.read_latched(1) == 4000


@pytest.mark.parametrize("kwargs", [dict(cpr=0), dict(rpm=[1, 2, 3]), dict(motion={5: "ramp:0:1:1"}),
                                    dict(bad_bytes=[(1, 3)]), dict(motion={1: "wobble:1"})])
def test_bad_simulated_card_settings_are_value_errors_with_the_programs_messages(kwargs):
    with pytest.raises(ValueError, match="--sim-"):
        qd3250.SimulatedCard(**kwargs)


@pytest.mark.parametrize("call", [lambda c: c.read_latched(0), lambda c: c.write_command(5, 1),
                                  lambda c: c.write_command(1, 256), lambda c: c.write_preset(1, 1 << 24)])
def test_out_of_range_arguments_are_value_errors(call):
    with qd3250.Card(qd3250.SimulatedCard(clock=qd3250.VirtualClock())) as card:
        with pytest.raises(ValueError):
            call(card)


@pytest.mark.parametrize("call", [lambda b: b.write(0x301, 0x100), lambda b: b.write(0x301, -1),
                                  lambda b: b.write(0x10000, 0), lambda b: b.write(-1, 0),
                                  lambda b: b.read(0x10000), lambda b: b.read(-1)])
def test_a_bus_takes_only_bytes_at_16_bit_ports(call):
    sim = qd3250.SimulatedCard(clock=qd3250.VirtualClock())
    with pytest.raises(ValueError):
        call(sim)
    sim.write(0xFFFF, 0xFF)  # the largest of each is one
    assert sim.read(0xFFFF) == 0xFF  # no card there: an empty bus


def test_a_base_whose_ports_pass_0xffff_is_refused():
    with pytest.raises(ValueError, match="0xFFF7"):
        qd3250.Card(qd3250.SimulatedCard(), base=0xFFF8)


def test_a_closed_card_refuses_operations_and_leaves_its_bus_open():
    sim = qd3250.SimulatedCard(clock=qd3250.VirtualClock())
    card = qd3250.Card(sim)
    with card:
        pass
    with pytest.raises(RuntimeError, match="the card is closed"):
        card.hard_latch()
    assert not sim.closed and sim.read(0x308) == 0xFF


def _closed_sim_under_a_trace(tmp_path):
    sim = qd3250.SimulatedCard(clock=qd3250.VirtualClock())
    trace = qd3250.Trace(sim, tmp_path / "t")
    sim.close()
    return trace


def _closed_trace_under_a_trace(tmp_path):
    inner = qd3250.Trace(qd3250.SimulatedCard(clock=qd3250.VirtualClock()), tmp_path / "inner")
    outer = qd3250.Trace(inner, tmp_path / "outer")
    inner.close()
    return outer


# What was a use-after-free: a closed bus under a trace, a card or another trace is refused.
@pytest.mark.parametrize("stack, message", [
    (_closed_sim_under_a_trace, "the SimulatedCard under this Trace is closed"),
    (_closed_trace_under_a_trace, "the Trace under this Trace is closed")])
@pytest.mark.parametrize("use", [lambda bus: bus.read(0x300), lambda bus: bus.write(0x301, 0x20),
                                 lambda bus: qd3250.Card(bus).read_latched(1),
                                 lambda bus: qd3250.Card(bus).check_counter(4)])
def test_a_closed_bus_under_another_is_refused_not_used(tmp_path, stack, message, use):
    with pytest.raises(RuntimeError, match=message):
        use(stack(tmp_path))


def test_a_stack_python_lets_go_of_stays_alive_while_used(tmp_path):
    path = tmp_path / "held.trace"
    card = qd3250.Card(qd3250.Trace(qd3250.SimulatedCard(clock=qd3250.VirtualClock()), path))
    gc.collect()
    assert card.check_counter(1) == 0
    card.close()  # the last hold on the trace: it is written out
    gc.collect()
    assert len(path.read_text().splitlines()) == 10


WRONG = [
    (lambda c: c.read_latched("1"), TypeError, "k must be an int, not str"),
    (lambda c: c.read_latched(1.0), TypeError, "k must be an int, not float"),
    (lambda c: c.read_latched(2 ** 80), ValueError, "k is 1208925819614629174706176: a counter is 1 to 4"),
    (lambda c: c.write_command(0, 1), ValueError, "k is 0: a counter is 1 to 4"),
    (lambda c: c.write_command(1, 0x100), ValueError, "cmd is 0x100: a byte is 0 to 0xFF"),
    (lambda c: c.write_preset(1, 1 << 24), ValueError, "value is 0x1000000: a preset is 24 bits"),
    (lambda c: c.write_preset(1, -1), ValueError, "value is -0x1: a preset"),
    (lambda c: setattr(c, "base", 0xFFF8), ValueError, "base is 0xFFF8: a base is 0 to 0xFFF7"),
    (lambda c: c.bus.write(0x300, 0x100), ValueError, "value is 0x100: a byte is 0 to 0xFF"),
    (lambda c: c.bus.write(0x10000, 1), ValueError, "port is 0x10000: a port is 0 to 0xFFFF"),
    (lambda c: c.bus.read(None), TypeError, "port must be an int, not NoneType"),
    (lambda c: qd3250.Card(42), TypeError, "bus must be a qd3250 bus .*, not int"),
    (lambda c: qd3250.Trace("sim", "x"), TypeError, "bus must be a qd3250 bus .*, not str"),
    (lambda c: qd3250.Trace(c.bus, ""), ValueError, "path is empty"),
    (lambda c: qd3250.Trace(c.bus, 7), TypeError, "path must be a str or a path, not int"),
    (lambda c: qd3250.Replay(""), ValueError, "path is empty"),
    (lambda c: qd3250.SimulatedCard(clock="now"), TypeError, "clock must be a VirtualClock or None, not str"),
    (lambda c: qd3250.SimulatedCard(rpm=[1, 2, 3, float("nan")]), ValueError, "rpm is .*: speeds are finite"),
    (lambda c: qd3250.SimulatedCard(motion={"1": "step:0:1:1"}), TypeError, "motion must be an int, not str"),
    (lambda c: qd3250.VirtualClock().advance(float("nan")), ValueError, "seconds is nan: a clock moves on by 0 seconds or more"),
    (lambda c: qd3250.VirtualClock().advance(-1), ValueError, "seconds is -1: a clock moves on by 0 seconds or more"),
    (lambda c: qd3250.VirtualClock().advance(1e300), ValueError, "seconds is 1e\\+300: the clock can move on by at most"),
    (lambda c: qd3250.VirtualClock().advance("1"), TypeError, "seconds must be a number, not str"),
    (lambda c: qd3250.parse_trace_line(b"W 0301 20"), TypeError, "line must be a str, not bytes"),
]


@pytest.mark.parametrize("call, error, message", WRONG)
def test_a_wrong_argument_is_refused_in_words_that_name_it(call, error, message):
    with qd3250.Card(qd3250.SimulatedCard(clock=qd3250.VirtualClock())) as card:
        with pytest.raises(error, match=message) as raised:
            call(card)
    assert "Unable to cast" not in str(raised.value)


def test_a_file_that_cannot_be_opened_is_the_oserror_naming_it(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        qd3250.Trace(qd3250.SimulatedCard(), tmp_path / "no" / "such.trace")
    assert raised.value.filename == str(tmp_path / "no" / "such.trace")


def test_a_missing_device_is_a_backend_error_with_the_librarys_message(tmp_path):
    with pytest.raises(qd3250.BackendError) as raised:
        qd3250.DevPort(path=str(tmp_path / "no-such-port"))
    assert "no-such-port" in str(raised.value)


def test_the_trace_holds_every_access_in_the_programs_format(tmp_path):
    path = tmp_path / "card.trace"
    sim = qd3250.SimulatedCard(clock=qd3250.VirtualClock())
    with qd3250.Trace(sim, str(path)) as traced, qd3250.Card(traced) as card:
        card.check_counter(1)
    assert path.read_text().splitlines() == [
        "W 0301 01", "W 0300 11", "W 0300 55", "W 0300 AA", "W 0301 08", "W 0301 02", "W 0301 01",
        "R 0300 11", "R 0300 55", "R 0300 AA"]


def test_the_example_prints_ten_rising_readings():
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "read_counter.py")
    lines = subprocess.run([sys.executable, example], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    counts = [int(line.split(":")[1]) for line in lines]
    assert len(counts) == 10 and counts == sorted(counts) and counts[-1] > counts[0]
