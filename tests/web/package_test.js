// The npm package as a user gets it: packed with `npm pack`, installed from
// the tarball into a fresh project with no registry to reach, then used
// from Node (bytes, files, the tarnwick command, every failure's code and
// message), type-checked from TypeScript, and bundled with esbuild into a
// worker that Chromium runs. Every output and message is held against the
// native tool's.
//   node package_test.js PACKAGE_FOLDER NATIVE_TOOL WORK_FOLDER
"use strict";
const assert = require("assert/strict");
const childProcess = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");

const [packageFolder, native, work] = process.argv.slice(2).map((p) => path.resolve(p));
const here = __dirname;
const project = path.join(work, "consumer");
const files = path.join(work, "files");

function run(command, args, options = {}) {
  const result = childProcess.spawnSync(command, args, { encoding: "latin1", ...options });
  if (result.error) throw result.error;
  return result;
}

function runOk(command, args, options = {}) {
  const result = run(command, args, options);
  assert.equal(result.status, 0, `${command} ${args.join(" ")}:\n${result.stdout}${result.stderr}`);
  return result;
}

/** One S-record of `type` at `address` holding `data` (bytes). */
function record(type, address, data) {
  const width = { 1: 2, 2: 3, 3: 4, 0: 2, 9: 2 }[type];
  const body = [width + data.length + 1];
  for (let i = width - 1; i >= 0; --i) body.push(Math.floor(address / 2 ** (8 * i)) & 0xff);
  body.push(...data);
  const sum = body.reduce((a, b) => a + b, 0);
  return `S${type}${Buffer.from([...body, ~sum & 0xff])
    .toString("hex")
    .toUpperCase()}`;
}

const bytes = (n, first = 0) => Array.from({ length: n }, (_, i) => (first + i * 7) & 0xff);

/** `count` records of `type` from `start`, a hole every `holeEvery`, with `end` line ends. */
function image(type, start, count, { size = 32, holeEvery = 0, end = "\n" } = {}) {
  const lines = ["S00600004844521B"];
  let address = start;
  for (let i = 0; i < count; ++i) {
    lines.push(record(type, address, bytes(size, i)));
    address += size + (holeEvery && i % holeEvery === holeEvery - 1 ? 16 : 0);
  }
  lines.push({ 1: "S9030000FC", 2: "S804000000FB", 3: "S70500000000FA" }[type]);
  return lines.join(end) + end;
}

// The files relocated right: [name, contents, address, no code, options as
// relocate() takes them, which the native tool gets as its own].
const goodCases = [
  ["blinky.s19", fs.readFileSync(path.join(here, "..", "..", "examples", "blinky.s19")), "0x08000000"],
  ["s1-gaps.s19", image(1, 0x0000, 3000, { size: 16, holeEvery: 100 }), "0x8000"],
  ["s2.s28", image(2, 0x010000, 40000), "0x800000"],
  ["s3-crlf.s37", image(3, 0x08000000, 40000, { end: "\r\n" }), "0x08000100"],
  ["widened.s19", image(1, 0x0000, 2000, { size: 16 }), "0x08000000"],
  ["moved-down.s37", image(3, 0x08000000, 30000, { holeEvery: 1000 }), "0x0"],
  // cat app.s19 cal.s19, the calibration block lower: data below the target.
  ["joined.s19", image(1, 0x4000, 40, { size: 16 }) + image(1, 0x3800, 8, { size: 16 }), "0x08004000"],
  // Records too full to widen: each written as two.
  ["split.s19", image(1, 0, 40, { size: 252 }), "0x10000"],
  [
    "forced-s3.s19",
    image(1, 0x100, 500, { size: 16 }),
    undefined,
    null,
    { minType: "S3", moveStart: true, offset: "+0x08000000" },
  ],
  [
    "down-crlf.s28",
    image(2, 0x20000, 500),
    undefined,
    null,
    { offset: -0x10000, lineEnd: "crlf", minType: "S2" },
  ],
  ["start-moved.s37", image(3, 0x100, 500), "0x20000000", null, { moveStart: true }],
];
// The files refused: [name, contents, address, code].
const badCases = [
  [
    "malformed.s19",
    `S00600004844521B\n${record(1, 0, bytes(16)).replace(/^(.{10})../, "$1ZZ")}\n`,
    "0x1000",
    "malformedRecord",
  ],
  ["checksum.s19", `${record(1, 0, bytes(16)).slice(0, -2)}00\n`, "0x1000", "wrongChecksum"],
  ["text.txt", "This is no S-record file.\n", "0x1000", "noRecords"],
  ["past-top.s37", `${record(3, 0, bytes(16))}\n`, "0xFFFFFFF8", "runsPastTop"],
  [
    "below-zero.s19",
    `${record(1, 0x8000, bytes(16))}\n${record(1, 0x7000, bytes(16))}\n`,
    "0x0",
    "runsBelowZero",
  ],
  [
    "count.s19",
    `S00600004844521B\n${record(1, 0, bytes(16))}\nS5030002FA\nS9030000FC\n`,
    "0x1000",
    "countMismatch",
  ],
  [
    "broken-type.s19",
    `S00600004844521B\nSQ${record(1, 0, bytes(16)).slice(2)}\n`,
    "0x1000",
    "malformedRecord",
  ],
  ["address.s19", image(1, 0, 10), "0x12G4", "badAddress"],
];

/** The command line's options for relocate()'s `options`. */
function commandOptions({ moveStart, minType, offset, lineEnd } = {}) {
  const signed = (n) => `${n < 0 ? "-" : "+"}0x${Math.abs(n).toString(16)}`;
  return [
    ...(moveStart ? ["--move-start"] : []),
    ...(minType ? [`--min-type=${minType}`] : []),
    ...(offset !== undefined ? [`--offset=${typeof offset === "number" ? signed(offset) : offset}`] : []),
    ...(lineEnd ? [`--line-end=${lineEnd}`] : []),
  ];
}

/** The native tool's run: status, console and output (null when none). */
function nativeRun(input, output, address, options) {
  const result = run(native, [
    ...commandOptions(options),
    input,
    output,
    ...(address === undefined ? [] : [address]),
  ]);
  return {
    status: result.status,
    console: result.stdout,
    output: fs.existsSync(output) ? fs.readFileSync(output) : null,
  };
}

const { results, check } = require("./checks.js");
async function checkAsync(name, body) {
  try {
    await body();
    results.push(true);
    console.log(`ok: ${name}`);
  } catch (error) {
    results.push(false);
    console.log(`FAILED: ${name}\n${error.stack}`);
  }
}

/** Packs the package and installs the tarball into a fresh project, offline. */
function install() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(project, { recursive: true });
  fs.mkdirSync(files);
  const packed = runOk("npm", ["pack", "--pack-destination", work, "--json"], { cwd: packageFolder });
  const tarball = path.join(work, JSON.parse(packed.stdout)[0].filename);
  fs.writeFileSync(
    path.join(project, "package.json"),
    JSON.stringify({ name: "consumer", private: true, type: "module" }),
  );
  // No registry to reach: the tarball must be all it needs.
  runOk("npm", ["install", "--offline", "--no-audit", "--no-fund", tarball], {
    cwd: project,
    env: { ...process.env, npm_config_registry: "http://127.0.0.1:9/" },
  });
  return tarball;
}

// The Node side, run inside the consumer project so that "tarnwick"
// resolves as it does for a user: relocates every case from bytes and from
// a file over an earlier one, and says what came of each.
const nodeConsumer = `
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { relocate, TarnwickError } from "tarnwick";
import { relocateFile } from "tarnwick/node";

const [casesFile, outcomesFile] = process.argv.slice(2);
const outcomes = [];
const outcome = (error) => error instanceof TarnwickError
  ? { ok: false, code: error.code, line: error.line, text: error.text, message: error.message }
  : { ok: false, code: "not a TarnwickError", text: String(error) };
for (const { input, output, address, earlier, options } of JSON.parse(readFileSync(casesFile, "utf8"))) {
  const entry = {};
  try {
    const result = await relocate(readFileSync(input), { address, ...options });
    writeFileSync(output + ".bytes", result.output);
    entry.bytes = { ok: true, gaps: result.gaps.map((g) => g.message + "\\n").join(""),
                    warnings: result.warnings.map((w) => w.message + "\\n").join(""),
                    summary: result.summary };
  } catch (error) {
    entry.bytes = outcome(error);
  }
  if (earlier !== null) writeFileSync(output, earlier);
  try {
    const result = await relocateFile(input, output, { address, ...options, onGap: () => {} });
    entry.file = { ok: true, gaps: result.gaps, output: "output" in result };
  } catch (error) {
    entry.file = outcome(error);
  }
  entry.after = existsSync(output) ? readFileSync(output, "latin1") : null;
  outcomes.push(entry);
}
writeFileSync(outcomesFile, JSON.stringify(outcomes));
// Options the run cannot take: a TypeError before anything is read.
const refusals = [];
for (const options of [{ address: 1, offset: 1 }, { offset: "+0x100000000" }, { offset: 1.5 },
                       { offset: "0x10+" }, { minType: "S4" }, { lineEnd: "cr" }]) {
  try {
    await relocate("S1030000FC", options);
    refusals.push("accepted");
  } catch (error) {
    refusals.push(error.constructor.name);
  }
}
writeFileSync(outcomesFile + ".refusals", JSON.stringify(refusals));
`;

function nodeChecks() {
  const cases = [];
  const expected = [];
  for (const [name, contents, address, code, options] of [...goodCases, ...badCases]) {
    const input = path.join(files, name);
    fs.writeFileSync(input, contents);
    const output = path.join(files, `${name}.out`);
    const native = nativeRun(input, path.join(files, `${name}.native`), address, options);
    expected.push({ name, code, native });
    cases.push({ input, output, address, earlier: code ? "EARLIER\n" : null, options: options ?? {} });
  }
  // Failures before a run: the input cannot be opened, the output names
  // the input, the output cannot be made.
  const blinky = path.join(files, "blinky.s19");
  const opening = [
    ["cantOpenSource", path.join(files, "missing.s19"), path.join(files, "any.out")],
    ["sameFile", blinky, blinky],
    ["cantOpenOutput", blinky, path.join(files, "no-such-folder", "out.s19")],
  ];
  for (const [code, input, output] of opening) {
    expected.push({ name: code, code, native: nativeRun(input, output, "0x0") });
    cases.push({ input, output, address: "0x0", earlier: null });
  }
  fs.writeFileSync(path.join(project, "consumer.mjs"), nodeConsumer);
  fs.writeFileSync(path.join(work, "cases.json"), JSON.stringify(cases));
  runOk("node", ["consumer.mjs", path.join(work, "cases.json"), path.join(work, "outcomes.json")], {
    cwd: project,
  });
  const outcomes = JSON.parse(fs.readFileSync(path.join(work, "outcomes.json"), "utf8"));

  check("from Node, options it cannot take are a TypeError", () => {
    const refusals = JSON.parse(fs.readFileSync(path.join(work, "outcomes.json.refusals"), "utf8"));
    assert.deepEqual(refusals, Array(6).fill("TypeError"));
  });
  check("from Node, bytes and files come out as the native tool's, gaps and summary told", () => {
    for (const [i, [name, contents]] of goodCases.entries()) {
      const { native: n } = expected[i];
      const o = outcomes[i];
      assert.equal(n.status, 0, name);
      assert.ok(o.bytes.ok, `${name}: ${o.bytes.text}`);
      assert.ok(fs.readFileSync(`${cases[i].output}.bytes`).equals(n.output), `${name}: bytes`);
      // The console has the one warning for data below the target, if any,
      // among the gaps.
      const below = n.console.split(/(?<=\n)/).filter((l) => l.startsWith("S-record at line"));
      assert.equal(o.bytes.warnings, below.join(""), `${name}: warnings`);
      assert.equal(
        o.bytes.gaps,
        n.console
          .split(/(?<=\n)/)
          .filter((l) => !below.includes(l))
          .join(""),
        `${name}: gaps`,
      );
      if (name === "joined.s19") assert.equal(below.length, 1, name);
      assert.ok(o.file.ok, `${name}: ${o.file.text}`);
      assert.equal(o.file.output, false, `${name}: relocateFile returns no output`);
      assert.ok(Buffer.from(o.after, "latin1").equals(n.output), `${name}: file`);
      // The summary against the records the native tool wrote.
      const heads = n.output
        .toString("latin1")
        .split(/\s+/)
        .filter((t) => /^S[123]/.test(t));
      const data = heads.map((t) => {
        const width = Number(t[1]) + 1;
        return {
          type: Number(t[1]),
          address: parseInt(t.slice(4, 4 + 2 * width), 16),
          length: parseInt(t.slice(2, 4), 16) - width - 1,
        };
      });
      const s = o.bytes.summary;
      assert.equal(s.records, data.length, name);
      assert.equal(s.lowest, Math.min(...data.map((d) => d.address)), name);
      assert.equal(s.end, Math.max(...data.map((d) => d.address + d.length)), name);
      assert.equal(s.widest, Math.max(...data.map((d) => d.type)), name);
      assert.ok(contents.length > 0);
    }
  });

  check(
    "from Node, each failure has its code, the tool's message and line, and keeps the earlier file",
    () => {
      for (const [i, { name, code, native: n }] of expected.entries()) {
        if (!code) continue;
        const o = outcomes[i];
        assert.equal(n.status, 1, name);
        if (code !== "cantOpenSource" && code !== "sameFile" && code !== "cantOpenOutput") {
          // Bytes in: the same failure, the files named as the caller named them.
          assert.equal(o.bytes.code, code, name);
          assert.equal(o.bytes.message, o.bytes.text.replace(/\n$/, ""), name);
          assert.match(o.bytes.text, /\n$/, name);
        }
        assert.equal(o.file.code, code, name);
        assert.equal(o.file.text, n.console, name);
        const line = /at line (\d+)/.exec(n.console);
        assert.equal(o.file.line, line ? Number(line[1]) : 0, name);
        if (cases[i].earlier !== null) assert.equal(o.after, cases[i].earlier, `${name}: the earlier file`);
      }
      // No file of the run's left behind.
      assert.deepEqual(
        fs.readdirSync(files).filter((f) => f.endsWith(".tmp")),
        [],
      );
    },
  );

  check("the tarnwick command behaves as the native tool", () => {
    const command = path.join(project, "node_modules", ".bin", "tarnwick");
    const blinkyOut = path.join(files, "command.out");
    const runs = [
      [],
      ["--help"],
      ["--version"],
      ["one"],
      ["a", "b", "c", "d"],
      [blinky, blinkyOut, "0x08000000"],
      [path.join(files, "moved-down.s37"), blinkyOut, "0x0"],
      [path.join(files, "joined.s19"), blinkyOut, "0x08004000"],
      [path.join(files, "checksum.s19"), blinkyOut, "0x10"],
      [path.join(files, "missing.s19"), blinkyOut],
    ];
    for (const args of runs) {
      fs.rmSync(blinkyOut, { force: true });
      const ours = run(command, args);
      const nativeOutput = fs.existsSync(blinkyOut) ? fs.readFileSync(blinkyOut) : null;
      fs.rmSync(blinkyOut, { force: true });
      const theirs = run(native, args);
      const label = args.join(" ") || "no arguments";
      assert.equal(ours.stdout, theirs.stdout, label);
      assert.equal(ours.status, theirs.status, label);
      const nativeOut = fs.existsSync(blinkyOut) ? fs.readFileSync(blinkyOut) : null;
      assert.deepEqual(nativeOutput, nativeOut, label);
    }
    // An output with another hard link is written in place, as the native
    // tool writes it: both names see the result, or the emptied file.
    const linked = path.join(files, "linked.out");
    const other = path.join(files, "linked-too.out");
    for (const input of [blinky, path.join(files, "checksum.s19")]) {
      const outcome = (tool) => {
        fs.rmSync(linked, { force: true });
        fs.rmSync(other, { force: true });
        fs.writeFileSync(linked, "EARLIER\n");
        fs.linkSync(linked, other);
        const status = run(tool, [input, linked, "0x10"]).status;
        return [status, fs.readFileSync(linked, "latin1"), fs.readFileSync(other, "latin1")];
      };
      assert.deepEqual(outcome(command), outcome(native), `${input} over a hard-linked output`);
    }
  });
}

// A TypeScript user's view: the types take the calls below, and refuse the
// mistakes marked, so that neither the package's types nor its exports can
// drift from each other unseen.
const typedConsumer = `
import { relocate, relocateFrom, parseAddress, TarnwickError, type Gap, type Summary, type Warning } from "tarnwick";
import { relocateFile } from "tarnwick/node";

export async function use(bytes: Uint8Array, file: Blob): Promise<number> {
  const { output, gaps, summary, lineEnd } = await relocate(bytes, { address: 0x08000000, lineEnd: "crlf" });
  const size: number = output === null ? 0 : output.length;
  const first: Gap | undefined = gaps?.[0];
  const below: Warning[] | null = (await relocate(bytes)).warnings;
  const s: Summary = summary;
  const end: "lf" | "crlf" = lineEnd;
  await relocate(file, { address: "0x1000", write: (b: Uint8Array) => b.length > 0, onGap: (g) => g.message,
                         onWarning: (w: Warning) => w.line + w.address });
  await relocateFrom({ read: (view) => view.length }, { onProgress: (n: number) => n });
  const address: number | null = await parseAddress("0x10");
  try {
    const done = await relocateFile("in.s19", "out.s19", { address: 0x10, signal: AbortSignal.timeout(1000) });
    done.summary.records.toFixed();
  } catch (error) {
    if (error instanceof TarnwickError && error.code === "wrongChecksum") return error.line;
  }
  // @ts-expect-error: the line end is "lf" or "crlf"
  await relocate(bytes, { lineEnd: "cr" });
  // @ts-expect-error: no such failure code
  if (new TarnwickError("badAddress", "").code === "checksum") return 0;
  // The command line's options, by their names.
  await relocate(bytes, { minType: "S3", moveStart: true, offset: "+0x4000" });
  await relocateFile("a", "b", { minType: "S2", offset: -16, lineEnd: "lf" });
  // @ts-expect-error: no S4 data records
  await relocate(bytes, { minType: "S4" });
  // @ts-expect-error: moveStart is a yes or no
  await relocate(bytes, { moveStart: "yes" });
  // @ts-expect-error: relocateFile's result holds no output
  (await relocateFile("a", "b")).output;
  // Collected, the output is there; taken by write, it is null.
  const collected: Uint8Array = (await relocate(file)).output;
  const fromSource: Uint8Array = (await relocateFrom({ read: () => 0, size: 0 })).output;
  // @ts-expect-error: with write there is no output
  const taken: Uint8Array = (await relocate(bytes, { write: () => true })).output;
  return size + (first ? first.address : 0) + s.widest + end.length + (address ?? 0) + (below?.length ?? 0) +
         collected.length + fromSource.length + taken.length;
}
`;

// Callers' functions that throw, thousands of times each: every run
// rejects with that very exception, and the instances they ran on are as
// good as new afterwards.
const throwingConsumer = `
import { readFileSync } from "node:fs";
import { relocate, relocateFrom } from "tarnwick";

const [goodFile, expectedFile, address, times] = process.argv.slice(2);
const good = readFileSync(goodFile);
const expected = readFileSync(expectedFile);
const ways = {
  write: (e) => relocate(good, { address, write: () => { throw e; } }),
  onGap: (e) => relocate(good, { address, onGap: () => { throw e; } }),
  onWarning: (e) => relocate(good, { address, onWarning: () => { throw e; } }),
  onProgress: (e) => relocateFrom({ next: async () => good }, { address, onProgress: () => { throw e; } }),
  read: (e) => relocateFrom({ read: () => { throw e; } }, { address }),
  next: (e) => relocateFrom({ next: async () => { throw e; } }, { address }),
  stream: (e) => relocate(new ReadableStream({ pull: (c) => c.error(e) }), { address }),
  iterable: (e) => relocate({ async *[Symbol.asyncIterator]() { yield good.subarray(0, 10); throw e; } },
                            { address }),
};
const outcomes = {};
for (const [way, run] of Object.entries(ways)) {
  let same = 0;
  for (let i = 0; i < Number(times); ++i) {
    const thrown = new Error(way + " " + i);
    try {
      await run(thrown);
    } catch (error) {
      if (error === thrown) ++same;
    }
  }
  // Several at once, as a page's workers or a service's requests run them.
  const after = await Promise.all([1, 2, 3].map(() => relocate(good, { address })));
  outcomes[way] = { same, good: after.every((r) => Buffer.from(r.output).equals(expected)),
                    warnings: after[0].warnings.length, gaps: after[0].gaps.length };
}
console.log(JSON.stringify(outcomes));
`;

function throwingChecks() {
  check("a caller's function that throws ends that run with its exception and harms no later run", () => {
    const times = 3000;
    fs.writeFileSync(path.join(project, "throwing.mjs"), throwingConsumer);
    const good = path.join(files, "joined.s19");
    const native = nativeRun(good, path.join(files, "joined.s19.native"), "0x08004000");
    const result = runOk(
      "node",
      ["throwing.mjs", good, path.join(files, "joined.s19.native"), "0x08004000", String(times)],
      { cwd: project },
    );
    const outcomes = JSON.parse(result.stdout);
    assert.deepEqual(Object.keys(outcomes).sort(), [
      "iterable",
      "next",
      "onGap",
      "onProgress",
      "onWarning",
      "read",
      "stream",
      "write",
    ]);
    const gaps = native.console.split("\n").filter((l) => l.startsWith("S-record has gaps")).length;
    for (const [way, outcome] of Object.entries(outcomes)) {
      assert.deepEqual(outcome, { same: times, good: true, warnings: 1, gaps }, way);
    }
  });
}

// The command's output guard beside the native tool's, on the guard's own
// cases: as root, holding the lock under which every suite on the machine
// changes fs.protected_*.
function guardChecks(command) {
  if (process.getuid() !== 0) {
    console.log("the guard's cases need root: not run");
    return;
  }
  // The fault shim, built beside the native tool with its tests.
  const shim = path.join(path.dirname(native), "libtarnwick_fault_shim.so");
  const result = run("flock", [
    "/tmp/tarnwick-sysctl.lock",
    "node",
    path.join(here, "guard_test.js"),
    command,
    native,
    path.join(work, "guard"),
    ...(fs.existsSync(shim) ? [shim] : []),
  ]);
  process.stdout.write(result.stdout);
  for (const line of result.stdout.split("\n")) {
    if (line.startsWith("ok: ")) results.push(true);
    if (line.startsWith("FAILED: ")) results.push(false);
  }
  if (!/^guard: \d+ passed, 0 failed$/m.test(result.stdout)) {
    results.push(false);
    console.log(`FAILED: the guard's cases did not finish\n${result.stderr}`);
  }
}

/** Runs tsc with `compilerOptions` (strict, no output) on `files` in `folder`; "" when it passes. */
function tsc(folder, compilerOptions, files) {
  fs.writeFileSync(
    path.join(folder, "tsconfig.json"),
    JSON.stringify({
      compilerOptions: {
        module: "nodenext",
        moduleResolution: "nodenext",
        target: "es2022",
        lib: ["es2022", "dom"],
        strict: true,
        noEmit: true,
        types: ["node"],
        typeRoots: [path.join(here, "node_modules", "@types")],
        ...compilerOptions,
      },
      files,
    }),
  );
  const result = run("node", [path.join(here, "node_modules", "typescript", "bin", "tsc"), "-p", folder]);
  return result.status === 0 ? "" : result.stdout + result.stderr;
}

/** The package's scripts, from the folder it was built in. */
const packageScripts = () =>
  fs
    .readdirSync(packageFolder, { recursive: true })
    .filter((name) => name.endsWith(".js"))
    .map((name) => name.replaceAll(path.sep, "/"));

function typeChecks() {
  check("the package's JavaScript keeps to its own types (tsc, checkJs, strict)", () => {
    // As it ships: each script's JSDoc takes its types from the .d.ts
    // beside it, so every body is checked against what the types promise.
    const shipped = path.join(work, "shipped");
    fs.cpSync(packageFolder, shipped, { recursive: true });
    assert.equal(tsc(shipped, { allowJs: true, checkJs: true }, packageScripts()), "");
    // Without the .d.ts files, the scripts' exports as written must be
    // what the declarations say: every name, every parameter, every result.
    const bare = path.join(work, "bare");
    fs.cpSync(packageFolder, path.join(bare, "impl"), { recursive: true });
    fs.mkdirSync(path.join(bare, "declared"));
    for (const name of fs.readdirSync(path.join(bare, "impl"))) {
      if (name.endsWith(".d.ts")) {
        fs.renameSync(path.join(bare, "impl", name), path.join(bare, "declared", name));
      }
    }
    fs.writeFileSync(
      path.join(bare, "held.ts"),
      'import * as tarnwick from "./impl/tarnwick.js";\n' +
        'import * as node from "./impl/node.js";\n' +
        'export const browser: typeof import("./declared/tarnwick.js") = tarnwick;\n' +
        'export const onNode: typeof import("./declared/node.js") = node;\n',
    );
    fs.writeFileSync(path.join(bare, "package.json"), '{ "type": "module" }');
    assert.equal(tsc(bare, { allowJs: true }, ["held.ts"]), "");
  });
  check("TypeScript takes the package's types, and refuses what they rule out", () => {
    fs.writeFileSync(path.join(project, "consumer.ts"), typedConsumer);
    // A consumer without Node's types: the package's own must be enough.
    assert.equal(tsc(project, { types: [] }, ["consumer.ts"]), "");
  });
}

// A page that bundles the package into a worker, as a web flasher would.
const workerSource = `
import { relocate, TarnwickError } from "tarnwick";
onmessage = async ({ data }) => {
  try {
    const { output, summary } = await relocate(data.file, { address: data.address });
    postMessage({ ok: true, output, summary }, [output.buffer]);
  } catch (error) {
    postMessage({ ok: false, isTarnwickError: error instanceof TarnwickError, code: error.code,
                  message: error.message, line: error.line });
  }
};
`;

async function bundleChecks() {
  const esbuild = require("esbuild");
  const site = path.join(work, "bundle");
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(project, "worker.mjs"), workerSource);
  await esbuild.build({
    entryPoints: [path.join(project, "worker.mjs")],
    bundle: true,
    format: "esm",
    platform: "browser",
    outfile: path.join(site, "worker.js"),
    absWorkingDir: project,
    logLevel: "error",
  });
  fs.writeFileSync(path.join(site, "index.html"), "<!doctype html><title>bundle</title>");
  for (const [name] of [...goodCases, ...badCases]) {
    fs.copyFileSync(path.join(files, name), path.join(site, name));
  }
  const server = http.createServer((request, response) => {
    const name = path.basename(decodeURIComponent(new URL(request.url, "http://x").pathname)) || "index.html";
    const file = path.join(site, name);
    if (!fs.existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": name.endsWith(".js") ? "text/javascript" : "text/html" });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { chromium } = require("playwright-core");
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const inWorker = (name, address) =>
      page.evaluate(
        async ([name, address]) => {
          const file = new File([await (await fetch(name)).blob()], name);
          const worker = new Worker("worker.js", { type: "module" });
          const result = await new Promise((resolve) => {
            worker.onmessage = ({ data }) => resolve(data);
            worker.onerror = (error) => resolve({ ok: false, message: error.message });
            worker.postMessage({ file, address });
          });
          worker.terminate();
          if (result.ok) result.output = Array.from(result.output);
          return result;
        },
        [name, address],
      );
    await checkAsync(
      "bundled with esbuild, the package relocates a File in a worker in Chromium",
      async () => {
        for (const [name, , address] of goodCases.slice(0, 4)) {
          const result = await inWorker(name, address);
          assert.ok(result.ok, `${name}: ${result.message}`);
          const expected = nativeRun(path.join(files, name), path.join(files, `${name}.native`), address);
          assert.ok(Buffer.from(result.output).equals(expected.output), name);
        }
        for (const [name, , address, code] of badCases) {
          const result = await inWorker(name, address);
          const expected = nativeRun(path.join(files, name), path.join(files, `${name}.native`), address);
          assert.deepEqual([result.ok, result.isTarnwickError, result.code], [false, true, code], name);
          assert.equal(
            `${result.message}\n`,
            expected.console
              .replaceAll(path.join(files, name), "input")
              .replaceAll(path.join(files, `${name}.native`), "output"),
            name,
          );
        }
      },
    );
  } finally {
    await browser.close();
    server.close();
  }
}

(async () => {
  const tarball = install();
  console.log(`packed and installed offline: ${path.basename(tarball)}`);
  nodeChecks();
  guardChecks(path.join(project, "node_modules", ".bin", "tarnwick"));
  throwingChecks();
  typeChecks();
  await bundleChecks();
  const failed = results.filter((r) => !r).length;
  console.log(`package: ${results.length - failed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
})().catch((error) => {
  console.log(error.stack);
  console.log("package: 0 passed, 1 failed");
  process.exitCode = 1;
});
