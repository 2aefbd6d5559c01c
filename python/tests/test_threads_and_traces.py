# SPDX-License-Identifier: MIT
"""Cards from several threads, traces written and played back, and what Python is told of the
module: docstrings, defaults and the installed type stubs."""
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import qd3250

SETUP = (qd3250.MASTER_RESET, qd3250.INPUT_MODE, qd3250.QUAD_X4, qd3250.RESET_COUNTER)
HERE = os.path.dirname(__file__)


def test_two_cards_from_two_threads_each_read_their_own_shafts():
    def run(base, rpm, out):
        clock = qd3250.VirtualClock()
        with qd3250.Card(qd3250.SimulatedCard(address=base, rpm=[rpm, 0, 0, 0], clock=clock), base=base) as card:
            for command in SETUP:
                card.write_command(1, command)
            seen = []
            for _ in range(500):
                clock.advance(0.001)  # 60 rpm: 4 counts a millisecond
                card.hard_latch()
                seen.append(qd3250.sign_extend_24(card.read_latched(1)))
            out[base] = seen

    out = {}
    threads = [threading.Thread(target=run, args=(0x300, 60, out)),
               threading.Thread(target=run, args=(0x310, -120, out))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out[0x300] == [4 * (i + 1) for i in range(500)]
    assert out[0x310] == [-8 * (i + 1) for i in range(500)]


def test_a_bus_closed_while_another_thread_works_on_it_is_refused_there_not_freed(tmp_path):
    sim = qd3250.SimulatedCard(clock=qd3250.VirtualClock())
    trace = qd3250.Trace(sim, tmp_path / "t")
    card = qd3250.Card(trace)
    calls, errors = [0], []

    def hammer():
        try:
            while True:
                card.check_counter(1)
                calls[0] += 1
        except RuntimeError as e:
            errors.append(str(e))

    worker = threading.Thread(target=hammer)
    worker.start()
    while calls[0] < 100:
        time.sleep(0.01)
    sim.close()
    worker.join(timeout=30)
    assert errors == ["the SimulatedCard under this Trace is closed"]
    trace.close()
    assert len((tmp_path / "t").read_text().splitlines()) == 10 * calls[0]


# A card whose trace blocks on a full FIFO is stuck inside one of its calls; were the
# interpreter's lock held there, the other thread could not read its card, nor drain the FIFO,
# and the script would hang until the timeout.
BLOCKED = textwrap.dedent("""
    import os, sys, threading, time
    import qd3250
    fifo = sys.argv[1]
    os.mkfifo(fifo)
    reader = []
    opener = threading.Thread(target=lambda: reader.append(os.open(fifo, os.O_RDONLY)))
    opener.start()
    trace = qd3250.Trace(qd3250.SimulatedCard(clock=qd3250.VirtualClock()), fifo)
    opener.join()
    stuck = qd3250.Card(trace)
    calls = [0]
    def fill():
        while calls[0] < 60000:  # far more lines than the trace's buffer and the pipe hold
            stuck.hard_latch()
            calls[0] += 1
    writer = threading.Thread(target=fill)
    writer.start()
    last = -1
    while last != calls[0]:  # until the writer stands still in its call
        last = calls[0]
        time.sleep(0.2)
    other = qd3250.Card(qd3250.SimulatedCard(clock=qd3250.VirtualClock()))
    print(sum(other.check_counter(1) for _ in range(1000)), calls[0] < 60000)
    drain = threading.Thread(target=lambda: list(iter(lambda: os.read(reader[0], 65536), b"")))
    drain.start()
    writer.join()
    trace.close()
    drain.join()
    """)


def test_bus_work_runs_outside_the_interpreters_lock(tmp_path):
    done = subprocess.run([sys.executable, "-c", BLOCKED, str(tmp_path / "fifo")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0", "True"]


def test_a_recorded_trace_plays_back_its_reads_and_keys_and_refuses_another_write(tmp_path):
    path = tmp_path / "run.trace"
    with qd3250.Trace(qd3250.SimulatedCard(clock=qd3250.VirtualClock(), bad_bytes=[(2, 1)]), path) as trace:
        card = qd3250.Card(trace)
        recorded = [card.check_counter(k) for k in (1, 2)]
        trace.key(0x6D)
    lines = [qd3250.parse_trace_line(line) for line in path.read_text().splitlines()]
    assert None not in lines and lines[-1].kind == "K" and lines[-1].value == 0x6D
    assert repr(lines[0]) == "TraceLine('W 0301 01')"

    replay = qd3250.Replay(str(path))
    card = qd3250.Card(replay)
    assert [card.check_counter(k) for k in (1, 2)] == recorded == [0, 1]
    assert replay.key_waiting() and replay.take_key() == 0x6D
    assert replay.take_key() == 27  # the trace's end is a quit key

    replay = qd3250.Replay(path)
    with pytest.raises(qd3250.ReplayMismatch, match="line 1 holds W 0301 01, the program wrote W 0301 20"):
        qd3250.Card(replay).write_command(1, qd3250.MASTER_RESET)

    cut = tmp_path / "cut.trace"
    cut.write_text("W 0301 01\n")
    replay = qd3250.Replay(cut)
    replay.write(0x301, 0x01)
    with pytest.raises(qd3250.ReplayEnded, match="cut short"):
        replay.read(0x300)


@pytest.mark.parametrize("line, parsed", [("W 0301 20", ("W", 0x301, 0x20)), ("r 03a0 ff\r", None),
                                          ("R 03a0 ff\r", ("R", 0x3A0, 0xFF)), ("K 6D", ("K", 0, 0x6D)),
                                          ("W 301 20", None), ("", None), ("K 6D 00", None)])
def test_trace_lines_are_read_as_the_programs_write_them(line, parsed):
    got = qd3250.parse_trace_line(line)
    assert (got if got is None else (got.kind, got.port, got.value)) == parsed


@pytest.mark.parametrize("line, number, text", [
    ("H program qd3250", 0, "program qd3250"), ("T -37", -37, None), ("C 2.054945054", 2054945054, None),
    ("U 2026-12-24T10:41:07.123456789Z", 1798108867123456789, None), ("A it's 1000\\n", 1, "it's 1000\\n"),
    ("A", 0, None), ("E 3", 3, None)])
def test_a_sessions_lines_keep_what_they_hold_and_show_as_written(line, number, text):
    got = qd3250.parse_trace_line(line)
    assert (got.kind, got.port, got.value, got.number, got.text) == (line[0], 0, 0, number, text)
    assert repr(got) == f"TraceLine({line!r})"


@pytest.mark.parametrize("line, shown", [("W 0301 20", "TraceLine('W 0301 20')"),
                                         ("R 03a0 ff\r", "TraceLine('R 03A0 FF')"), ("K 6d", "TraceLine('K 6D')")])
def test_accesses_and_keys_show_as_before(line, shown):
    got = qd3250.parse_trace_line(line)
    assert repr(got) == shown and (got.number, got.text) == (0, None)


@pytest.mark.parametrize("one, other", [("T 37", "T 38"), ("C 2.054945054", "C 2.054945055"),
                                        ("U 2026-12-24T10:41:07.123456789Z", "U 2026-12-24T10:41:07.123456788Z"),
                                        ("E 0", "E 1"), ("A 1\\n", "A 2\\n"), ("A 1\\n", "A"),
                                        ("H program qd3250", "H program qd3251")])
def test_session_lines_that_differ_are_unequal(one, other):
    assert qd3250.parse_trace_line(one) != qd3250.parse_trace_line(other)
    assert qd3250.parse_trace_line(one) == qd3250.parse_trace_line(one)


def _public(owner):
    return [getattr(owner, name) for name in dir(owner) if not name.startswith("_")]


def test_every_call_says_what_it_does_and_a_cards_say_which_ports():
    for owner in (qd3250, qd3250.Card, qd3250.Bus, qd3250.SimulatedCard, qd3250.Trace, qd3250.Replay,
                  qd3250.VirtualClock, qd3250.TraceLine):
        for thing in _public(owner):
            if callable(thing) or isinstance(thing, property):
                assert thing.__doc__ and thing.__doc__.strip(), f"{owner.__name__}: {thing} has no docstring"
    for name in ("write_command", "write_command_all", "write_preset", "read_latched", "hard_latch",
                 "soft_latch", "check_counter", "data_port", "control_port"):
        assert "port" in getattr(qd3250.Card, name).__doc__, name
    assert "base: int = 0x300" in qd3250.Card.__init__.__doc__
    assert "address: int = 0x300" in qd3250.SimulatedCard.__init__.__doc__
    assert "base: int = 0x300" in qd3250.DevPort.__init__.__doc__


def test_the_two_card_example_reads_both_cards():
    lines = subprocess.run([sys.executable, os.path.join(HERE, "..", "examples", "two_cards.py")], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    assert [line.split(":")[0] for line in lines] == ["card at 0x300", "card at 0x310"]
    ups, downs = ([int(n) for n in line.split(":")[2].split()] for line in lines)
    assert all("0 wrong bytes" in line for line in lines)
    assert ups == sorted(set(ups)) and downs == sorted(set(downs), reverse=True)


mypy = pytest.importorskip("mypy.api")


def test_the_stubs_match_the_module_and_catch_a_wrong_call(tmp_path):
    # The stub package beside the module, found as an installed one is.
    allowlist = os.path.join(HERE, "..", "stubtest_allowlist.txt")
    checked = subprocess.run([sys.executable, "-m", "mypy.stubtest", "qd3250", "--allowlist", allowlist],
                             capture_output=True, text=True, cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    script = tmp_path / "use.py"
    script.write_text("import qd3250\n"
                      "card = qd3250.Card(qd3250.SimulatedCard(rpm=[1, 2, 3, 4]), base=0x310)\n"
                      "n: int = card.read_latched(1)\n"
                      "card.read_latched('1')\n")
    out, _, status = mypy.run(["--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(script)])
    assert status == 1 and 'use.py:4: error: Argument 1 to "read_latched" of "Card"' in out and out.count("error:") == 1, out
