// The pass as WebAssembly under Node against the native tool, per input
// byte: the input in memory and the output dropped, so that only the pass
// is timed (CPU time): the first run in the process, which compiles the
// module as it goes, and the best of the runs after it. Then relocate() as
// callers use it by default, the output collected in memory, against the
// native tool writing to tmpfs (/dev/shm, where there is one).
//   node bench/node-pass.mjs PACKAGE_FOLDER NATIVE_TOOL FILE...
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { pathToFileURL } from "node:url";

const [packageFolder, native, ...files] = process.argv.slice(2);
const { relocate } = await import(pathToFileURL(join(packageFolder, "tarnwick.js")));
const kRuns = 5;

for (const file of files) {
  const input = readFileSync(file);
  // Node maps a large buffer's pages in as they are first read: touched
  // here, so that the first run's time is the module's and not theirs.
  let touched = 0;
  for (let i = 0; i < input.length; i += 4096) touched += input[i];
  let wasm = Infinity;
  let first = 0;
  for (let i = 0; i <= kRuns; ++i) {
    const before = process.cpuUsage();
    await relocate(input, { address: 0x08000000, write: () => true });
    const used = process.cpuUsage(before);
    if (i === 0) {
      first = (used.user + used.system) / 1e6;
    } else {
      wasm = Math.min(wasm, (used.user + used.system) / 1e6);
    }
  }
  let collected = Infinity;
  for (let i = 0; i < kRuns; ++i) {
    const before = process.cpuUsage();
    const { output } = await relocate(input, { address: 0x08000000 });
    const used = process.cpuUsage(before);
    if (output.length === 0) console.log("no output");
    collected = Math.min(collected, (used.user + used.system) / 1e6);
  }
  // The native tool's own CPU time, from a shell's `times`.
  let nativeCpu = Infinity;
  const out = join(existsSync("/dev/shm") ? "/dev/shm" : tmpdir(), "tarnwick-node-pass.out");
  for (let i = 0; i < kRuns; ++i) {
    const times = execFileSync("bash", [
      "-c",
      `"$0" "$1" "$2" 0x08000000 >/dev/null; times`,
      native,
      file,
      out,
    ])
      .toString()
      .trim()
      .split("\n")[1];
    const [, um, us, sm, ss] = /(\d+)m([\d.]+)s (\d+)m([\d.]+)s/.exec(times);
    nativeCpu = Math.min(nativeCpu, Number(um) * 60 + Number(us) + Number(sm) * 60 + Number(ss));
  }
  rmSync(out, { force: true });
  if (touched < 0) console.log("never");
  const mb = input.length / 1e6;
  console.log(
    `${file}: ${mb.toFixed(0)} MB, WebAssembly pass ${first.toFixed(3)} s CPU first, ` +
      `then ${wasm.toFixed(3)} s CPU ` +
      `(${(mb / wasm).toFixed(0)} MB/s), native tool ${nativeCpu.toFixed(3)} s CPU ` +
      `(writing its file): ${(wasm / nativeCpu).toFixed(1)}x; relocate() collecting ` +
      `the output ${collected.toFixed(3)} s CPU: ${(collected / nativeCpu).toFixed(1)}x`,
  );
}
