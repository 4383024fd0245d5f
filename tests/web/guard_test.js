// The package's tarnwick command beside the native tool on the cases of the
// tool's output guard: names planted in a sticky folder with the kernel's
// protections set, the user's own dangling link, a name that ends in a
// slash or is empty, an owner and mode to keep, hard links, a bind-mounted
// file, an append-only folder, failures, every signal that ends a process
// while the input or the output waits, a power cut right after a run and
// another user watching for the new file.
// Each row runs both, and both must give the same status, messages and
// files, and the row's own expectation. Run as root, under an exclusive
// flock on /tmp/tarnwick-sysctl.lock, as it sets fs.protected_* and puts
// them back:
//   flock /tmp/tarnwick-sysctl.lock node guard_test.js COMMAND NATIVE_TOOL WORK_FOLDER [FAULT_SHIM]
// FAULT_SHIM, the tests' LD_PRELOAD library, adds the failures it injects.
"use strict";
const assert = require("assert/strict");
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const [command, native, work, shim = null] = process.argv.slice(2).map((p) => path.resolve(p));
const kPlanter = 4321;
const kEarlier = "EARLIER\n";
const good = "S0030000FC\nS107000001020304EE\nS107000405060708DA\nS9030000FC\n";
const bad = "S107000001020304EE\nS10700X001020304EE\n";

const { results, check } = require("./checks.js");

/** Sets fs.`name` to `value` until the end; the caller holds the lock. */
const sysctls = new Map();
function setSysctl(name, value) {
  const file = `/proc/sys/fs/${name}`;
  if (!sysctls.has(file)) sysctls.set(file, fs.readFileSync(file, "latin1"));
  fs.writeFileSync(file, `${value}\n`);
}
function restoreSysctls() {
  for (const [file, value] of sysctls) fs.writeFileSync(file, value);
}

/** A fresh folder for one tool's run of one case, with the inputs in it. */
function folderFor(name) {
  const dir = path.join(work, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.chmodSync(dir, 0o755);
  fs.writeFileSync(path.join(dir, "good.s19"), good);
  fs.writeFileSync(path.join(dir, "bad.s19"), bad);
  return dir;
}

/** What a folder holds, recursively: names, kinds, modes, owners, contents. */
function snapshot(dir) {
  const out = {};
  const walk = (rel) => {
    for (const name of fs.readdirSync(path.join(dir, rel)).sort()) {
      const file = path.join(rel, name);
      const s = fs.lstatSync(path.join(dir, file));
      const entry = { mode: (s.mode & 0o7777).toString(8), uid: s.uid };
      if (s.isSymbolicLink()) entry.link = fs.readlinkSync(path.join(dir, file));
      else if (s.isFIFO()) entry.fifo = true;
      else if (s.isDirectory()) walk(file);
      else entry.content = fs.readFileSync(path.join(dir, file), "latin1");
      if (!s.isDirectory()) out[file] = entry;
    }
  };
  walk(".");
  return out;
}

/**
 * Runs `tool` with `args` in `dir`: status (or 128 + signal) and console.
 * `under`: a command that runs the tool, given as its arguments.
 */
function runTool(tool, dir, args, { beforeSignal = null, signal = null, under = [], env = {} } = {}) {
  if (signal === null) {
    // A run that waits for ever (a planted FIFO opened) fails the row.
    const argv = [...under, tool, ...args];
    const r = childProcess.spawnSync(argv[0], argv.slice(1), {
      cwd: dir,
      encoding: "latin1",
      timeout: 20000,
      killSignal: "SIGKILL",
      env: { ...process.env, ...env },
    });
    return { status: r.status, out: r.stdout };
  }
  // Started, left to wait, then signalled; its status read by a shell,
  // with job control, so that the run does not start with SIGINT and
  // SIGQUIT ignored, as a shell's background commands otherwise do.
  const script =
    `set -m; "$0" "$@" >out.txt 2>&1 & pid=$!; ${beforeSignal}; sleep 0.5;` +
    ` kill -${signal} $pid; wait $pid; echo $? >status.txt`;
  childProcess.spawnSync("bash", ["-c", script, tool, ...args], { cwd: dir, timeout: 20000 });
  // One the signal could not end (blocked where its handler cannot run).
  childProcess.spawnSync("pkill", ["-KILL", "-f", `${tool} ${args.join(" ")}`]);
  const status = fs.existsSync(path.join(dir, "status.txt"))
    ? Number(fs.readFileSync(path.join(dir, "status.txt"), "latin1"))
    : null;
  const out = fs.readFileSync(path.join(dir, "out.txt"), "latin1");
  for (const f of ["status.txt", "out.txt"]) fs.rmSync(path.join(dir, f), { force: true });
  return { status, out };
}

/**
 * Runs one case with both tools: their outcomes, which must agree.
 * `after(dir)` runs once the folder is read; `nodeKeepsEmptyHidden`: where
 * Node cannot follow, as README says, its empty hidden files are left out.
 */
function both(name, setUp, args, options = {}) {
  const outcomes = {};
  for (const [which, tool] of [
    ["native", native],
    ["node", command],
  ]) {
    const dir = folderFor(`${name}-${which}`);
    setUp(dir);
    const r = runTool(tool, dir, args, options);
    const files = snapshot(dir);
    options.after?.(dir);
    if (which === "node" && options.nodeKeepsEmptyHidden) {
      for (const file of hidden(files)) {
        assert.equal(files[file].content, "", `${name}: ${file} is not empty`);
        delete files[file];
      }
    }
    outcomes[which] = { ...r, files };
  }
  assert.deepEqual(outcomes.node, outcomes.native, `${name}: the command differs from the native tool`);
  return outcomes.native;
}

/** The native tool's result for good.s19. */
function result() {
  const dir = folderFor("result");
  childProcess.execFileSync(native, ["good.s19", "out.s37", "0x1000"], { cwd: dir });
  return fs.readFileSync(path.join(dir, "out.s37"), "latin1");
}

function plantedFolder(dir) {
  fs.mkdirSync(path.join(dir, "tmp"));
  fs.chmodSync(path.join(dir, "tmp"), 0o1777);
  fs.mkdirSync(path.join(dir, "etc"));
  fs.writeFileSync(path.join(dir, "etc", "v"), kEarlier);
}

function hidden(files) {
  return Object.keys(files).filter((f) => f.includes(".tarnwick-"));
}

/** Another user's file, open to all, planted at tmp/o.s37. */
function plantedFile(dir) {
  plantedFolder(dir);
  fs.writeFileSync(path.join(dir, "tmp", "o.s37"), kEarlier);
  fs.chmodSync(path.join(dir, "tmp", "o.s37"), 0o666);
  fs.chownSync(path.join(dir, "tmp", "o.s37"), kPlanter, kPlanter);
}

/** The planted file refused and left as it was, its planter's. */
function plantedFileKept(o) {
  assert.equal(o.status, 1);
  assert.equal(o.files["tmp/o.s37"].content, kEarlier);
  assert.equal(o.files["tmp/o.s37"].uid, kPlanter);
}

/** Whether the work folder's file system has append-only folders (chattr +a). */
function appendOnlyFolders() {
  const dir = folderFor("append-only");
  if (!ran("chattr", "+a", dir)) {
    console.log("not run: the append-only folder (chattr +a fails here)");
    return false;
  }
  ran("chattr", "-a", dir);
  return true;
}

const relocated = result();
const rows = [
  [
    "a planted file, protected_regular on",
    () => setSysctl("protected_regular", 1),
    plantedFile,
    ["good.s19", "tmp/o.s37", "0x1000"],
    plantedFileKept,
  ],
  [
    "a planted file, protected_regular off",
    () => setSysctl("protected_regular", 0),
    plantedFile,
    ["good.s19", "tmp/o.s37", "0x1000"],
    plantedFileKept,
  ],
  [
    "a planted FIFO, protected_fifos on",
    () => setSysctl("protected_fifos", 1),
    (dir) => {
      plantedFolder(dir);
      childProcess.execFileSync("mkfifo", ["-m", "666", path.join(dir, "tmp", "o.s37")]);
      fs.chownSync(path.join(dir, "tmp", "o.s37"), kPlanter, kPlanter);
    },
    ["good.s19", "tmp/o.s37", "0x1000"],
    (o) => assert.equal(o.status, 1),
  ],
  [
    "a planted link, protected_symlinks on",
    () => setSysctl("protected_symlinks", 1),
    (dir) => {
      plantedFolder(dir);
      fs.symlinkSync("../etc/v", path.join(dir, "tmp", "o.s37"));
      fs.lchownSync(path.join(dir, "tmp", "o.s37"), kPlanter, kPlanter);
    },
    ["good.s19", "tmp/o.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 1);
      assert.equal(o.files["etc/v"].content, kEarlier);
    },
  ],
  [
    "the user's own dangling link",
    null,
    (dir) => {
      fs.mkdirSync(path.join(dir, "build"));
      fs.symlinkSync("build/app.s37", path.join(dir, "app.s37"));
    },
    ["good.s19", "app.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 0);
      assert.equal(o.files["build/app.s37"].content, relocated);
      assert.equal(o.files["app.s37"].link, "build/app.s37");
    },
  ],
  [
    "the user's own dangling link, a run that fails",
    null,
    (dir) => {
      fs.mkdirSync(path.join(dir, "build"));
      fs.symlinkSync("build/app.s37", path.join(dir, "app.s37"));
    },
    ["bad.s19", "app.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 1);
      assert.equal(o.files["build/app.s37"], undefined);
    },
  ],
  [
    "a name that ends in a slash",
    null,
    () => {},
    ["good.s19", "new.s37/", "0x1000"],
    (o) => {
      assert.equal(o.status, 1);
      assert.deepEqual(Object.keys(o.files), ["bad.s19", "good.s19"]);
    },
  ],
  [
    "an empty name",
    null,
    () => {},
    ["good.s19", "", "0x1000"],
    (o) => {
      assert.equal(o.status, 1);
      assert.deepEqual(Object.keys(o.files), ["bad.s19", "good.s19"]);
    },
  ],
  [
    "another user's 0600 file: mode and owner kept",
    null,
    (dir) => {
      fs.writeFileSync(path.join(dir, "o.s37"), kEarlier, { mode: 0o600 });
      fs.chmodSync(path.join(dir, "o.s37"), 0o600);
      fs.chownSync(path.join(dir, "o.s37"), kPlanter, kPlanter);
    },
    ["good.s19", "o.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 0);
      assert.deepEqual(o.files["o.s37"], { mode: "600", uid: kPlanter, content: relocated });
    },
  ],
  [
    "a file with a second hard link: written in place",
    null,
    (dir) => {
      fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
      fs.linkSync(path.join(dir, "o.s37"), path.join(dir, "twin.s37"));
    },
    ["good.s19", "o.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 0);
      assert.equal(o.files["twin.s37"].content, relocated);
    },
  ],
  [
    "a run that fails over an earlier file",
    null,
    (dir) => {
      fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
    },
    ["bad.s19", "o.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 1);
      assert.equal(o.files["o.s37"].content, kEarlier);
    },
  ],
  [
    "a file bind-mounted as the output: written through the mount",
    null,
    (dir) => {
      fs.writeFileSync(path.join(dir, "volume.s37"), kEarlier);
      fs.writeFileSync(path.join(dir, "o.s37"), "");
    },
    ["good.s19", "o.s37", "0x1000"],
    (o) => {
      assert.equal(o.status, 0, o.out);
      assert.equal(o.files["volume.s37"].content, relocated);
    },
    {
      under: [
        "unshare",
        "-m",
        "--propagation",
        "private",
        "sh",
        "-c",
        'mount --bind volume.s37 o.s37 && exec "$0" "$@"',
      ],
    },
  ],
  ...(shim === null
    ? []
    : [
        ["an earlier file", "o.s37"],
        ["a new name", "n.s37"],
      ].map(([what, name]) => [
        `no room for the result's name (ENOSPC at the rename), ${what}`,
        null,
        (dir) => {
          fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
        },
        ["good.s19", name, "0x1000"],
        (o) => {
          assert.equal(o.status, 1);
          assert.equal(o.out, `Can't write the output file: ${name}.\n`);
          assert.equal(o.files["o.s37"].content, kEarlier);
          assert.equal(o.files["n.s37"], undefined);
        },
        { env: { LD_PRELOAD: shim, TARNWICK_TEST_FAULT: "name-enospc" } },
      ])),
  ...(shim === null
    ? []
    : [
        [
          "a new name taken by another run, whose file a third replaces while the run looks at it",
          null,
          () => {},
          ["good.s19", "n.s37", "0x1000"],
          (o) => {
            assert.equal(o.status, 0, o.out);
            assert.equal(o.files["n.s37"].content, relocated);
          },
          {
            env: {
              LD_PRELOAD: shim,
              TARNWICK_TEST_FAULT: "taken-then-replaced",
              TARNWICK_TEST_PLANT: "n.s37",
            },
          },
        ],
      ]),
  ...(!appendOnlyFolders()
    ? []
    : [
        ["an earlier file", "good.s19", "o.s37", 0],
        ["a new name", "good.s19", "n.s37", 0],
        ["a run that fails over an earlier file", "bad.s19", "o.s37", 1],
        ["a run that fails at a new name", "bad.s19", "n.s37", 1],
      ].map(([what, input, name, status]) => [
        `an append-only folder, ${what}`,
        null,
        (dir) => {
          fs.mkdirSync(path.join(dir, "log"));
          fs.writeFileSync(path.join(dir, "log", "o.s37"), kEarlier);
          childProcess.execFileSync("chattr", ["+a", path.join(dir, "log")]);
        },
        [input, `log/${name}`, "0x1000"],
        (o) => {
          assert.equal(o.status, status, o.out);
          // Written in place: the result, or emptied where the run failed.
          assert.equal(o.files[`log/${name}`].content, status === 0 ? relocated : "");
        },
        {
          after: (dir) => childProcess.execFileSync("chattr", ["-a", path.join(dir, "log")]),
          nodeKeepsEmptyHidden: true,
        },
      ])),
];

/** Runs `argv`; true when it exits 0. */
function ran(...argv) {
  return childProcess.spawnSync(argv[0], argv.slice(1), { stdio: "ignore", timeout: 120000 }).status === 0;
}

/** `count` S3 records of 16 bytes from 0: an input large enough to stay in the page cache a while. */
function bigInput(count) {
  const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");
  const lines = [];
  for (let i = 0; i < count; ++i) {
    const address = i * 16;
    let sum =
      0x15 + (address >>> 24) + ((address >>> 16) & 0xff) + ((address >>> 8) & 0xff) + (address & 0xff);
    let data = "";
    for (let j = 0; j < 16; ++j) {
      const byte = (i + j) & 0xff;
      sum += byte;
      data += hex(byte, 2);
    }
    lines.push(`S315${hex(address, 8)}${data}${hex(~sum & 0xff, 2)}\n`);
  }
  return lines.join("");
}

/**
 * A power cut right after a run (an xfs image shut down without flushing):
 * the name holds the whole result, replaced or written in place (a second
 * hard link), never an empty file or the earlier one.
 */
function powerCutCheck() {
  const image = path.join(work, "xfs.img");
  const mount = path.join(work, "xfs");
  fs.mkdirSync(mount, { recursive: true });
  fs.writeFileSync(image, "");
  fs.truncateSync(image, 320 << 20);
  if (!ran("mkfs.xfs", "-q", image) || !ran("mount", "-o", "loop", image, mount)) {
    console.log("not run: the power cut (xfs cannot be made or mounted here)");
    return;
  }
  ran("umount", mount);
  const input = path.join(work, "big.s19");
  fs.writeFileSync(input, bigInput(300000));
  childProcess.execFileSync(native, [input, path.join(work, "big.s37"), "0x1000"]);
  const expected = fs.readFileSync(path.join(work, "big.s37"));
  check("a power cut right after a run leaves the whole result", () => {
    for (const [which, tool] of [
      ["native", native],
      ["node", command],
    ]) {
      for (const inPlace of [false, true]) {
        const what = `${which}, ${inPlace ? "written in place" : "replaced"}`;
        assert.ok(ran("mount", "-o", "loop", image, mount), `${what}: mounted`);
        const out = path.join(mount, "out.s37");
        try {
          for (const f of ["out.s37", "twin.s37"]) fs.rmSync(path.join(mount, f), { force: true });
          fs.writeFileSync(out, kEarlier);
          if (inPlace) fs.linkSync(out, path.join(mount, "twin.s37"));
          ran("sync");
          assert.ok(ran(tool, input, out, "0x1000"), `${what}: the run`);
          assert.ok(ran("xfs_io", "-x", "-c", "shutdown", mount), `${what}: shut down`);
        } finally {
          ran("umount", mount);
        }
        assert.ok(ran("mount", "-o", "loop", image, mount), `${what}: mounted again`);
        const got = fs.readFileSync(out);
        ran("umount", mount);
        assert.ok(got.equals(expected), `${what}: ${got.length} bytes after the cut`);
      }
    }
  });
  fs.rmSync(image, { force: true });
}

// Waits in a folder for the runs' hidden files and opens each at once, as
// another user, noting every one it could open.
const kWatcher = `
import ctypes, os, struct, sys
folder, log = sys.argv[1].encode(), open(sys.argv[2], "a")
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
assert fd >= 0 and libc.inotify_add_watch(fd, folder, 0x100 | 0x80 | 0x2) >= 0
log.write("ready\\n"); log.flush()
held = []
while True:
    events, at = os.read(fd, 65536), 0
    while at < len(events):
        _, _, _, size = struct.unpack_from("iIII", events, at)
        name = events[at + 16:at + 16 + size].rstrip(b"\\0")
        at += 16 + size
        if b".tarnwick-" in name:
            try:
                held.append(os.open(os.path.join(folder, name), os.O_RDONLY))
                log.write("opened\\n"); log.flush()
            except OSError:
                pass
`;

/**
 * A 0600 output is never open to another user while it is written: one
 * who waits for the run's new file with inotify and opens it at once
 * never can.
 */
function watcherCheck() {
  // Where the other user can reach, unlike the work folder.
  const dir = fs.mkdtempSync("/tmp/tarnwick-watch-");
  try {
    fs.chmodSync(dir, 0o755);
    const input = path.join(dir, "big.s19");
    fs.writeFileSync(input, bigInput(20000));
    check("a 0600 output is never open to another user while it is written", () => {
      for (const [which, tool] of [
        ["native", native],
        ["node", command],
      ]) {
        const log = path.join(dir, `${which}.log`);
        fs.writeFileSync(log, "");
        fs.chmodSync(log, 0o666);
        const script =
          `setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c "$0" "$1" "$2" & w=$!;` +
          ` until grep -q ready "$2"; do sleep 0.05; done;` +
          ` for i in $(seq 20); do printf 'EARLIER\\n' >"$1/o.s37"; chmod 600 "$1/o.s37";` +
          ` "$3" "$1/big.s19" "$1/o.s37" 0x1000 || exit 1; done; kill $w`;
        const r = childProcess.spawnSync("bash", ["-c", script, kWatcher, dir, log, tool], {
          timeout: 120000,
        });
        assert.equal(r.status, 0, `${which}: the runs`);
        const opened = fs
          .readFileSync(log, "latin1")
          .split("\n")
          .filter((l) => l === "opened").length;
        assert.equal(opened, 0, `${which}: another user opened the new file ${opened} times in 20 runs`);
      }
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

try {
  powerCutCheck();
  watcherCheck();
  for (const [name, setting, setUp, args, expect, options = {}] of rows) {
    check(name, () => {
      if (setting !== null) setting();
      const o = both(name.replace(/[^a-z0-9]+/gi, "-"), setUp, args, options);
      expect(o);
      assert.deepEqual(hidden(o.files), [], `${name}: a file left behind`);
    });
  }
  // Every signal that ends a process, while the input's open waits for a
  // writer, while a read waits for more, and while the output's open waits
  // for a reader: the run ends by that signal at once, the earlier file as
  // it was, nothing left behind.
  const signals = ["INT", "TERM", "HUP", "QUIT", "ALRM", "USR2", "VTALRM", "PROF"];
  check("every ending signal while the input or the output waits", () => {
    for (const sig of signals) {
      const number = os.constants.signals[`SIG${sig}`];
      for (const [where, setUp, before, args] of [
        [
          "the input's open",
          (dir) => childProcess.execFileSync("mkfifo", [path.join(dir, "in.fifo")]),
          ":",
          ["in.fifo", "o.s37", "0x1000"],
        ],
        [
          "a read",
          (dir) => childProcess.execFileSync("mkfifo", [path.join(dir, "in.fifo")]),
          "exec 3>in.fifo; printf 'S107000001020304EE\\n' >&3",
          ["in.fifo", "o.s37", "0x1000"],
        ],
        [
          "the output's open",
          (dir) => childProcess.execFileSync("mkfifo", [path.join(dir, "out.fifo")]),
          ":",
          ["good.s19", "out.fifo", "0x1000"],
        ],
      ]) {
        const o = both(
          `signal-${sig}-${where.replace(/\W+/g, "-")}`,
          (dir) => {
            fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
            setUp(dir);
          },
          args,
          { beforeSignal: before, signal: sig },
        );
        assert.equal(o.status, 128 + number, `SIG${sig} in ${where}: status`);
        assert.equal(o.files["o.s37"].content, kEarlier, `SIG${sig} in ${where}: the earlier file`);
        assert.deepEqual(hidden(o.files), [], `SIG${sig} in ${where}: a file left behind`);
      }
    }
  });
} finally {
  restoreSysctls();
}
const failed = results.filter((r) => !r).length;
console.log(`guard: ${results.length - failed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
