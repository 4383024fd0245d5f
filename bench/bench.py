"""Times tarnwick against a plain copy (dd), objcopy and srec_cat.

Makes its own S-record files with srec_cat. First counts the instructions
of starting up (callgrind, from process start): tarnwick's help against
true, and relocating a 180 KB image against cp of it. Then runs every
command of a table in turn, best of several interleaved runs, and prints
time, throughput, the ratio to the copy and peak resident memory; then
instructions per input byte. A benchmark, not a test: it judges nothing.
"""

import os
import re
import shutil
import subprocess
import sys
import time

RUNS = 5
TARGET = "0x08000000"


def sh(*args, **kw):
    subprocess.run(args, check=True, **kw)


def generate(work):
    """The input files, made once and kept in the work folder."""
    files = {}

    def make(name, build):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            print(f"making {name} ...", file=sys.stderr)
            build(path + ".tmp")
            os.rename(path + ".tmp", path)
        files[name] = path

    def srec(size, width, block):
        return lambda out: sh("srec_cat", "-generate", "0", hex(size), "-random",
                              "-o", out, f"-Address_Length={width}",
                              f"-Output_Block_Size={block}")

    make("s3-100m.srec", srec(0x2800000, 4, 32))
    make("s3-16-100m.srec", srec(0x2200000, 4, 16))
    make("s3-10m.srec", srec(0x400000, 4, 32))
    make("s3-180k.srec", srec(0x12000, 4, 32))
    make("s2-20m.srec", srec(0x800000, 3, 32))
    make("s3-long-100m.srec", srec(0x2F00000, 4, 250))

    def s1(out):
        # An S1 image spans 64 KiB at most: repeat one to make a large file.
        # Each copy ends with a termination record, so that each copy's
        # count record counts its own data records.
        one = out + ".one"
        srec(0x8000, 2, 32)(one)
        with open(one, "rb") as f:
            image = f.read() + b"S9030000FC\n"
        with open(out, "wb") as f:
            for _ in range(1400):
                f.write(image)
        os.remove(one)

    make("s1-terminated-100m.srec", s1)

    def crlf(out):
        with open(files["s3-100m.srec"], "rb") as src, open(out, "wb") as dst:
            for line in src:
                dst.write(line.rstrip(b"\n") + b"\r\n")

    make("s3-crlf-100m.srec", crlf)
    return files


def run_once(argv):
    """Wall seconds of one run."""
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"failed ({result.returncode}): {' '.join(argv)}")
    return wall


def peak_rss(argv):
    """Peak resident KiB of one run, as /usr/bin/time reports it."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def measure(commands, prepare=None):
    """Best and median wall time of each command, runs interleaved, and
    peak memory. `prepare(argv)`, when given, runs before each run, outside
    the timing."""
    walls = {name: [] for name in commands}
    for round in range(RUNS + 1):
        for name, argv in commands.items():
            if prepare:
                prepare(argv)
            wall = run_once(argv)
            if round > 0:  # the first round warms the caches
                walls[name].append(wall)
    return {name: (min(walls[name]), sorted(walls[name])[RUNS // 2], peak_rss(argv))
            for name, argv in commands.items()}


def table(title, size, commands, copy="dd copy", prepare=None):
    best = measure(commands, prepare)
    print(f"\n{title} ({size / 1e6:.0f} MB, best of {RUNS} interleaved runs)\n")
    print("| command | best | MB/s | vs copy | median | vs copy | peak RSS |")
    print("|---|---|---|---|---|---|---|")
    for name, (wall, median, rss) in best.items():
        print(f"| {name} | {wall * 1000:.0f} ms | {size / wall / 1e6:.0f} | "
              f"{wall / best[copy][0]:.2f} | {median * 1000:.0f} ms | "
              f"{median / best[copy][1]:.2f} | {rss / 1024:.1f} MiB |")


def output_of(argv):
    """The file a tarnwick or dd command writes."""
    if argv[0] == "dd":
        return next(arg[len("of="):] for arg in argv if arg.startswith("of="))
    return argv[2]


def fresh_output(argv):
    """Removes the output a command is about to write, and lets the file
    system finish with it, so that the run writes a new file and does not
    wait on the write-back of the one it would truncate."""
    out = output_of(argv)
    if os.path.exists(out):
        os.remove(out)
    os.sync()


def tmpfs_folder(room):
    """A writable tmpfs folder with `room` bytes free, or None."""
    with open("/proc/mounts") as mounts:
        points = [line.split()[1] for line in mounts if line.split()[2] == "tmpfs"]
    for point in ["/dev/shm", "/tmp", "/run/user/%d" % os.getuid()] + points:
        if point in points and os.access(point, os.W_OK):
            stat = os.statvfs(point)
            if stat.f_bavail * stat.f_frsize >= room:
                return point
    return None


def instructions(argv):
    """Instructions the whole process runs, from its first one, dynamic
    loader included (callgrind): the same count on a busy machine."""
    log = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(re.search(r"Collected : (\d+)", log).group(1))


def instructions_per_byte(tool, path, out):
    return instructions([tool, path, out, TARGET]) / os.path.getsize(path)


def main():
    tool, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(work, exist_ok=True)
    files = generate(work)
    out = os.path.join(work, "out.srec")

    def output(name):
        return os.path.join(work, f"out-{name}.srec")

    def peers(path):
        return {
            "tarnwick": [tool, path, output("tarnwick"), TARGET],
            "dd copy": ["dd", f"if={path}", f"of={output('dd')}", "bs=1M"],
            "objcopy": ["objcopy", "-I", "srec", "-O", "srec",
                        f"--change-addresses={TARGET}", path, output("objcopy")],
            "srec_cat": ["srec_cat", path, "-offset", TARGET, "-o", output("srec_cat"),
                         "-Output_Block_Size=32"],
        }

    main_file = files["s3-100m.srec"]
    print(f"tarnwick benchmark, {time.strftime('%Y-%m-%d')}, "
          f"{os.cpu_count()} cores, {os.uname().machine}")

    # Most images are small, and there the start-up is what a user pays.
    image = files["s3-180k.srec"]
    true = shutil.which("true") or "/bin/true"
    help_count, true_count = instructions([tool]), instructions([true])
    relocate_count = instructions([tool, image, out, TARGET])
    cp_count = instructions(["cp", image, out])
    print(f"\nStarting up (instructions from process start, callgrind; "
          f"a {os.path.getsize(image) / 1e3:.0f} KB S3 image)\n")
    print("| command | instructions | against |")
    print("|---|---|---|")
    print(f"| tarnwick (help text) | {help_count / 1e6:.2f} M | "
          f"{help_count / true_count:.2f} x true |")
    print(f"| true | {true_count / 1e6:.2f} M | 1.00 |")
    print(f"| tarnwick, relocating the image | {relocate_count / 1e6:.2f} M | "
          f"{relocate_count / cp_count:.2f} x cp |")
    print(f"| cp of the image | {cp_count / 1e6:.2f} M | 1.00 |")
    libraries = subprocess.run(["ldd", tool], capture_output=True, text=True).stdout
    loaded = sorted(line.split()[0] for line in libraries.splitlines()
                    if "=>" in line)
    print(f"\nShared libraries the tool loads: {', '.join(loaded) or 'none'}")
    size = os.path.getsize(main_file)
    table("Relocating an S3 file with 32-byte records, output overwritten each run", size,
          peers(main_file))

    # The rows above overwrite one output run after run: they also time the
    # file system finishing the write-back of the file each run truncates.
    # tarnwick syncs what it writes; `dd conv=fdatasync` is the copy that
    # does the same.
    def fresh(folder):
        return {"tarnwick": [tool, main_file, os.path.join(folder, "fresh-tarnwick.srec"), TARGET],
                "dd copy": ["dd", f"if={main_file}", f"of={os.path.join(folder, 'fresh-dd.srec')}",
                            "bs=1M"],
                "dd fdatasync": ["dd", f"if={main_file}",
                                 f"of={os.path.join(folder, 'fresh-sync.srec')}", "bs=1M",
                                 "conv=fdatasync"]}

    table("The same into a fresh file each run (the previous one removed and synced, "
          "untimed)", size, fresh(work), prepare=fresh_output)

    # tarnwick replaces an existing output: it writes a new file beside it
    # and renames it over the name. dd into a new file and mv over the old
    # one does the same work with plain tools; dd alone overwrites in place.
    baseline = os.environ.get("TARNWICK_BASELINE")

    # tarnwick syncs the data before the rename: `dd conv=fdatasync` + mv is
    # the plain-tool twin of that, and the figure to hold it to on a disk.
    def existing(folder):
        def at(name):
            return os.path.join(folder, name)
        commands = {"tarnwick": [tool, main_file, at("existing-tarnwick.srec"), TARGET]}
        if baseline:
            commands["baseline"] = [baseline, main_file, at("existing-baseline.srec"), TARGET]
        commands["dd copy"] = ["dd", f"if={main_file}", f"of={at('existing-dd.srec')}", "bs=1M"]
        commands["dd + mv"] = ["sh", "-c", f"dd if='{main_file}' of='{at('new-dd.srec')}' "
                               f"bs=1M 2>/dev/null && mv '{at('new-dd.srec')}' "
                               f"'{at('existing-mv.srec')}'"]
        commands["dd fdatasync + mv"] = [
            "sh", "-c", f"dd if='{main_file}' of='{at('new-sync.srec')}' bs=1M conv=fdatasync "
            f"2>/dev/null && mv '{at('new-sync.srec')}' '{at('existing-sync.srec')}'"]
        return commands

    table("Into an existing file, the previous run's output (ext4 or whatever holds the work "
          "folder), against dd with fdatasync and mv", size, existing(work),
          copy="dd fdatasync + mv")
    shm = tmpfs_folder(8 * size)
    if shm:
        shm_work = os.path.join(shm, "tarnwick-bench")
        os.makedirs(shm_work, exist_ok=True)
        table(f"The same with the output in memory (tmpfs at {shm}), into a fresh file", size,
              fresh(shm_work), prepare=fresh_output)
        table(f"Into an existing file in memory (tmpfs at {shm})", size, existing(shm_work))
        shutil.rmtree(shm_work)
    else:
        print("\nNo tmpfs with room for the output here: no in-memory rows.")

    print("\nOther shapes, tarnwick against the copy (best of "
          f"{RUNS} interleaved runs)\n")
    print("| file | target | MB | tarnwick | MB/s | dd copy | vs copy |"
          + (" baseline | vs baseline |" if baseline else ""))
    print("|---|---|---|---|---|---|---|" + ("---|---|" if baseline else ""))
    shapes = [("s1-terminated-100m.srec", "0x8000"), ("s1-terminated-100m.srec", TARGET),
              ("s2-20m.srec", "0x800000"), ("s3-crlf-100m.srec", TARGET),
              ("s3-long-100m.srec", TARGET)]
    for name, target in shapes:
        path = files[name]
        size = os.path.getsize(path)
        commands = {"tarnwick": [tool, path, output("tarnwick"), target],
                    "dd": ["dd", f"if={path}", f"of={output('dd')}", "bs=1M"]}
        if baseline:
            commands["baseline"] = [baseline, path, output("baseline"), target]
        best = measure(commands)
        t, d = best["tarnwick"][0], best["dd"][0]
        row = (f"| {name} | {target} | {size / 1e6:.0f} | {t * 1000:.0f} ms | "
               f"{size / t / 1e6:.0f} | {d * 1000:.0f} ms | {t / d:.2f} |")
        if baseline:
            b = best["baseline"][0]
            row += f" {b * 1000:.0f} ms | {t / b:.2f} |"
        print(row)

    small = files["s3-10m.srec"]
    rss_small = max(peak_rss([tool, small, out, TARGET]) for _ in range(3))
    rss_large = max(peak_rss([tool, main_file, out, TARGET]) for _ in range(3))
    print("\nMemory and work\n")
    print("| figure | value |")
    print("|---|---|")
    print(f"| peak RSS, 10 MB input | {rss_small / 1024:.1f} MiB |")
    print(f"| peak RSS, 100 MB input | {rss_large / 1024:.1f} MiB |")
    # The pass's own work, counted rather than timed: the same figure on a
    # busy machine.
    for label, name in [("32-byte S3 records", "s3-100m.srec"),
                        ("16-byte S3 records", "s3-16-100m.srec"),
                        ("S1 widened to S3", "s1-terminated-100m.srec")]:
        ipb = instructions_per_byte(tool, files[name], out)
        row = f"| instructions per input byte, {label} (callgrind, 104 MB) | {ipb:.2f}"
        if baseline:
            row += f" (baseline {instructions_per_byte(baseline, files[name], out):.2f})"
        print(row + " |")
    for name in ["tarnwick", "dd", "objcopy", "srec_cat", "baseline"]:
        if os.path.exists(output(name)):
            os.remove(output(name))
    for name in ["fresh-tarnwick.srec", "fresh-dd.srec", "fresh-sync.srec", "existing-tarnwick.srec",
                 "existing-baseline.srec", "existing-dd.srec", "existing-mv.srec",
                 "existing-sync.srec"]:
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    os.remove(out)


if __name__ == "__main__":
    main()
