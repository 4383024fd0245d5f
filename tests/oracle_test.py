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


def srec_cat_image(work, name, rng, width, start, length, block, entry):
    """An image made by srec_cat: `length` random bytes at `start`, records
    of `block` data bytes and `width` address bytes, and an entry point."""
    data = os.path.join(work, f"{name}.bin")
    with open(data, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(length)))
    out = os.path.join(work, f"{name}.srec")
    args = ["srec_cat", data, "-binary", "-offset", hex(start), "-o", out,
            f"-Address_Length={width}", f"-Output_Block_Size={block}",
            f"-Execution_Start_Address={hex(entry)}"]
    result = run(args)
    if result.returncode != 0:
        raise SystemExit(f"srec_cat failed: {' '.join(args)}\n{result.stderr}")
    return out


def kinds(path):
    """The record types of a file, in order."""
    with open(path) as f:
        return [line[:2] for line in f if line.strip()]


def recipes(tool, work, rng):
    """The peers' recipes, run as each peer runs them and as tarnwick's
    options do, compared by srec_cmp (data and start address). Returns
    (passed, failed)."""
    passed = failed = 0

    def verdict(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAILED: recipe {name}: {detail}")

    def same(a, b):
        check = run(["srec_cmp", a, b])
        return check.returncode == 0, check.stderr.strip() + check.stdout.strip()

    # objcopy --srec-forceS3 --change-addresses D, against --min-type=S3
    # --move-start: every data record S3, one for one, the start in S7.
    for width in (2, 3, 4):
        image = srec_cat_image(work, f"forced{width}", rng, width, 0x1000, 1500, 32, 0x1010)
        delta = 0x08000000
        peer = os.path.join(work, f"forced{width}-objcopy.srec")
        run(["objcopy", "-I", "srec", "-O", "srec", "--srec-forceS3",
             "--change-addresses", hex(delta), image, peer])
        ours = os.path.join(work, f"forced{width}-tarnwick.srec")
        moved = run([tool, "--min-type=S3", "--move-start", f"--offset=+{hex(delta)}", image, ours])
        ok, detail = same(peer, ours)
        data_in = sum(k in ("S1", "S2", "S3") for k in kinds(image))
        out = kinds(ours)
        ok = ok and moved.returncode == 0 and out.count("S3") == data_in and \
            not {"S1", "S2", "S8", "S9"} & set(out) and out[-1] == "S7"
        verdict(f"objcopy --srec-forceS3 on S{width - 1}", ok, detail or moved.stdout)

    # srec_cat -offset D, up and down, against --offset=D --move-start.
    image = srec_cat_image(work, "offset", rng, 3, 0x20000, 2000, 64, 0x20100)
    for delta in (0x4000, -0x10000):
        peer = os.path.join(work, f"offset{delta}-srec_cat.srec")
        run(["srec_cat", image, "-offset", str(delta), "-o", peer])
        ours = os.path.join(work, f"offset{delta}-tarnwick.srec")
        sign = "+" if delta >= 0 else "-"
        moved = run([tool, image, ours, f"--offset={sign}{hex(abs(delta))}", "--move-start"])
        ok, detail = same(peer, ours)
        ok = ok and moved.returncode == 0 and kinds(ours).count("S2") == kinds(image).count("S2")
        verdict(f"srec_cat -offset {delta}", ok, detail or moved.stdout)

    # Full S1 records (count 0xFF) moved to 0xE6300000: each split in two.
    image = srec_cat_image(work, "full", rng, 2, 0x0, 252 * 8, 252, 0x0)
    peer = os.path.join(work, "full-srec_cat.srec")
    run(["srec_cat", image, "-offset", str(0xE6300000), "-o", peer])
    ours = os.path.join(work, "full-tarnwick.srec")
    moved = run([tool, image, ours, "0xE6300000", "--move-start"])
    ok, detail = same(peer, ours)
    too_long, records = misfits(image, 0xE6300000)
    ok = ok and moved.returncode == 0 and moved.stdout == "" and too_long >= 7 and \
        kinds(ours).count("S3") == records + too_long
    verdict("252-byte S1 records to 0xE6300000", ok, detail or moved.stdout)

    # "-" in and out: the same bytes as a file run; messages go to standard
    # error while standard output carries the data.
    # Two blobs with a hole between them, so that there is a warning.
    first = srec_cat_image(work, "piped1", rng, 2, 0x100, 64, 16, 0x100)
    second = srec_cat_image(work, "piped2", rng, 2, 0x400, 64, 16, 0x100)
    gapped = "".join(line for path in (first, second) for line in open(path)
                     if line[:2] in ("S1", "S9"))
    gapped_path = os.path.join(work, "gapped.srec")
    with open(gapped_path, "w") as f:
        f.write(gapped)
    by_file = os.path.join(work, "piped-file.srec")
    file_run = run([tool, gapped_path, by_file, "0x8000"])
    if file_run.returncode != 0:
        verdict("a file run", False, file_run.stdout)
        return passed, failed
    piped = run([tool, "-", "-", "0x8000"], input=gapped)
    with open(by_file) as f:
        expected = f.read()
    verdict("- in and out", file_run.returncode == 0 and piped.returncode == 0 and
            piped.stdout == expected and piped.stderr == file_run.stdout != "",
            f"{piped.stderr!r} {file_run.stdout!r}")
    crlf = subprocess.run([tool, "--line-end=crlf", "-", "-", "0x8000"], input=gapped.encode(),
                          capture_output=True)
    verdict("--line-end=crlf", crlf.stdout == expected.replace("\n", "\r\n").encode(),
            repr(crlf.stdout[:40]))
    return passed, failed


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
        more_passed, more_failed = recipes(tool, work, rng)
        passed += more_passed
        failed += more_failed
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
