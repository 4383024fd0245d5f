"""Runs two builds of tarnwick on the same generated files and requires the
same output bytes, messages and exit status from both: a build for another
architecture (under an emulator) against the native one.

Usage: compare_builds.py NATIVE_TOOL OTHER_TOOL [RUNNER ...]
RUNNER, such as `qemu-aarch64 -L /usr/aarch64-linux-gnu`, starts OTHER_TOOL.
"""

import os
import random
import subprocess
import sys
import tempfile


def record(kind, address, data):
    """One S-record line of type `kind` (1, 2 or 3)."""
    width = kind + 1
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    checksum = ~sum(body) & 0xFF
    return f"S{kind}{body.hex().upper()}{checksum:02X}"


def image(rng, kind, start, count, size=32, gaps=0.0, crlf=False):
    """A header, `count` data records of `size` bytes from `start` (with a
    hole now and then), and a termination record."""
    end = "\r\n" if crlf else "\n"
    lines = ["S00F000068656C6C6F202020202000003C"]
    address = start
    for _ in range(count):
        lines.append(record(kind, address, rng.randbytes(size)))
        address += size + (rng.randint(1, 64) if rng.random() < gaps else 0)
    lines.append({1: "S9030000FC", 2: "S804000000FB", 3: "S70500000000FA"}[kind])
    return end.join(lines) + end


def cases(rng):
    """(name, contents, target address) for every shape worth comparing;
    each spans a few of the tool's 1 MiB blocks."""
    s3 = image(rng, 3, 0x08000000, 40000, gaps=0.001)
    malformed = s3.split("\n")
    malformed[len(malformed) - 100] = "S3150800X000" + "00" * 16 + "00"
    return [
        ("s1", image(rng, 1, 0x0000, 2000, size=16, gaps=0.01), "0x8000"),
        ("s2", image(rng, 2, 0x010000, 40000, gaps=0.001), "0x800000"),
        ("s3", s3, "0x20000000"),
        ("s3-crlf", image(rng, 3, 0x08000000, 40000, crlf=True), "0x08000100"),
        ("widened", image(rng, 1, 0x0000, 2000, size=16), "0x08000000"),
        ("moved-down", image(rng, 3, 0x08000000, 40000, gaps=0.001), "0x0"),
        ("malformed-late", "\n".join(malformed), "0x1000"),
        # cat app cal, the block lower: the warning for data below the target.
        ("joined-below", image(rng, 3, 0x08004000, 20000) + image(rng, 3, 0x08003800, 20),
         "0x00004000"),
        # Lines ended by CR alone, counts that match, then one that does not.
        ("cr-only-counts", image(rng, 1, 0, 1000, size=16).replace("S9", "S50303E811\nS9")
         .replace("\n", "\r") + "S5030000FC\r" + image(rng, 2, 0, 10) + "S5030009F3\r",
         "0x1000"),
        ("below-zero", image(rng, 3, 0x08000000, 20000) + image(rng, 3, 0x07000000, 1), "0x0"),
    ]


# Option sets a case is also run with, one drawn for each.
OPTION_SETS = [
    ["--move-start"],
    ["--min-type=S3"],
    ["--min-type=S2", "--move-start"],
    ["--line-end=crlf"],
    ["--line-end=lf", "--min-type=S1"],
    ["--offset=+0x1000", "--move-start"],
    ["--offset", "-0x10"],
    ["--min-type", "S3", "--line-end", "crlf", "--move-start"],
]


def run(command, work):
    done = subprocess.run(command, cwd=work, capture_output=True)
    output = os.path.join(work, "out.srec")
    data = None
    if os.path.exists(output):
        with open(output, "rb") as f:
            data = f.read()
        os.remove(output)
    return done.returncode, done.stdout, done.stderr, data


def main():
    native, other = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runner = sys.argv[3:]
    rng = random.Random(2026)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, contents, target in cases(rng):
            with open(os.path.join(work, "in.srec"), "w", newline="") as f:
                f.write(contents)
            # Each case as it is, and with a sample of the options.
            for options in ([], rng.choice(OPTION_SETS)):
                args = ["in.srec", "out.srec", target]
                if any(option.startswith("--offset") for option in options):
                    args.pop()
                # Options among the names where they stand alone.
                split = all("=" in option or option == "--move-start" for option in options)
                args = options[:1] + args + options[1:] if split else options + args
                expected = run([native] + args, work)
                got = run(runner + [other] + args, work)
                shown = f"{name} {' '.join(options)}".strip()
                if got != expected:
                    failures += 1
                    print(f"{shown}: differs (status {got[0]} against {expected[0]}, "
                          f"messages {got[1][:200]!r} against {expected[1][:200]!r}, "
                          f"stderr {got[2][:200]!r})")
                else:
                    messages = got[1].count(b"\n")
                    print(f"{shown}: same ({len(contents)} bytes in, status {got[0]}, "
                          f"{messages} message lines)")
    print("every case the same" if failures == 0 else f"{failures} cases differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
