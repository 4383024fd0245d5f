"""What every test of the package needs: the native tool to hold it to
(TARNWICK_TOOL, the build's tarnwick) and records to feed both."""

import os
import subprocess
from pathlib import Path

import pytest

TOOL = os.environ.get("TARNWICK_TOOL", "")


def record(kind: str, address: int, data: bytes = b"") -> str:
    """One S-record of type `kind` ("0" to "9") with a checksum that matches."""
    width = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}[kind]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    return f"S{kind}{body.hex().upper()}{~sum(body) & 0xFF:02X}"


def image(kind: str, start: int, count: int, size: int = 16, hole_every: int = 0) -> str:
    lines = ["S00600004844521B"]
    address = start
    for i in range(count):
        lines.append(record(kind, address, bytes((i + j * 7) & 0xFF for j in range(size))))
        address += size + (16 if hole_every and i % hole_every == hole_every - 1 else 0)
    lines.append({"1": "S9030000FC", "2": "S804000000FB", "3": "S70500000000FA"}[kind])
    return "\n".join(lines) + "\n"


class Native:
    """The native tool's run: status, console, output (None when none)."""

    def __init__(self, work: Path) -> None:
        self.work = work

    def __call__(self, args: list, stdin: bytes = b""):
        result = subprocess.run([TOOL, *args], input=stdin, capture_output=True, cwd=self.work)
        return result.returncode, result.stdout, result.stderr


@pytest.fixture
def native(tmp_path: Path) -> Native:
    if not TOOL:
        pytest.fail("TARNWICK_TOOL names no native tool to compare with")
    return Native(tmp_path)
