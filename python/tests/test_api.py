"""The Python surface: sources and sinks, options refused, the output
guard through relocate_file(), interruption, the command line, types."""

import io
import os
import pwd
import signal
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import tarnwick
from conftest import image, record

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "blinky.s19"
GAPPED = (record("1", 0, b"\x01\x02\x03\x04") + "\n" + record("1", 0x10, b"\xA0\xB0") + "\n").encode()
MOVED = (record("1", 0x1000, b"\x01\x02\x03\x04") + "\n" + record("1", 0x1010, b"\xA0\xB0") + "\n").encode()


class OnlyRead:
    """A file object with read() and no readinto()."""

    def __init__(self, data: bytes) -> None:
        self.file = io.BytesIO(data)

    def read(self, n: int = -1) -> bytes:
        return self.file.read(min(n, 3))


@pytest.mark.parametrize(
    "source",
    [
        GAPPED,
        bytearray(GAPPED),
        memoryview(GAPPED),
        GAPPED.decode(),
        io.BytesIO(GAPPED),
        OnlyRead(GAPPED),
        [GAPPED[:7], b"", GAPPED[7:20], GAPPED[20:]],
        (bytes([b]) for b in GAPPED),
        [memoryview(GAPPED), bytearray()],
    ],
    ids=["bytes", "bytearray", "memoryview", "str", "BytesIO", "read only", "chunks", "bytes one by one", "views"],
)
def test_every_kind_of_source_gives_the_same_bytes(source):
    result = tarnwick.relocate(source, 0x1000)
    assert result.output == MOVED
    assert [g.message for g in result.gaps] == ["S-record has gaps: sAddr=0x1010, lastAddr=0x1000, lastLen=0x4"]
    assert result.summary == tarnwick.Summary(2, 0x1000, 0x1012, 1, 0x1000)
    assert result.line_end == "lf"


def test_relocate_to_writes_as_it_goes_and_keeps_nothing():
    sink = io.BytesIO()
    big = image("3", 0x08000000, 60000, size=32).encode()  # several of the pass's blocks
    result = tarnwick.relocate_to(io.BytesIO(big), sink, 0x1000, line_end="crlf")
    assert result.output == b""
    assert sink.getvalue() == tarnwick.relocate(big, 0x1000, line_end="crlf").output
    assert sink.getvalue().count(b"\r\n") == 60002


@pytest.mark.parametrize(
    "kwargs,error",
    [
        (dict(line_end="cr"), ValueError),
        (dict(min_type="S4"), ValueError),
        (dict(move_start="yes"), TypeError),
        (dict(address=0x10, offset=0x10), ValueError),
        (dict(offset="0x10+"), ValueError),
        (dict(offset=0x100000000), ValueError),
        (dict(offset=1.5), ValueError),
        (dict(address=1.5), TypeError),
        (dict(address=True), TypeError),
    ],
)
def test_options_it_cannot_take_are_refused_before_anything_is_read(kwargs, error):
    with pytest.raises(error):
        tarnwick.relocate(GAPPED, **kwargs)


def test_a_refused_address_is_the_tools_failure():
    for address in ["0x12G4", "1000", "0xFFFFFFFF", -1, 0x100000000]:
        with pytest.raises(tarnwick.TarnwickError) as error:
            tarnwick.relocate(GAPPED, address)
        assert (error.value.code, str(error.value)) == ("badAddress", "Address should be in Hex format: 0x????")


def test_an_exception_from_the_callers_code_ends_that_run_and_no_other():
    class Boom(Exception):
        pass

    def gap(_):
        raise Boom

    def chunks():
        yield GAPPED[:10]
        raise Boom

    for run in (
        lambda: tarnwick.relocate(GAPPED, 0x1000, on_gap=gap),
        lambda: tarnwick.relocate(chunks()),
        lambda: tarnwick.relocate_to(GAPPED, io.BufferedWriter(io.RawIOBase())),
        lambda: tarnwick.relocate([GAPPED, "text is no chunk"]),
    ):
        with pytest.raises((Boom, OSError, TypeError, ValueError)):
            run()
        assert tarnwick.relocate(GAPPED, 0x1000).output == MOVED


def test_ctrl_c_stops_a_long_run_from_memory():
    calls = 0

    class Interrupting:
        def readinto(self, view):
            nonlocal calls
            calls += 1
            if calls == 3:
                os.kill(os.getpid(), signal.SIGINT)
            view[:32] = b"S107000001020304EE\n".ljust(32, b"\n")
            return 32

    with pytest.raises(KeyboardInterrupt):
        tarnwick.relocate(Interrupting())
    assert calls < 10


def test_ctrl_c_during_relocate_file_leaves_the_earlier_output(tmp_path):
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    output = tmp_path / "out.s37"
    output.write_bytes(b"EARLIER\n")
    main = threading.get_ident()
    block = image("3", 0, 30000).encode()

    def feed():
        with open(fifo, "wb") as f:
            f.write(block[: 1 << 20])
            time.sleep(0.2)
            signal.pthread_kill(main, signal.SIGINT)
            try:
                for _ in range(8):
                    f.write(block)
                    time.sleep(0.05)
            except BrokenPipeError:
                pass

    feeder = threading.Thread(target=feed)
    feeder.start()
    with pytest.raises(KeyboardInterrupt):
        tarnwick.relocate_file(fifo, output, 0x1000)
    feeder.join()
    assert output.read_bytes() == b"EARLIER\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fifo", "out.s37"]


def test_relocate_file_keeps_the_tools_promise(tmp_path):
    source = tmp_path / "in.s19"
    source.write_bytes(GAPPED)
    output = tmp_path / "out.s19"
    # Names of every kind; the result in place, its mode kept.
    for name in (str(output), bytes(output), output):
        output.write_bytes(b"EARLIER\n")
        output.chmod(0o640)
        tarnwick.relocate_file(source, name, "0x1000")
        assert output.read_bytes() == MOVED
        assert stat.S_IMODE(output.stat().st_mode) == 0o640
    # A failure leaves the earlier file as it was, and nothing beside it.
    broken = tmp_path / "broken.s19"
    broken.write_bytes(GAPPED + b"S10700X001020304EE\n")
    with pytest.raises(tarnwick.TarnwickError) as error:
        tarnwick.relocate_file(broken, output, 0x1000)
    assert (error.value.code, error.value.line) == ("malformedRecord", 3)
    assert output.read_bytes() == MOVED
    assert sorted(p.name for p in tmp_path.iterdir()) == ["broken.s19", "in.s19", "out.s19"]
    # A file with another hard link is written in place: both names see it.
    linked = tmp_path / "linked.s19"
    os.link(output, linked)
    tarnwick.relocate_file(source, output, 0x2000)
    assert linked.read_bytes() == output.read_bytes() != MOVED
    # Through a link to a file, the file is replaced.
    os.unlink(linked)
    (tmp_path / "via").symlink_to(output)
    tarnwick.relocate_file(source, tmp_path / "via", 0x1000)
    assert (tmp_path / "via").is_symlink() and output.read_bytes() == MOVED
    # A folder is no output, and the input is never its own output.
    for target, code in ((tmp_path, "cantOpenOutput"), (source, "sameFile")):
        with pytest.raises(tarnwick.TarnwickError) as error:
            tarnwick.relocate_file(source, target, 0x1000)
        assert error.value.code == code
    assert source.read_bytes() == GAPPED


@pytest.mark.skipif(os.geteuid() != 0, reason="planting another user's file needs root")
def test_a_file_planted_in_a_sticky_folder_is_refused(tmp_path):
    sticky = tmp_path / "shared"
    sticky.mkdir()
    sticky.chmod(0o1777)
    nobody = pwd.getpwnam("nobody").pw_uid
    planted = sticky / "out.s19"
    planted.write_bytes(b"PLANTED\n")
    os.chown(planted, nobody, nobody)
    source = tmp_path / "in.s19"
    source.write_bytes(GAPPED)
    with pytest.raises(tarnwick.TarnwickError) as error:
        tarnwick.relocate_file(source, planted, 0x1000)
    assert error.value.code == "cantOpenOutput"
    assert planted.read_bytes() == b"PLANTED\n"


def test_standard_input_and_output_as_descriptors(tmp_path):
    source = tmp_path / "in.s19"
    source.write_bytes(GAPPED)
    out = tmp_path / "out.s19"
    script = (
        "import tarnwick, sys\n"
        "tarnwick.relocate_file(0, 1, 0x1000, on_gap=lambda g: print(g.message, file=sys.stderr))\n"
    )
    with open(source, "rb") as stdin, open(out, "wb") as stdout:
        done = subprocess.run([sys.executable, "-c", script], stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes() == MOVED
    assert done.stderr == b"S-record has gaps: sAddr=0x1010, lastAddr=0x1000, lastLen=0x4\n"


COMMAND_LINES = [
    [],
    ["--help"],
    ["--version"],
    ["in.s19"],
    ["in.s19", "out.s19", "0x1000"],
    ["in.s19", "out.s19", "0x1G"],
    ["--min-type=S3", "--move-start", "in.s19", "out.s19", "--offset", "-0x0"],
    ["--line-end=crlf", "in.s19", "out.s19"],
    ["--bogus", "in.s19", "out.s19"],
    ["--min-type=S4", "in.s19", "out.s19"],
    ["--offset=+0x10", "in.s19", "out.s19", "0x10"],
    ["missing.s19", "out.s19"],
    ["in.s19", "in.s19"],
    ["--", "-", "out.s19", "0x1000"],
    ["in.s19", "-", "0x1000"],
    ["-", "-", "0x1000"],
]


@pytest.mark.parametrize("args", COMMAND_LINES, ids=[" ".join(a) or "(none)" for a in COMMAND_LINES])
def test_the_command_line_is_the_tools(native, tmp_path, args):
    (tmp_path / "in.s19").write_bytes(GAPPED)
    status, out, err = native(args, stdin=GAPPED)
    expected = (tmp_path / "out.s19").read_bytes() if (tmp_path / "out.s19").exists() else None
    for leftover in ("out.s19",):
        if (tmp_path / leftover).exists():
            (tmp_path / leftover).unlink()
    done = subprocess.run([sys.executable, "-m", "tarnwick", *args], input=GAPPED,
                          capture_output=True, cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (status, out, err)
    got = (tmp_path / "out.s19").read_bytes() if (tmp_path / "out.s19").exists() else None
    assert got == expected


CONSUMER = '''
import io
import tarnwick
from tarnwick import Gap, Result, Summary, TarnwickError

def use(data: bytes) -> int:
    result: Result = tarnwick.relocate(data, 0x08000000, line_end="crlf", min_type="S3")
    first: Gap = result.gaps[0]
    summary: Summary = result.summary
    tarnwick.relocate(io.BytesIO(data), "0x1000", offset=None, move_start=True)
    tarnwick.relocate([data, data], on_gap=lambda g: print(g.message))
    with open("out", "wb") as sink:
        tarnwick.relocate_to(data, sink, 0x10)
    try:
        tarnwick.relocate_file("in.s19", b"out.s19", offset="+0x4000")
    except TarnwickError as error:
        return error.line + len(error.code)
    return len(result.output) + first.address + summary.widest
'''

MISTAKES = [
    'tarnwick.relocate(b"", line_end="cr")',
    'tarnwick.relocate(b"", min_type="S4")',
    'tarnwick.relocate(b"", 0x10, 0x20)',
    'tarnwick.relocate(b"", address=1.5)',
    'tarnwick.relocate(42)',
    'x: str = tarnwick.relocate(b"").output',
    'tarnwick.relocate(b"", move_start="yes")',
    'tarnwick.relocate_file("a", "b", on_gap=lambda: None)',
]


def test_types_take_a_consumer_and_refuse_its_mistakes(tmp_path):
    mypy = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-version", "3.11"]
    (tmp_path / "consumer.py").write_text(CONSUMER)
    done = subprocess.run([*mypy, "consumer.py"], capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout
    for i, mistake in enumerate(MISTAKES):
        name = f"mistake{i}.py"
        (tmp_path / name).write_text(f"import tarnwick\n{mistake}\n")
        done = subprocess.run([*mypy, name], capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 1 and f"{name}:2: error" in done.stdout, (mistake, done.stdout)


def test_the_example_post_build_step(tmp_path):
    script = Path(__file__).resolve().parents[1] / "examples" / "post_build.py"
    done = subprocess.run([sys.executable, str(script), str(EXAMPLE), "slot.s37", "0x08004000"],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    expected = tarnwick.relocate(EXAMPLE.read_bytes(), 0x08004000, move_start=True, min_type="S3")
    assert (tmp_path / "slot.s37").read_bytes() == expected.output
    assert (tmp_path / "slot.s37.json").read_text() == '{"start": 134234112, "end": 134234312, "records": 13}'


SHIM = os.environ.get("TARNWICK_FAULT_SHIM", "")
FAULTS = [
    ("sync", "Can't write the output file: {out}."),
    ("name-enospc", "Can't write the output file: {out}."),
    ("plant-before-create", "Can't write the output file: {out}."),
]


@pytest.mark.skipif(not SHIM, reason="TARNWICK_FAULT_SHIM names no fault shim")
@pytest.mark.parametrize("fault,message", FAULTS, ids=[f[0] for f in FAULTS])
def test_relocate_file_fails_as_the_tools_guard_does(tmp_path, fault, message):
    # The guard's own calls made to fail, as the tool's tests make them:
    # the output is as it was, and nothing is made through a planted link.
    folder = tmp_path / "tmp"
    folder.mkdir()
    folder.chmod(0o1777)
    victim = tmp_path / "victim"
    source = tmp_path / "in.s19"
    source.write_bytes(GAPPED)
    out = folder / "out.s19"
    if fault != "plant-before-create":
        out.write_bytes(b"EARLIER\n")
    env = dict(os.environ, LD_PRELOAD=SHIM, TARNWICK_TEST_FAULT=fault,
               TARNWICK_TEST_PLANT=str(out), TARNWICK_TEST_PLANT_TARGET=str(victim),
               TARNWICK_TEST_PLANT_OWNER=str(pwd.getpwnam("nobody").pw_uid))
    script = (
        "import sys, tarnwick\n"
        "try:\n"
        f"    tarnwick.relocate_file({str(source)!r}, {str(out)!r}, 0x1000)\n"
        "except tarnwick.TarnwickError as error:\n"
        "    print(error.code, error, sep='|')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert done.stdout == f"writeFailed|{message.format(out=out)}\n", done.stderr
    assert not victim.exists()
    if fault == "plant-before-create":
        assert out.is_symlink()
    else:
        assert out.read_bytes() == b"EARLIER\n"
    assert sorted(p.name for p in folder.iterdir()) == ["out.s19"]


def long_image(megabytes: int) -> bytes:
    """A gap at the start, megabytes of contiguous S3 records, and a gap at
    the end, which only a run that went through reports."""
    start = (record("3", 0x100, b"\x01") + "\n").encode()
    line = (record("3", 0, bytes(32)) + "\n").encode()
    rest = b"".join(
        record("3", 0x1000 + 32 * i, bytes(32)).encode() + b"\n"
        for i in range(megabytes * (1 << 20) // len(line))
    )
    return start + rest + (record("3", 0x7000000, b"\x02") + "\n").encode()


def test_the_pass_lets_other_threads_run():
    data = long_image(40)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (tarnwick.relocate(data, 0x1000), done.set()))
    turns = 0
    worker.start()
    while not done.is_set() and worker.is_alive():
        turns += 1
    worker.join()
    assert done.is_set() and turns > 1000


def test_ctrl_c_stops_a_long_run_over_bytes():
    # The signal comes while the pass runs with the GIL released: it looks
    # at pending signals every few megabytes.
    data = long_image(60)
    main = threading.get_ident()
    first_gap = threading.Event()
    sender = threading.Thread(target=lambda: (first_gap.wait(), signal.pthread_kill(main, signal.SIGINT)))
    sender.start()
    told = []
    with pytest.raises(KeyboardInterrupt):
        tarnwick.relocate(data, 0x1000, on_gap=lambda gap: (told.append(gap), first_gap.set()))
    sender.join()
    assert len(told) == 1  # stopped before the end
    assert len(tarnwick.relocate(data, 0x1000).gaps) == 2
