"""Relocates S-record files made by srec_cat and checks the result with
srec_cmp, an independent reader: same bytes at the moved addresses, valid
checksums. Seeded: TARNWICK_ORACLE_SEED=N replays a run.

Usage: oracle_test.py path/to/tarnwick
"""

import os
import random
import subprocess
import sys
import tempfile


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def make_case(rng, work, index, width):
    """An S-record file of one or two random blobs near the top of the
    address space of `width` bytes. Returns its path and lowest address."""
    top = 1 << (8 * width)
    blobs = []
    length = rng.randint(1, 3000)
    start = top - length - rng.randint(0, 64)
    blobs.append((start, length))
    if rng.random() < 0.5:  # a second blob below, leaving a hole
        length2 = rng.randint(1, 500)
        start2 = max(0, start - length2 - rng.randint(1, 4096))
        if start2 + length2 < start:
            blobs.append((start2, length2))
    args = ["srec_cat"]
    for n, (at, size) in enumerate(blobs):
        path = os.path.join(work, f"{index}-{n}.bin")
        with open(path, "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(size)))
        args += [path, "-binary", "-offset", hex(at)]
    block = rng.choice([1, 2, 16, 32, 64, 255 - width - 1])
    srec = os.path.join(work, f"{index}.srec")
    args += ["-o", srec, f"-Address_Length={width}", f"-Output_Block_Size={block}"]
    result = run(args)
    if result.returncode != 0:
        raise SystemExit(f"srec_cat failed: {' '.join(args)}\n{result.stderr}")
    return srec, min(at for at, _ in blobs), max(at + size for at, size in blobs), block


def misfits(srec, offset):
    """The data records whose address, moved by `offset`, would need a count
    above 0xFF once widened, each written as two; and the data records."""
    too_long = records = 0
    with open(srec) as f:
        for line in f:
            if line[:2] not in ("S1", "S2", "S3"):
                continue
            records += 1
            width = int(line[1]) + 1
            count = int(line[2:4], 16)
            address = (int(line[4:4 + 2 * width], 16) + offset) % (1 << 32)
            needed = 4 if address > 0xFFFFFF else 3 if address > 0xFFFF else 2
            too_long += count + max(needed - width, 0) > 0xFF
    return too_long, records


def data_records(path):
    with open(path) as f:
        return sum(line[:2] in ("S1", "S2", "S3") for line in f)


def main():
    tool = os.path.abspath(sys.argv[1])
    seed = int(os.environ.get("TARNWICK_ORACLE_SEED", "20261215"))
    rng = random.Random(seed)
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        for index in range(48):
            width = (2, 3, 4)[index % 3]
            srec, low, high, block = make_case(rng, work, index, width)
            top = 1 << (8 * width)
            targets = {
                "up": min(low + rng.randint(1, 0x1000), top - (high - low)),
                "down": rng.randint(0, low // 2),
            }
            if width < 4:  # moves that need wider records
                targets["wider"] = rng.choice([top, 0x08000000, 0xFFFFFFFF - (high - low)])
            for name, target in targets.items():
                out = os.path.join(work, f"{index}-{name}.srec")
                moved = run([tool, srec, out, hex(target)])
                check = run(["srec_cmp", srec, "-offset", str(target - low), out])
                ok = moved.returncode == 0 and check.returncode == 0
                # Each record one record, but a full one that has no room
                # for a wider address: two.
                too_long, records = misfits(srec, target - low)
                ok = ok and data_records(out) == records + too_long
                if ok and name == "wider" and moved.returncode == 0:
                    ok = all(line.startswith(("S0", "S3" if target > 0xFFFFFF else "S2"))
                             for line in open(out))
                if ok:
                    passed += 1
                else:
                    failed += 1
                    print(f"FAILED: seed {seed}, case {index} (S{width - 1}, {block}-byte "
                          f"records, 0x{low:x}..0x{high:x}), move {name} to 0x{target:x}: "
                          f"tarnwick {moved.returncode} {moved.stdout.strip()!r}, "
                          f"srec_cmp {check.returncode} {check.stderr.strip()!r}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
