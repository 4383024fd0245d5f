"""python -m tarnwick: the tool's command line, with its texts, options,
messages and exit statuses, run through the tool's own core and guard."""

from __future__ import annotations

import os
import signal
import stat
import sys
from typing import BinaryIO, Optional

from . import TarnwickError, _core, relocate_file

EXIT_OK, EXIT_FAILURE, EXIT_USAGE = 0, 1, 2


def _carries(stream: BinaryIO, names: list[str], dash: bool) -> bool:
    """Whether `stream` (not a terminal) is one of the run's files: the data
    must not get messages."""
    try:
        fd = stream.fileno()
        if os.isatty(fd):
            return False
        here = os.fstat(fd)
    except (OSError, ValueError):
        return False
    if dash and fd == 1:
        return True
    for name in names:
        try:
            there = os.stat(name)
        except OSError:
            continue
        if (here.st_dev, here.st_ino) == (there.st_dev, there.st_ino):
            return True
    if dash:
        try:
            out = os.fstat(1)
        except OSError:
            return False
        return stat.S_ISREG(here.st_mode) and (here.st_dev, here.st_ino) == (out.st_dev, out.st_ino)
    return False


def _console(input_name: str, output_name: str) -> Optional[BinaryIO]:
    """Where messages go: standard output, or standard error when standard
    output carries the data, or nowhere when both do."""
    names = [n for n in (input_name, output_name) if n != "-"]
    dash = output_name == "-"
    if not _carries(sys.stdout.buffer, names, dash):
        return sys.stdout.buffer
    if _carries(sys.stderr.buffer, names, dash):
        return None
    return sys.stderr.buffer


def _say(stream: Optional[BinaryIO], text: bytes) -> None:
    if stream is None:
        return
    try:
        stream.write(text)
        stream.flush()
    except OSError:
        pass  # a message that cannot be written is lost; the status still tells


def main(argv: Optional[list[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    texts = _core.texts()
    command = _core.parse_command_line([os.fsencode(a) for a in args], sys.platform == "win32")
    action = command["action"]
    out = sys.stdout.buffer
    if action == "help":
        _say(out, texts["help"])
        return EXIT_OK
    if action == "helpOption":
        _say(out, texts["help"] + texts["help_note"])
        return EXIT_OK
    if action == "version":
        _say(out, texts["version"])
        return EXIT_OK
    if action == "usageError":
        _say(out, texts["usage"])
        return EXIT_USAGE
    if action in ("unknownOption", "badOptionValue"):
        _say(out, command["message"])
        return EXIT_USAGE
    input_raw, output_raw = command["input"], command["output"]
    input_name, output_name = os.fsdecode(input_raw), os.fsdecode(output_raw)
    console = _console(input_name, output_name)
    default_end = "crlf" if sys.platform == "win32" else "lf"
    try:
        relocate_file(
            0 if input_name == "-" else input_raw,
            1 if output_name == "-" else output_raw,
            # A refused address is reported once both files are open.
            "" if command["address"] is None else command["address"],
            offset=command["offset"],
            line_end="crlf" if (command["line_end"] or default_end) == "crlf" else "lf",
            move_start=command["move_start"],
            min_type=None if command["min_width"] == 0 else f"S{command['min_width'] - 1}",
            on_gap=lambda gap: _say(console, gap.message.encode() + b"\n"),
        )
    except TarnwickError as error:
        _say(console, error.text.encode("utf-8", "surrogateescape"))
        return EXIT_FAILURE
    except KeyboardInterrupt:
        # The output is taken back; the process ends as the signal would.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        raise
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
