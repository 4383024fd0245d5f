"""Measures the Python package against the native tool: CPU time of
relocate() in memory and of relocate_file() against the tool's, peak memory
of relocate_to() from 10 MB to 1 GB, and start-up.

Usage: python bench/python.py path/to/tarnwick WORK_FOLDER [RUNS]
Run it with a Python that has the package installed (the python stage's
virtual environment, or one of your own).
"""

import os
import resource
import statistics
import subprocess
import sys
import time



def record(address: int, data: bytes) -> bytes:
    body = bytes([4 + len(data) + 1]) + address.to_bytes(4, "big") + data
    return b"S3" + body.hex().upper().encode() + b"%02X" % (~sum(body) & 0xFF)


def chunks(megabytes: int):
    """Megabytes of 32-byte S3 records, made as they are read."""
    line = 79
    per_chunk = (1 << 20) // line
    address = 0x08000000
    data = bytes(range(32))
    for _ in range(megabytes * (1 << 20) // (per_chunk * line)):
        out = []
        for _ in range(per_chunk):
            out.append(record(address, data))
            address += 32
        yield b"\n".join(out) + b"\n"


# Runs a command in a fresh process of its own and prints what the command
# used: CPU seconds (user and system) and peak memory (KiB).
_MEASURE = (
    "import resource, subprocess, sys\n"
    "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)\n"
    "r = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
    "print(r.ru_utime + r.ru_stime, r.ru_maxrss)\n"
)


def child_cpu(command: list) -> tuple[float, int]:
    """CPU seconds and peak memory (KiB) of `command` alone."""
    done = subprocess.run([sys.executable, "-c", _MEASURE, *command], capture_output=True,
                          text=True, check=True)
    cpu, peak = done.stdout.split()
    return float(cpu), int(peak)


def peak_of(command: list) -> int:
    """Peak memory (KiB) of `command` itself, as GNU time reports it."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True, text=True,
                          check=True)
    return int(done.stderr.strip().splitlines()[-1])


def python(code: str) -> tuple[float, int]:
    return child_cpu([sys.executable, "-c", code])


def median(values):
    return statistics.median(values)


def main() -> None:
    global TOOL, WORK, RUNS
    TOOL, WORK = os.path.abspath(sys.argv[1]), sys.argv[2]
    RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(WORK, exist_ok=True)
    big = os.path.join(WORK, "104mb.s37")
    if not os.path.exists(big) or os.path.getsize(big) < 100 << 20:
        with open(big, "wb") as f:
            for chunk in chunks(104):
                f.write(chunk)
    size = os.path.getsize(big)
    out = os.path.join(WORK, "out.s37")
    print(f"input: {size / 1e6:.0f} MB of 32-byte S3 records; {RUNS} runs each, medians")

    native = [child_cpu([TOOL, big, out, "0x1000"])[0] for _ in range(RUNS)]
    # The pass alone in Python: the file read into memory first, outside the time.
    timed = (
        "import time, tarnwick, resource\n"
        f"data = open({big!r}, 'rb').read()\n"
        "for _ in range(2):\n"
        "    t = resource.getrusage(resource.RUSAGE_SELF)\n"
        "    r = tarnwick.relocate(data, 0x1000)\n"
        "    u = resource.getrusage(resource.RUSAGE_SELF)\n"
        "    print(u.ru_utime - t.ru_utime + u.ru_stime - t.ru_stime)\n"
        "    del r\n"
    )
    in_memory, again = [], []
    for _ in range(RUNS):
        done = subprocess.run([sys.executable, "-c", timed], capture_output=True, text=True, check=True)
        first, second = done.stdout.split()
        in_memory.append(float(first))
        again.append(float(second))
    to_file = [
        python(f"import tarnwick; tarnwick.relocate_file({big!r}, {out!r}, 0x1000)")[0]
        for _ in range(RUNS)
    ]
    empty = [python("import tarnwick")[0] for _ in range(RUNS)]
    n, m, f, e = median(native), median(in_memory), median(to_file), median(empty)
    print(f"native tool, file to file:            {n:.3f} s CPU")
    print(f"relocate() in memory (the call):      {m:.3f} s CPU, {m / n:.2f} x the tool")
    print(f"  a second call in the same process:   {median(again):.3f} s CPU, "
          f"{median(again) / n:.2f} x the tool (its memory is no longer fresh)")
    floor = [python(f"import resource as r; bytearray({size} * 3 // 2); u = r.getrusage(r.RUSAGE_SELF)")[0]
             - e for e in [python("import resource")[0]]][0]
    print(f"  (a fresh bytearray of 1.5 x the input, zeroed, costs {floor:.3f} s CPU here)")
    print(f"relocate_file(), whole process:       {f:.3f} s CPU, {f / n:.2f} x the tool "
          f"({(f - e) / n:.2f} x without the interpreter's {e * 1000:.0f} ms)")

    print("relocate_to() from a reader into a sink that drops them, peak memory (GNU time):")
    block = b"".join(next(chunks(1)) for _ in range(1))
    for megabytes in (10, 100, 1000):
        code = (
            "import tarnwick\n"
            f"block = open({big!r}, 'rb').read({len(block)})\n"
            "class Repeat:\n"
            f"    left = {(megabytes << 20) // len(block) * len(block)}\n"
            "    def readinto(self, view):\n"
            "        n = min(len(view), len(block), self.left)\n"
            "        view[:n] = block[:n]\n"
            "        self.left -= n\n"
            "        return n\n"
            "class Drop:\n"
            "    def write(self, b): return len(b)\n"
            "tarnwick.relocate_to(Repeat(), Drop(), 0x1000, on_gap=lambda g: None)\n"
        )
        print(f"  {megabytes:5d} MB: {peak_of([sys.executable, '-c', code]) / 1024:.1f} MB")
    print(f"  the interpreter with the package imported: "
          f"{peak_of([sys.executable, '-c', 'import tarnwick']) / 1024:.1f} MB")
    print(f"  the native tool on {size / 1e6:.0f} MB: {peak_of([TOOL, big, out, '0x1000']) / 1024:.1f} MB")

    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "blinky.s19")
    startup = []
    for _ in range(RUNS * 2):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c",
                        f"import tarnwick; tarnwick.relocate_file({example!r}, {out!r}, 0x08000000)"],
                       check=True)
        startup.append(time.perf_counter() - start)
    bare = []
    for _ in range(RUNS * 2):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", "pass"], check=True)
        bare.append(time.perf_counter() - start)
    print(f"start-up, import and the example relocated: {median(startup) * 1000:.0f} ms wall "
          f"(the interpreter alone: {median(bare) * 1000:.0f} ms)")


if __name__ == "__main__":
    main()
