# The extension's functions, as tarnwick/__init__.py and __main__.py call them.
from typing import Any, Callable, Optional

Outcome = dict[str, Any]
Note = Callable[[int, int, int, int, str], None]

def relocate(
    kind: int,
    source: object,
    size: int,
    write: Optional[Callable[[bytes], object]],
    note: Optional[Note],
    address: int,
    crlf: bool,
    move_start: bool,
    min_width: int,
    offset: Optional[int],
    input_name: str,
    output_name: str,
    /,
) -> Outcome: ...
def relocate_file(
    input: Optional[bytes],
    output: Optional[bytes],
    note: Optional[Note],
    address: int,
    address_ok: bool,
    crlf: bool,
    move_start: bool,
    min_width: int,
    offset: Optional[int],
    input_name: str,
    output_name: str,
    /,
) -> Outcome: ...
def parse_address(text: bytes, /) -> Optional[int]: ...
def parse_offset(text: bytes, /) -> Optional[int]: ...
def parse_command_line(args: list[bytes], slash_help: bool, /) -> dict[str, Any]: ...
def texts() -> dict[str, bytes]: ...
def error_codes() -> list[str]: ...
