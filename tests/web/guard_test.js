// The package's tarnwick command beside the native tool on the cases of the
// tool's output guard: names planted in a sticky folder with the kernel's
// protections set, the user's own dangling link, a name that ends in a
// slash or is empty, an owner and mode to keep, hard links, failures, and
// every signal that ends a process while the input or the output waits.
// Each row runs both, and both must give the same status, messages and
// files, and the row's own expectation. Run as root, under an exclusive
// flock on /tmp/tarnwick-sysctl.lock, as it sets fs.protected_* and puts
// them back:
//   flock /tmp/tarnwick-sysctl.lock node guard_test.js COMMAND NATIVE_TOOL WORK_FOLDER
"use strict";
const assert = require("assert/strict");
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const [command, native, work] = process.argv.slice(2).map((p) => path.resolve(p));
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

/** Runs `tool` with `args` in `dir`: status (or 128 + signal) and console. */
function runTool(tool, dir, args, { beforeSignal = null, signal = null } = {}) {
  if (signal === null) {
    // A run that waits for ever (a planted FIFO opened) fails the row.
    const r = childProcess.spawnSync(tool, args,
                                     { cwd: dir, encoding: "latin1", timeout: 20000, killSignal: "SIGKILL" });
    return { status: r.status, out: r.stdout };
  }
  // Started, left to wait, then signalled; its status read by a shell,
  // with job control, so that the run does not start with SIGINT and
  // SIGQUIT ignored, as a shell's background commands otherwise do.
  const script = `set -m; "$0" "$@" >out.txt 2>&1 & pid=$!; ${beforeSignal}; sleep 0.5;` +
                 ` kill -${signal} $pid; wait $pid; echo $? >status.txt`;
  childProcess.spawnSync("bash", ["-c", script, tool, ...args], { cwd: dir, timeout: 20000 });
  // One the signal could not end (blocked where its handler cannot run).
  childProcess.spawnSync("pkill", ["-KILL", "-f", `${tool} ${args.join(" ")}`]);
  const status = fs.existsSync(path.join(dir, "status.txt"))
    ? Number(fs.readFileSync(path.join(dir, "status.txt"), "latin1")) : null;
  const out = fs.readFileSync(path.join(dir, "out.txt"), "latin1");
  for (const f of ["status.txt", "out.txt"]) fs.rmSync(path.join(dir, f), { force: true });
  return { status, out };
}

/** Runs one case with both tools: their outcomes, which must agree. */
function both(name, setUp, args, options = {}) {
  const outcomes = {};
  for (const [which, tool] of [["native", native], ["node", command]]) {
    const dir = folderFor(`${name}-${which}`);
    setUp(dir);
    const r = runTool(tool, dir, args, options);
    outcomes[which] = { ...r, files: snapshot(dir) };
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

const relocated = result();
const rows = [
  ["a planted file, protected_regular on", () => setSysctl("protected_regular", 1), plantedFile,
   ["good.s19", "tmp/o.s37", "0x1000"], plantedFileKept],
  ["a planted file, protected_regular off", () => setSysctl("protected_regular", 0), plantedFile,
   ["good.s19", "tmp/o.s37", "0x1000"], plantedFileKept],
  ["a planted FIFO, protected_fifos on", () => setSysctl("protected_fifos", 1), (dir) => {
    plantedFolder(dir);
    childProcess.execFileSync("mkfifo", ["-m", "666", path.join(dir, "tmp", "o.s37")]);
    fs.chownSync(path.join(dir, "tmp", "o.s37"), kPlanter, kPlanter);
  }, ["good.s19", "tmp/o.s37", "0x1000"], (o) => assert.equal(o.status, 1)],
  ["a planted link, protected_symlinks on", () => setSysctl("protected_symlinks", 1), (dir) => {
    plantedFolder(dir);
    fs.symlinkSync("../etc/v", path.join(dir, "tmp", "o.s37"));
    fs.lchownSync(path.join(dir, "tmp", "o.s37"), kPlanter, kPlanter);
  }, ["good.s19", "tmp/o.s37", "0x1000"], (o) => {
    assert.equal(o.status, 1);
    assert.equal(o.files["etc/v"].content, kEarlier);
  }],
  ["the user's own dangling link", null, (dir) => {
    fs.mkdirSync(path.join(dir, "build"));
    fs.symlinkSync("build/app.s37", path.join(dir, "app.s37"));
  }, ["good.s19", "app.s37", "0x1000"], (o) => {
    assert.equal(o.status, 0);
    assert.equal(o.files["build/app.s37"].content, relocated);
    assert.equal(o.files["app.s37"].link, "build/app.s37");
  }],
  ["the user's own dangling link, a run that fails", null, (dir) => {
    fs.mkdirSync(path.join(dir, "build"));
    fs.symlinkSync("build/app.s37", path.join(dir, "app.s37"));
  }, ["bad.s19", "app.s37", "0x1000"], (o) => {
    assert.equal(o.status, 1);
    assert.equal(o.files["build/app.s37"], undefined);
  }],
  ["a name that ends in a slash", null, () => {}, ["good.s19", "new.s37/", "0x1000"], (o) => {
    assert.equal(o.status, 1);
    assert.deepEqual(Object.keys(o.files), ["bad.s19", "good.s19"]);
  }],
  ["an empty name", null, () => {}, ["good.s19", "", "0x1000"], (o) => {
    assert.equal(o.status, 1);
    assert.deepEqual(Object.keys(o.files), ["bad.s19", "good.s19"]);
  }],
  ["another user's 0600 file: mode and owner kept", null, (dir) => {
    fs.writeFileSync(path.join(dir, "o.s37"), kEarlier, { mode: 0o600 });
    fs.chmodSync(path.join(dir, "o.s37"), 0o600);
    fs.chownSync(path.join(dir, "o.s37"), kPlanter, kPlanter);
  }, ["good.s19", "o.s37", "0x1000"], (o) => {
    assert.equal(o.status, 0);
    assert.deepEqual(o.files["o.s37"], { mode: "600", uid: kPlanter, content: relocated });
  }],
  ["a file with a second hard link: written in place", null, (dir) => {
    fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
    fs.linkSync(path.join(dir, "o.s37"), path.join(dir, "twin.s37"));
  }, ["good.s19", "o.s37", "0x1000"], (o) => {
    assert.equal(o.status, 0);
    assert.equal(o.files["twin.s37"].content, relocated);
  }],
  ["a run that fails over an earlier file", null, (dir) => {
    fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
  }, ["bad.s19", "o.s37", "0x1000"], (o) => {
    assert.equal(o.status, 1);
    assert.equal(o.files["o.s37"].content, kEarlier);
  }],
];

try {
  for (const [name, setting, setUp, args, expect] of rows) {
    check(name, () => {
      if (setting !== null) setting();
      const o = both(name.replace(/[^a-z0-9]+/gi, "-"), setUp, args);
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
        ["the input's open", (dir) => childProcess.execFileSync("mkfifo", [path.join(dir, "in.fifo")]), ":",
         ["in.fifo", "o.s37", "0x1000"]],
        ["a read", (dir) => childProcess.execFileSync("mkfifo", [path.join(dir, "in.fifo")]),
         "exec 3>in.fifo; printf 'S107000001020304EE\\n' >&3",
         ["in.fifo", "o.s37", "0x1000"]],
        ["the output's open", (dir) => childProcess.execFileSync("mkfifo", [path.join(dir, "out.fifo")]), ":",
         ["good.s19", "out.fifo", "0x1000"]],
      ]) {
        const o = both(`signal-${sig}-${where.replace(/\W+/g, "-")}`, (dir) => {
          fs.writeFileSync(path.join(dir, "o.s37"), kEarlier);
          setUp(dir);
        }, args, { beforeSignal: before, signal: sig });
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
