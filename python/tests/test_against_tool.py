"""The package against the native tool: the same bytes, messages, codes and
lines, on generated inputs, the project's example and the broken-input
table."""

import os
import re
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tarnwick
from conftest import image, record

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "blinky.s19"

# A failure's code by the start of the tool's message.
CODES = [
    ("Malformed S-record", "malformedRecord"),
    ("Wrong checksum", "wrongChecksum"),
    ("Count record", "countMismatch"),
    ("No S-records", "noRecords"),
    ("Relocated S-record at line", None),  # runsPastTop or runsBelowZero, by its words
    ("Address should be", "badAddress"),
    ("\nCan't open the source", "cantOpenSource"),
    ("Can't open the output", "cantOpenOutput"),
    ("Input and output are the same", "sameFile"),
]


def code_of(message: str) -> str:
    for start, code in CODES:
        if message.startswith(start):
            if code is None:
                return "runsPastTop" if "past" in message else "runsBelowZero"
            return code
    raise AssertionError(f"no code for {message!r}")


def command_options(options: dict) -> list:
    args = []
    if options.get("move_start"):
        args.append("--move-start")
    if options.get("min_type"):
        args.append(f"--min-type={options['min_type']}")
    if options.get("offset") is not None:
        offset = options["offset"]
        args.append(f"--offset={'-' if offset < 0 else '+'}{hex(abs(offset))}")
    args.append(f"--line-end={options.get('line_end', 'lf')}")
    return args


def compare(native, tmp_path: Path, contents: bytes, address, options: dict) -> None:
    """relocate(), relocate_file() and the tool on `contents`: the same."""
    source = tmp_path / "in.srec"
    source.write_bytes(contents)
    target = [] if options.get("offset") is not None else [hex(address)]
    status, console, _ = native([*command_options(options), "in.srec", "out.srec", *target])
    expected_output = (tmp_path / "out.srec").read_bytes() if status == 0 else None
    lines = console.decode().splitlines(keepends=True)
    kwargs = dict(options)
    if options.get("offset") is None:
        kwargs["address"] = address
    # From memory.
    if status == 0:
        result = tarnwick.relocate(contents, **kwargs)
        assert result.output == expected_output
        told = [w.message + "\n" for w in result.warnings] + [g.message + "\n" for g in result.gaps]
        assert sorted(told) == sorted(lines)
    else:
        with pytest.raises(tarnwick.TarnwickError) as error:
            tarnwick.relocate(contents, **kwargs)
        failure = lines[-1] if not lines[-1].startswith("\n") else "".join(lines[-2:])
        if error.value.code != "noRecords":  # which names the file: "input" here
            assert error.value.text == failure
        assert error.value.code == code_of(failure)
        match = re.search(r"line (\d+)", failure)
        assert error.value.line == (int(match.group(1)) if match else 0)
    # From file to file, over an earlier file.
    output = tmp_path / "py.srec"
    output.write_bytes(b"EARLIER\n")
    told = []
    kwargs.update(on_gap=lambda g: told.append(g.message + "\n"),
                  on_warning=lambda w: told.append(w.message + "\n"))
    if status == 0:
        tarnwick.relocate_file(source, output, **kwargs)
        assert output.read_bytes() == expected_output
        assert "".join(told) == console.decode()
    else:
        with pytest.raises(tarnwick.TarnwickError) as error:
            tarnwick.relocate_file(str(source), str(output), **kwargs)
        assert "".join(told) + error.value.text == console.decode().replace("out.srec", str(output)).replace("in.srec", str(source))
        assert output.read_bytes() == b"EARLIER\n"


# Records of any type, some broken, some out of order, with the options.
records = st.lists(
    st.tuples(
        st.sampled_from("1231235679"),
        st.integers(0, 0xFFFF),
        st.binary(max_size=40),
        st.sampled_from(["", "", "", "", "checksum", "digit", "short"]),
    ),
    min_size=0,
    max_size=12,
)


def render(items) -> bytes:
    out = []
    for kind, address, data, damage in items:
        if kind in "79":
            data = b""
        if kind in "56":
            address, data = len(out), b""
        text = record(kind, address << (8 if kind in "37" else 0), data)
        if damage == "checksum":
            text = text[:-2] + ("00" if text[-2:] != "00" else "01")
        elif damage == "digit" and len(text) > 6:
            text = text[:5] + "G" + text[6:]
        elif damage == "short":
            text = text[:-3]
        out.append(text)
    return ("\n".join(out) + "\n").encode()


options = st.fixed_dictionaries(
    {},
    optional={
        "move_start": st.booleans(),
        "min_type": st.sampled_from(["S1", "S2", "S3"]),
        "line_end": st.sampled_from(["lf", "crlf"]),
        "offset": st.integers(-0x20000, 0x10000000),
    },
)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(items=records, address=st.integers(0, 0xFFFFFFFE), opts=options)
def test_generated_inputs_as_the_tool(native, tmp_path, items, address, opts):
    compare(native, tmp_path, render(items), address, opts)


@pytest.mark.parametrize(
    "name,contents,address,opts",
    [
        ("example", EXAMPLE.read_bytes(), 0x08000000, {}),
        ("example forced", EXAMPLE.read_bytes(), 0, {"offset": 0x08000000, "min_type": "S3", "move_start": True}),
        ("gaps", image("1", 0, 300, hole_every=50).encode(), 0x8000, {}),
        ("S3 CR LF", image("3", 0x08000000, 200).encode(), 0x0800_0100, {"line_end": "crlf"}),
        ("split", image("1", 0, 20, size=252).encode(), 0x10000, {}),
        ("below", (image("1", 0x4000, 4) + image("1", 0x3800, 2)).encode(), 0x08004000, {}),
    ],
)
def test_example_files_as_the_tool(native, tmp_path, name, contents, address, opts):
    compare(native, tmp_path, contents, address, opts)


# Every failure of the pass, with its line.
BROKEN = [
    ("malformed", "S00600004844521B\n" + record("1", 0, bytes(16))[:10] + "ZZ" + record("1", 0, bytes(16))[12:] + "\n", 0x1000),
    ("checksum", record("1", 0, bytes(16))[:-2] + "00\n", 0x1000),
    ("no records", "This is no S-record file.\n", 0x1000),
    ("past the top", record("3", 0, bytes(16)) + "\n", 0xFFFFFFF8),
    ("below zero", record("1", 0x8000, bytes(16)) + "\n" + record("1", 0x7000, bytes(16)) + "\n", 0),
    ("count", "S00600004844521B\n" + record("1", 0, bytes(16)) + "\nS5030002FA\nS9030000FC\n", 0x1000),
    ("broken type", "S00600004844521B\nSQ" + record("1", 0, bytes(16))[2:] + "\n", 0x1000),
    ("cut short", "S0030000FC\nS107000001020304EE\nS10700040506", 0x1000),
]


@pytest.mark.parametrize("name,contents,address", BROKEN, ids=[b[0] for b in BROKEN])
def test_broken_inputs_as_the_tool(native, tmp_path, name, contents, address):
    compare(native, tmp_path, contents.encode(), address, {})


def test_failures_before_a_run_as_the_tool(native, tmp_path):
    (tmp_path / "in.s19").write_bytes(EXAMPLE.read_bytes())
    cases = [
        ("cantOpenSource", ["missing.s19", "out.s19", "0x0"]),
        ("sameFile", ["in.s19", "in.s19", "0x0"]),
        ("cantOpenOutput", ["in.s19", "no-such-folder/out.s19", "0x0"]),
        ("badAddress", ["in.s19", "out.s19", "0x12G4"]),
    ]
    os.chdir(tmp_path)
    for code, args in cases:
        status, console, _ = native(args)
        assert status == 1
        with pytest.raises(tarnwick.TarnwickError) as error:
            tarnwick.relocate_file(args[0], args[1], args[2])
        assert error.value.code == code
        assert error.value.text == console.decode()
        assert error.value.line == 0
        assert not (tmp_path / "out.s19").exists()
    assert sorted(tarnwick.ERROR_CODES) == sorted(
        ["cantOpenSource", "sameFile", "cantOpenOutput", "badAddress", "malformedRecord",
         "wrongChecksum", "countMismatch", "noRecords", "runsPastTop", "runsBelowZero",
         "readFailed", "writeFailed", "notEnoughMemory"])
