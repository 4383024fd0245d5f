"""tarnwick: relocates Motorola S-record files with the command-line tool's
own core, messages and output guard, compiled into this package.

    import tarnwick
    result = tarnwick.relocate(open("app.s19", "rb"), 0x08000000)
    tarnwick.relocate_file("app.s19", "app-slot.s37", "0x08004000", move_start=True)
"""

from __future__ import annotations

import io
import os
import threading
from dataclasses import dataclass
from typing import IO, Any, Callable, Iterable, Literal, Optional, Union

from . import _core

__all__ = [
    "BelowTarget",
    "ERROR_CODES",
    "Gap",
    "Result",
    "Summary",
    "TarnwickError",
    "relocate",
    "relocate_file",
    "relocate_to",
]

#: Every failure's stable code, as the tool's list of messages has them
#: (the same as the npm package's).
ERROR_CODES: tuple[str, ...] = tuple(_core.error_codes())

LineEnd = Literal["lf", "crlf"]
MinType = Literal["S1", "S2", "S3"]
Source = Union[bytes, bytearray, memoryview, str, IO[bytes], Iterable[bytes]]
PathName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class TarnwickError(Exception):
    """A failure, worded as the tool words it (``str(error)``), with its
    stable ``code`` and, for a broken record, its ``line`` (else 0)."""

    def __init__(self, code: str, message: str, line: int = 0) -> None:
        super().__init__(message)
        self.code = code
        self.line = line
        #: The message as the tool prints it, line end included.
        self.text = message + "\n"

    def __str__(self) -> str:
        return str(self.args[0])


@dataclass(frozen=True)
class Gap:
    """A data record that does not start where the previous one ended."""

    address: int  #: where this record starts, moved
    previous_address: int  #: where the previous data record starts, moved
    previous_length: int  #: the data bytes of the previous data record
    message: str  #: the tool's warning, without its line end


@dataclass(frozen=True)
class BelowTarget:
    """The warning for the first data record that lands below the target
    address (the npm package's Warning; Python has a Warning of its own)."""

    line: int  #: the record's line, from 1
    address: int  #: where it lands
    message: str  #: the tool's warning, without its line end


@dataclass(frozen=True)
class Summary:
    """What the data records written cover."""

    records: int  #: data records written
    lowest: int  #: the lowest address of their data (0 without data)
    end: int  #: one past the highest byte of their data (0 without data)
    widest: int  #: the widest data record type written, 1 to 3 (0 without data)
    offset: int  #: what every data address moved by, modulo 2 ** 32


@dataclass(frozen=True)
class Result:
    """What a relocation gave: the output (empty when a sink took it), the
    gaps and warnings (empty when on_gap took them), the line end and the
    summary."""

    output: bytes
    gaps: list[Gap]
    warnings: list[BelowTarget]
    line_end: LineEnd
    summary: Summary


def _text(raw: bytes) -> str:
    """A message from the core, without its line end."""
    return raw.decode("utf-8", "backslashreplace").rstrip("\r\n")


class _Move:
    """The options of a call, checked as the tool checks its arguments."""

    def __init__(
        self,
        address: Union[int, str, None],
        offset: Union[int, str, None],
        line_end: str,
        move_start: bool,
        min_type: Optional[str],
    ) -> None:
        if line_end not in ("lf", "crlf"):
            raise ValueError(f'line_end is "lf" or "crlf", not {line_end!r}')
        if min_type not in (None, "S1", "S2", "S3"):
            raise ValueError(f'min_type is "S1", "S2" or "S3", not {min_type!r}')
        if not isinstance(move_start, bool):
            raise TypeError(f"move_start is True or False, not {move_start!r}")
        if offset is not None and address not in (None, 0):
            raise ValueError("address and offset: one or the other")
        self.crlf = line_end == "crlf"
        self.move_start = move_start
        self.min_width = 0 if min_type is None else int(min_type[1]) + 1
        self.address_ok = True
        self.address = 0
        if address is not None and offset is None:
            parsed = _address(address)
            self.address_ok = parsed is not None
            self.address = parsed or 0
        self.offset = None if offset is None else _offset(offset)

    def options(self) -> tuple[bool, bool, int, Optional[int]]:
        """The pass's options, as the core takes them after the address."""
        return self.crlf, self.move_start, self.min_width, self.offset

    def refused(self) -> TarnwickError:
        return TarnwickError("badAddress", _text(_core.texts()["bad_address"]))


def _address(address: Union[int, str]) -> Optional[int]:
    """The target address, or None where the tool refuses it."""
    if isinstance(address, bool):
        raise TypeError(f"address is an int or the tool's text, not {address!r}")
    if isinstance(address, int):
        return address if 0 <= address <= 0xFFFFFFFF else None
    if isinstance(address, str):
        return _core.parse_address(os.fsencode(address))
    raise TypeError(f"address is an int or the tool's text, not {address!r}")


def _offset(offset: Union[int, str]) -> int:
    """A distance to move by: an int of at most 0xFFFFFFFF either way, or the
    tool's text "[+|-]0xHEX"."""
    if isinstance(offset, int) and not isinstance(offset, bool):
        if -0xFFFFFFFF <= offset <= 0xFFFFFFFF:
            return offset
    elif isinstance(offset, str):
        distance = _core.parse_offset(os.fsencode(offset))
        if distance is not None:
            return distance
    raise ValueError(f'offset is an int or "[+|-]0xHEX", not {offset!r}')


class _Notes:
    """The gaps and the warning of a run: handed to on_gap, or collected."""

    def __init__(
        self,
        on_gap: Optional[Callable[[Gap], object]],
        on_warning: Optional[Callable[[BelowTarget], object]],
    ) -> None:
        self.on_gap = on_gap
        self.on_warning = on_warning
        self.gaps: list[Gap] = []
        self.warnings: list[BelowTarget] = []

    def __call__(self, kind: int, a: int, b: int, c: int, text: str) -> None:
        if kind == 1:
            warning = BelowTarget(a, b, text)
            if self.on_warning is not None:
                self.on_warning(warning)
            else:
                self.warnings.append(warning)
            return
        gap = Gap(a, b, c, text)
        if self.on_gap is not None:
            self.on_gap(gap)
        else:
            self.gaps.append(gap)


def _source(source: Source) -> tuple[int, object, int]:
    """The core's kind of source for `source`, the object and its size (-1
    when unknown)."""
    if isinstance(source, str):
        data = source.encode("utf-8")
        return 0, data, len(data)
    if isinstance(source, (bytes, bytearray, memoryview)):
        view = memoryview(source)
        return 0, source, view.nbytes
    if hasattr(source, "readinto"):
        return 1, source, -1
    if hasattr(source, "read"):
        return 1, _Reader(source), -1  # type: ignore[arg-type]
    if isinstance(source, Iterable):
        return 2, iter(source), -1
    raise TypeError("source is bytes, text, a binary file object or an iterable of bytes")


class _Reader:
    """readinto() for a file object that has only read()."""

    def __init__(self, file: IO[bytes]) -> None:
        self.file = file

    def readinto(self, view: memoryview) -> int:
        data = self.file.read(len(view))
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("read() of a binary file object gives bytes")
        view[: len(data)] = data
        return len(data)


def _result(outcome: dict[str, Any], notes: _Notes, line_end: LineEnd) -> Result:
    """The core's outcome as a Result, or the TarnwickError it names."""
    if "code" in outcome:
        raise TarnwickError(outcome["code"], _text(outcome["message"]), outcome["line"])
    output = outcome["output"]
    return Result(
        output=output if output is not None else b"",
        gaps=notes.gaps,
        warnings=notes.warnings,
        line_end=line_end,
        summary=Summary(outcome["records"], outcome["lowest"], outcome["end"], outcome["widest"],
                        outcome["offset"]),
    )


def _run(
    source: Source,
    sink: Optional[Callable[[bytes], object]],
    address: Union[int, str, None],
    offset: Union[int, str, None],
    line_end: LineEnd,
    move_start: bool,
    min_type: Optional[MinType],
    on_gap: Optional[Callable[[Gap], object]],
    on_warning: Optional[Callable[[BelowTarget], object]],
) -> Result:
    move = _Move(address, offset, line_end, move_start, min_type)
    if not move.address_ok:
        raise move.refused()
    kind, data, size = _source(source)
    notes = _Notes(on_gap, on_warning)
    outcome = _core.relocate(kind, data, size, sink, notes, move.address, *move.options(),
                             "input", "output")
    return _result(outcome, notes, line_end)


def relocate(
    source: Source,
    address: Union[int, str] = 0,
    *,
    offset: Union[int, str, None] = None,
    line_end: LineEnd = "lf",
    move_start: bool = False,
    min_type: Optional[MinType] = None,
    on_gap: Optional[Callable[[Gap], object]] = None,
    on_warning: Optional[Callable[[BelowTarget], object]] = None,
) -> Result:
    """Relocates `source` (bytes, bytearray, memoryview, text, a binary file
    object read in blocks, or an iterable of bytes) so that its first data
    record lands on `address` (an int, or the tool's text "0x08000000"), or
    moves every data record by `offset` instead. Returns a Result with the
    output in memory. on_gap takes each gap as it is found, on_warning the
    first data record that lands below the target (before its gap); without
    them they are collected in the Result. Raises TarnwickError as the tool fails, or what a
    source or on_gap raised; KeyboardInterrupt stops a long run."""
    return _run(source, None, address, offset, line_end, move_start, min_type, on_gap, on_warning)


def relocate_to(
    source: Source,
    sink: IO[bytes],
    address: Union[int, str] = 0,
    *,
    offset: Union[int, str, None] = None,
    line_end: LineEnd = "lf",
    move_start: bool = False,
    min_type: Optional[MinType] = None,
    on_gap: Optional[Callable[[Gap], object]] = None,
    on_warning: Optional[Callable[[BelowTarget], object]] = None,
) -> Result:
    """The same, writing the output to the binary file object `sink` as it
    is made, for images larger than memory; the Result's output is empty.
    What was written before a failure stays written: write to a file that
    relocate_file() replaces for the tool's promise."""
    return _run(source, sink.write, address, offset, line_end, move_start, min_type, on_gap,
                on_warning)


# The output guard keeps one output at a time.
_guard = threading.Lock()


def relocate_file(
    input: Union[PathName, int],
    output: Union[PathName, int],
    address: Union[int, str] = 0,
    *,
    offset: Union[int, str, None] = None,
    line_end: LineEnd = "lf",
    move_start: bool = False,
    min_type: Optional[MinType] = None,
    on_gap: Optional[Callable[[Gap], object]] = None,
    on_warning: Optional[Callable[[BelowTarget], object]] = None,
) -> Result:
    """Relocates the file `input` into `output` as the tool does, through the
    tool's own output guard: `output` gets the complete result, synced, or
    stays exactly as it was; what cannot be replaced (a device, a pipe, a
    file with other links) is written in place and taken back on failure.
    Names are str, bytes or os.PathLike; `input` may be 0 for standard
    input and `output` 1 for standard output. A
    KeyboardInterrupt takes the output back. The Result's output is empty."""
    move = _Move(address, offset, line_end, move_start, min_type)
    input_name, input_arg = _name(input, 0)
    output_name, output_arg = _name(output, 1)
    notes = _Notes(on_gap, on_warning)
    with _guard:
        outcome = _core.relocate_file(input_arg, output_arg, notes, move.address, move.address_ok,
                                      *move.options(), input_name, output_name)
    return _result(outcome, notes, line_end)


def _name(name: Union[PathName, int], standard: int) -> tuple[str, Optional[bytes]]:
    """The name messages show for `name`, and what the core takes: a path
    as bytes, or None for the standard stream (`standard`: 0 or 1)."""
    if isinstance(name, int) and not isinstance(name, bool):
        if name != standard:
            raise ValueError(f"a name, or {standard} for the standard stream, not {name}")
        return "-", None
    path = os.fsencode(name)
    return os.fsdecode(path), path

