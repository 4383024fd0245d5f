// The page in headless Chromium (Debian's, driven by playwright-core),
// served from build-web/site by a local static server: relocations whose
// downloads must be the native tool's bytes, failures that show the tool's
// message and offer no download, a large file whose progress bar fills.
//   node browser_test.js SITE_FOLDER NATIVE_TOOL WORK_FOLDER
// TARNWICK_WEB_BENCH=a.s37:b.s37 also times those files against the native
// tool and against the page's own floor (reading and the pass alone).
"use strict";
const assert = require("assert/strict");
const childProcess = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");
const { chromium } = require("playwright-core");

const [site, native, work] = process.argv.slice(2).map((p) => path.resolve(p));
const kTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".webmanifest": "application/manifest+json",
};

/** A static server for `folder` on a free port of the loopback address. */
function serve(folder = site) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(folder, name === "/" ? "index.html" : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": kTypes[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/** The page's address on the test's server. */
const siteUrl = () => `http://127.0.0.1:${server.address().port}/`;

/** What the native tool makes of `input` at `address`: output and console. */
function nativeRun(input, address, options = []) {
  const output = path.join(work, "native.out");
  const run = childProcess.spawnSync(native, [...options, input, output, address]);
  const result = {
    status: run.status,
    console: run.stdout.toString(),
    output: fs.existsSync(output) ? fs.readFileSync(output) : null,
  };
  if (fs.existsSync(output)) fs.unlinkSync(output);
  return result;
}

/** `count` S3 records of 32 bytes from `start`, with CR LF ends when asked. */
function s3File(file, count, start) {
  const out = fs.openSync(file, "w");
  let chunk = [];
  for (let i = 0; i < count; ++i) {
    const address = start + i * 32;
    const bytes = [0x25, address >>> 24, (address >>> 16) & 0xff, (address >>> 8) & 0xff, address & 0xff];
    for (let b = 0; b < 32; ++b) bytes.push((i * 7 + b) & 0xff);
    const sum = bytes.reduce((a, b) => a + b, 0);
    bytes.push(~sum & 0xff);
    chunk.push("S3" + Buffer.from(bytes).toString("hex").toUpperCase() + "\n");
    if (chunk.length === 10000) {
      fs.writeSync(out, chunk.join(""));
      chunk = [];
    }
  }
  fs.writeSync(out, chunk.join(""));
  fs.closeSync(out);
}

/**
 * The page's summary of a run, worked out here from the native tool's
 * output: its data records, their lowest address and the end of the
 * highest data, before the move and after it.
 */
function expectedSummary(output, input) {
  const heads = (text) =>
    text
      .toString("latin1")
      .split(/\s+/)
      .filter((t) => /^.[123]/.test(t));
  const read = (token) => {
    const width = Number(token[1]) + 1;
    return {
      address: parseInt(token.slice(4, 4 + 2 * width), 16),
      length: parseInt(token.slice(2, 4), 16) - width - 1,
    };
  };
  const records = heads(output).map(read);
  if (records.length === 0) return ", no data records";
  const offset = (records[0].address - read(heads(input)[0]).address) >>> 0;
  const lowest = Math.min(...records.map((r) => r.address));
  const last = Math.max(...records.map((r) => r.address + r.length)) - 1;
  const hex8 = (v) => `0x${(v >>> 0).toString(16).toUpperCase().padStart(8, "0")}`;
  return (
    `, ${records.length} data record${records.length === 1 ? "" : "s"} from ` +
    `${hex8(lowest - offset)}–${hex8(last - offset)} to ${hex8(lowest)}–${hex8(last)}`
  );
}

/** Relocates `file` in the page; the page's outcome. */
async function relocate(page, file, address, lineEnds = "lf", { minType = "", moveStart = false } = {}) {
  await page.setInputFiles("#file", file);
  await page.fill("#address", address);
  await page.selectOption("#line-ends", lineEnds);
  await page.selectOption("#min-type", minType);
  await page.setChecked("#move-start", moveStart);
  await page.waitForFunction(() => !document.getElementById("relocate").disabled);
  await page.click("#relocate");
  await page.waitForFunction(
    () => /^(done|failed)/.test(document.getElementById("status").textContent),
    null,
    { timeout: 300000 },
  );
  return page.evaluate(() => ({
    status: document.getElementById("status").textContent,
    kind: document.getElementById("status").className,
    messages: document.getElementById("messages").textContent,
    hasDownload: document.getElementById("download") !== null,
    progress: document.getElementById("progress").value,
    progressMax: document.getElementById("progress").max,
    gapHintShown: !document.getElementById("gap-hint").hidden,
  }));
}

/** The names in the page's origin-private file system. */
function storedFiles(page) {
  return page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const names = [];
    for await (const name of root.keys()) names.push(name);
    return names;
  });
}

/** How the page kept its last output: "opfs" or "blob". */
function outputVia(page) {
  return page.evaluate(() => document.getElementById("result").dataset.via);
}

/** The download the page offers, as bytes, and its name. */
async function download(page) {
  const [saved] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  const file = path.join(work, "download.out");
  await saved.saveAs(file);
  const bytes = fs.readFileSync(file);
  fs.unlinkSync(file);
  return { name: saved.suggestedFilename(), bytes };
}

const tests = [];
const test = (name, body) => tests.push({ name, body });
const withCrlf = (buffer) => Buffer.from(buffer.toString("latin1").replace(/\n/g, "\r\n"), "latin1");

test("the example to 0x08000000, LF and CR LF, as the tool makes it", async (page) => {
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  const expected = nativeRun(example, "0x08000000");
  assert.equal(expected.status, 0);
  for (const lineEnds of ["lf", "crlf"]) {
    const shown = await relocate(page, example, "0x08000000", lineEnds);
    // A summary, with the line end written; S1 records widened to S3 give
    // the name .s37.
    assert.equal(
      shown.status,
      "done: blinky.s19 relocated to 0x08000000" +
        `${expectedSummary(expected.output, fs.readFileSync(example))}, 0 gap warnings, ` +
        `${lineEnds === "lf" ? "LF" : "CR LF"} line ends`,
    );
    // The note that a result with gaps is complete, after a result.
    assert.equal(shown.gapHintShown, true);
    assert.equal(shown.messages, expected.console);
    assert.equal(await outputVia(page), "opfs");
    const got = await download(page);
    assert.equal(got.name, "blinky-08000000.s37");
    assert.ok(
      got.bytes.equals(lineEnds === "lf" ? expected.output : withCrlf(expected.output)),
      `${lineEnds} download differs`,
    );
    // The output of this run alone: the last one's went when it started.
    assert.equal((await storedFiles(page)).length, 1);
  }
  await page.screenshot({ path: path.join(work, "page.png"), fullPage: true });
});

test("the record type and the start address, as the tool's options make them", async (page) => {
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  for (const [minType, moveStart, options] of [
    ["S3", true, ["--min-type=S3", "--move-start"]],
    ["S2", false, ["--min-type=S2"]],
    ["", true, ["--move-start"]],
  ]) {
    const expected = nativeRun(example, "0x4000", options);
    assert.equal(expected.status, 0);
    const shown = await relocate(page, example, "0x4000", "lf", { minType, moveStart });
    assert.match(shown.status, /^done/);
    const got = await download(page);
    assert.ok(got.bytes.equals(expected.output), `${options.join(" ")}: download differs`);
  }
});

test("broken records and files of no records fail with the tool's words, and no download", async (page) => {
  const cases = [
    ["bad.s19", "S0030000FC\nS107000001020304EE\n\nS10700X001020304EE\n", "Malformed S-record at line 4."],
    ["cut.s19", "S0030000FC\nS107000001020304EE\nS10700040506", "Malformed S-record at line 3."],
    ["sum.s19", "S0030000FC\nS107000001020304EF\n", "Wrong checksum in S-record at line 2."],
    [
      "notes.txt",
      "Release notes: the boot loader is fixed.\n",
      "No S-records in the source file: notes.txt.",
    ],
  ];
  for (const [name, text, message] of cases) {
    const bad = path.join(work, name);
    fs.writeFileSync(bad, text);
    const expected = nativeRun(bad, "0x1000");
    const shown = await relocate(page, bad, "0x1000");
    assert.equal(expected.console.replace(bad, name), `${message}\n`);
    assert.equal(shown.status, `failed: ${message}`);
    // Told apart from a success by more than its colour, the bar emptied.
    assert.equal(shown.kind, "failed");
    assert.equal(shown.progress, 0);
    assert.equal(shown.messages, `${message}\n`);
    assert.equal(shown.hasDownload, false);
    assert.deepEqual(await storedFiles(page), []);
    // No note that the output is complete: there is none.
    assert.equal(shown.gapHintShown, false);
  }
});

test("a dropped file shows in the file field, and is the one relocated", async (page) => {
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  const bytes = fs.readFileSync(example).toString("latin1");
  await page.evaluate((text) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], "dropped.s19"));
    const target = document.getElementById("drop");
    for (const type of ["dragenter", "dragover", "drop"]) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, bytes);
  const field = await page.evaluate(() => {
    const files = document.getElementById("file").files;
    return files.length === 1 ? files[0].name : "";
  });
  assert.equal(field, "dropped.s19");
  assert.equal(await page.textContent("#status"), "dropped.s19 chosen");
  await page.fill("#address", "0x1000");
  await page.waitForFunction(() => !document.getElementById("relocate").disabled);
  await page.click("#relocate");
  await page.waitForFunction(() => /^(done|failed)/.test(document.getElementById("status").textContent));
  assert.match(await page.textContent("#status"), /^done: dropped\.s19 relocated to 0x00001000/);
});

test("without sync access handles the output is kept in memory, the same bytes", async (page) => {
  // Named .srec: an extension that is not .s19, .s28 or .s37 stays.
  const example = path.join(work, "blinky.srec");
  fs.copyFileSync(path.resolve(__dirname, "../../examples/blinky.s19"), example);
  const home = page.url();
  await page.goto(`${home}?output=blobs`);
  try {
    const shown = await relocate(page, example, "0x08000000", "crlf");
    assert.match(shown.status, /^done/);
    assert.equal(await outputVia(page), "blob");
    assert.deepEqual(await storedFiles(page), []);
    const got = await download(page);
    assert.equal(got.name, "blinky-08000000.srec");
    assert.ok(got.bytes.equals(withCrlf(nativeRun(example, "0x08000000").output)), "download differs");
  } finally {
    await page.goto(home);
  }
});

test("a refused address is marked as it is typed, and no run starts", async (page) => {
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  await page.setInputFiles("#file", example);
  for (const address of ["0x12G4", "1000", "0xFFFFFFFF"]) {
    await page.fill("#address", address);
    await page.waitForFunction(
      () => document.getElementById("address").getAttribute("aria-invalid") === "true",
    );
    const field = await page.evaluate(() => ({
      error: document.getElementById("address-error").textContent,
      disabled: document.getElementById("relocate").disabled,
      hasDownload: document.getElementById("download") !== null,
    }));
    assert.deepEqual(field, {
      error: "Address should be in Hex format: 0x????",
      disabled: true,
      hasDownload: false,
    });
  }
  // Empty means 0, as a left-out argument does; the field is clear again.
  const shown = await relocate(page, example, "");
  assert.match(shown.status, /^done/);
  assert.equal(shown.kind, "ok");
  assert.equal(await page.getAttribute("#address", "aria-invalid"), "false");
  assert.equal(await page.textContent("#address-error"), "");
  const got = await download(page);
  assert.equal(got.name, "blinky-00000000.s19");
  assert.ok(got.bytes.equals(nativeRun(example, "0x0").output));
});

test("a new choice clears the last result, and the keyboard keeps its focus", async (page) => {
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  await page.setInputFiles("#file", example);
  await page.fill("#address", "0x1000");
  await page.waitForFunction(() => !document.getElementById("relocate").disabled);
  await page.focus("#relocate");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => /^done/.test(document.getElementById("status").textContent));
  assert.equal(await page.evaluate(() => document.activeElement.id), "relocate");
  const left = () =>
    page.evaluate(() => ({
      download: document.getElementById("download") !== null,
      messages: document.getElementById("messages").textContent,
      status: document.getElementById("status").textContent,
    }));
  const other = path.join(work, "other.s19");
  fs.copyFileSync(example, other);
  for (const [what, change] of [
    ["address", () => page.fill("#address", "0x2000")],
    ["line ends", () => page.selectOption("#line-ends", "crlf")],
    ["record type", () => page.selectOption("#min-type", "S3")],
    ["start address", () => page.setChecked("#move-start", true)],
    ["file", () => page.setInputFiles("#file", other)],
  ]) {
    await relocate(page, example, "0x1000", "lf");
    assert.equal((await left()).download, true);
    await change();
    const after = await left();
    assert.equal(after.download, false, `a new ${what} left the download`);
    assert.equal(after.messages, "");
    assert.doesNotMatch(after.status, /^done/);
  }
});

test("opened from disk, the page says at once how to serve it", async (page) => {
  const home = page.url();
  await page.goto(`file://${path.join(site, "index.html")}`);
  try {
    const shown = await page.evaluate(() => ({
      status: document.getElementById("status").textContent,
      kind: document.getElementById("status").className,
      disabled: document.getElementById("relocate").disabled,
    }));
    assert.match(
      shown.status,
      /must be served.*python3 -m http\.server in the folder that holds index\.html/,
    );
    assert.equal(shown.kind, "failed");
    assert.equal(shown.disabled, true);
  } finally {
    await page.goto(home);
  }
});

test("the first 1,000 gap warnings are shown, and a count of the rest", async (page) => {
  const gappy = path.join(work, "gappy.s19");
  const lines = [];
  for (let i = 0; i < 1501; ++i) {
    const address = i * 8; // 4 data bytes each: a hole before every record
    const bytes = [7, address >> 8, address & 0xff, 1, 2, 3, 4];
    const sum = bytes.reduce((a, b) => a + b, 0);
    lines.push(
      "S1" +
        Buffer.from([...bytes, ~sum & 0xff])
          .toString("hex")
          .toUpperCase(),
    );
  }
  fs.writeFileSync(gappy, lines.join("\n") + "\n");
  const native = nativeRun(gappy, "0x1000");
  const expected = native.console.split("\n").slice(0, 1000).join("\n");
  const shown = await relocate(page, gappy, "0x1000");
  assert.equal(
    shown.status,
    "done: gappy.s19 relocated to 0x00001000, 1501 data records from " +
      "0x00000000–0x00002EE3 to 0x00001000–0x00003EE3, 1500 gap warnings, LF line ends",
  );
  assert.equal(
    expectedSummary(native.output, fs.readFileSync(gappy)),
    ", 1501 data records from 0x00000000–0x00002EE3 to 0x00001000–0x00003EE3",
  );
  assert.equal(shown.messages, `${expected}\n… and 500 more gap warnings\n`);
});

test("a 50 MB file completes with the progress bar full", async (page) => {
  const big = path.join(work, "big.s37");
  s3File(big, 650000, 0x100000);
  const shown = await relocate(page, big, "0x08000000");
  assert.match(shown.status, /^done/);
  assert.equal(shown.progressMax, fs.statSync(big).size);
  assert.equal(shown.progress, shown.progressMax);
  const got = await download(page);
  assert.ok(got.bytes.equals(nativeRun(big, "0x08000000").output), "the large download differs");
  fs.unlinkSync(big);
});

test("installable: Chromium reports no installability error", async (page) => {
  await page.evaluate(() => navigator.serviceWorker.ready);
  const cdp = await page.context().newCDPSession(page);
  const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
  await cdp.detach();
  assert.deepEqual(installabilityErrors, []);
});

// Last: the server goes away for good.
test("one worker loads the module once, for the address checks and every run", async (page) => {
  const counted = await page.context().newPage();
  await counted.addInitScript(() => {
    const Original = window.Worker;
    window.workersMade = 0;
    window.Worker = function (...args) {
      window.workersMade += 1;
      return new Original(...args);
    };
  });
  await counted.goto(siteUrl());
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  for (const address of ["0x1000", "0x2000"]) {
    const shown = await relocate(counted, example, address);
    assert.match(shown.status, /^done/);
  }
  assert.equal(await counted.evaluate(() => window.workersMade), 1);
  await counted.close();
});

test("each tab keeps its own output: another tab's load or run leaves it, a closed tab's goes", async (page) => {
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  const expected = nativeRun(example, "0x1000");
  const outputs = async (tab) => (await storedFiles(tab)).filter((n) => n.startsWith("tarnwick-output-"));
  const first = await page.context().newPage();
  await first.goto(siteUrl());
  const before = await outputs(first);
  assert.match((await relocate(first, example, "0x1000")).status, /^done/);
  const firstFiles = (await outputs(first)).filter((n) => !before.includes(n));
  assert.equal(firstFiles.length, 1);
  const second = await page.context().newPage();
  await second.goto(siteUrl());
  assert.match((await relocate(second, example, "0x2000")).status, /^done/);
  await second.reload();
  // The first tab's download is whole after another tab loaded, ran and
  // reloaded.
  const got = await download(first);
  assert.ok(got.bytes.equals(expected.output), "the first tab's download");
  assert.ok((await outputs(second)).includes(firstFiles[0]));
  // Closed, the first tab's file goes before another tab's next run.
  await first.close();
  await second.bringToFront();
  assert.match((await relocate(second, example, "0x3000")).status, /^done/);
  assert.ok(!(await outputs(second)).includes(firstFiles[0]), "the closed tab's file is left");
  await second.close();
  await page.bringToFront();
});

test("the choices are locked while a run reads them", async (page) => {
  const big = path.join(work, "locked.s37");
  s3File(big, 300000, 0x100000);
  await page.setInputFiles("#file", big);
  await page.fill("#address", "0x08000000");
  await page.waitForFunction(() => !document.getElementById("relocate").disabled);
  await page.click("#relocate");
  await page.waitForFunction(() => /^relocating/.test(document.getElementById("status").textContent));
  const locked = () =>
    page.evaluate(() =>
      ["file", "address", "line-ends", "min-type", "move-start"].map(
        (id) => document.getElementById(id).disabled,
      ),
    );
  assert.deepEqual(await locked(), [true, true, true, true, true]);
  await page.waitForFunction(
    () => /^(done|failed)/.test(document.getElementById("status").textContent),
    null,
    { timeout: 300000 },
  );
  assert.match(await page.textContent("#status"), /^done/);
  assert.deepEqual(await locked(), [false, false, false, false, false]);
  fs.unlinkSync(big);
});

test("a module that cannot load says so on the page, and nothing can start", async () => {
  // A browser of its own, with no service worker to answer from its cache:
  // the server's module is replaced by one that does not load.
  const other = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
  try {
    // A script the browser cannot take, and a module it cannot compile.
    const breakages = [
      ["**/tarnwick.js", "this is no module("],
      ["**/tarnwick.wasm.js", 'export default "AGFzbQ==";'],
    ];
    for (const [url, body] of breakages) {
      const context = await other.newContext({ serviceWorkers: "block" });
      const broken = await context.newPage();
      await broken.route(url, (route) =>
        route.fulfill({ status: 200, contentType: "text/javascript", body }),
      );
      await broken.goto(siteUrl());
      await broken.waitForFunction(() => /^failed/.test(document.getElementById("status").textContent));
      assert.match(
        await broken.textContent("#status"),
        /^failed: tarnwick could not start in this browser/,
        url,
      );
      assert.equal(await broken.evaluate(() => document.getElementById("relocate").disabled), true);
      await context.close();
    }
  } finally {
    await other.close();
  }
});

test("a rebuilt site reaches a returning user on the next visit, the release unchanged", async (page) => {
  // A copy of the site on a server of its own, visited once: the service
  // worker caches it.
  const copy = path.join(work, "rebuilt-site");
  fs.rmSync(copy, { recursive: true, force: true });
  fs.cpSync(site, copy, { recursive: true });
  const other = await serve(copy);
  const url = `http://127.0.0.1:${other.address().port}/`;
  const visitor = await page.context().newPage();
  try {
    await visitor.goto(url);
    await visitor.evaluate(() => navigator.serviceWorker.ready);
    await visitor.reload();
    await visitor.waitForFunction(() => navigator.serviceWorker.controller !== null);
    const title = await visitor.title();
    const [firstCache] = await visitor.evaluate(() => caches.keys());
    // Rebuilt: a file changes and the service worker is made again, as the
    // build makes it.
    const index = path.join(copy, "index.html");
    fs.writeFileSync(index, fs.readFileSync(index, "utf8").replace(/<title>[^<]*/, "<title>rebuilt"));
    const release = /"tarnwick-(.+)-[0-9a-f]{16}"/.exec(fs.readFileSync(path.join(site, "sw.js"), "utf8"))[1];
    childProcess.execFileSync("node", [
      path.resolve(__dirname, "../../web/service-worker.mjs"),
      path.resolve(__dirname, "../../web/sw.js.in"),
      copy,
      release,
    ]);
    // The visit that finds the new worker still shows the old files; the
    // next shows the new.
    await visitor.goto(url);
    assert.equal(await visitor.title(), title);
    // The new worker has taken over: its cache alone is left.
    let names = [];
    for (let tries = 0; tries < 100; ++tries) {
      names = await visitor.evaluate(() => caches.keys());
      if (names.length === 1 && names[0] !== firstCache) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(names.length === 1 && names[0] !== firstCache, `the caches: ${names}`);
    await visitor.goto(url);
    assert.equal(await visitor.title(), "rebuilt");
  } finally {
    await visitor.close();
    other.close();
  }
});

test("offline: the page reloads and relocates with the server gone", async (page) => {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  await page.reload();
  const example = path.resolve(__dirname, "../../examples/blinky.s19");
  const shown = await relocate(page, example, "0x08000000");
  assert.match(shown.status, /^done/);
  const got = await download(page);
  assert.ok(got.bytes.equals(nativeRun(example, "0x08000000").output), "the download differs");
});

/** Total resident memory of the processes below `pid` (the browser's), in KiB. */
function browserMemory(pid) {
  let total = 0;
  const children = (parent) =>
    fs
      .readdirSync("/proc")
      .filter((p) => /^\d+$/.test(p))
      .filter((p) => {
        try {
          return fs.readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ")[1] === String(parent);
        } catch {
          return false;
        }
      });
  const all = [String(pid)];
  for (let i = 0; i < all.length; ++i) all.push(...children(all[i]));
  for (const p of all.slice(1)) {
    try {
      const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, "utf8"));
      if (rss) total += Number(rss[1]);
    } catch {
      // A process that ended meanwhile has no memory to count.
    }
  }
  return total;
}

// The browser's floors, in a worker on a page of their own: a file read
// with a byte reader in 1 MiB views ("read"), and read and written
// unchanged into the origin-private file system through a sync access
// handle ("copy").
const kFloorWorker = `
onmessage = async ({ data: { file, mode } }) => {
  const t0 = performance.now();
  const reader = file.stream().getReader({ mode: "byob" });
  let buffer = new ArrayBuffer(1 << 20);
  let root = null;
  let access = null;
  let at = 0;
  if (mode === "copy") {
    root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle("floor", { create: true });
    access = await handle.createSyncAccessHandle();
    access.truncate(0);
  }
  for (;;) {
    const { done, value } = await reader.read(new Uint8Array(buffer));
    if (done) break;
    if (access) at += access.write(value, { at });
    buffer = value.buffer;
  }
  if (access) {
    access.flush();
    access.close();
  }
  const ms = performance.now() - t0;
  if (root) await root.removeEntry("floor");
  postMessage(ms);
};
`;

/**
 * The page on `file`, ready to download and with its output dropped,
 * against the browser's copy and read floors and the native tool: rounds
 * of each in turn, min and median, and the browser's memory growth.
 */
async function bench(page, file) {
  const kRounds = Number(process.env.TARNWICK_WEB_BENCH_ROUNDS || 5);
  const floorSite = path.join(work, "floor-site");
  fs.mkdirSync(floorSite, { recursive: true });
  fs.writeFileSync(path.join(floorSite, "index.html"), "<!doctype html><title>floor</title>");
  fs.writeFileSync(path.join(floorSite, "floor.js"), kFloorWorker);
  const floorServer = await serve(floorSite);
  const floorPage = await page.context().newPage();
  await floorPage.goto(`http://127.0.0.1:${floorServer.address().port}/`);
  await floorPage.evaluate(() => {
    document.body.innerHTML = '<input type="file" id="f">';
  });
  await floorPage.setInputFiles("#f", file);
  const floor = async (mode) => {
    await floorPage.bringToFront();
    // From handing the file to a fresh worker to its answer, as the page's
    // run is from the click to its result.
    return floorPage.evaluate(
      (mode) =>
        new Promise((resolve) => {
          const worker = new Worker("floor.js");
          const t0 = performance.now();
          worker.onmessage = () => {
            worker.terminate();
            resolve(performance.now() - t0);
          };
          worker.postMessage({ file: document.getElementById("f").files[0], mode });
        }),
      mode,
    );
  };
  const home = page.url();
  const timed = async (mode) => {
    await page.bringToFront();
    await page.goto(mode ? `${home}?output=${mode}` : home);
    const before = browserMemory(process.pid);
    let peak = before;
    const timer = setInterval(() => {
      peak = Math.max(peak, browserMemory(process.pid));
    }, 100);
    // Timed in the page, as the floors are: from the click to the result.
    await page.evaluate(() => {
      const status = document.getElementById("status");
      document.getElementById("relocate").addEventListener(
        "click",
        () => {
          window.benchStart = performance.now();
        },
        { capture: true },
      );
      new MutationObserver(() => {
        if (/^(done|failed)/.test(status.textContent)) window.benchEnd ??= performance.now();
      }).observe(status, { childList: true, subtree: true, characterData: true });
    });
    const shown = await relocate(page, file, "0x08000000");
    const ms = await page.evaluate(() => window.benchEnd - window.benchStart);
    clearInterval(timer);
    assert.match(shown.status, /^done/);
    return { ms, growth: (peak - before) / 1024 };
  };
  const nativeRun = () => {
    const started = process.hrtime.bigint();
    childProcess.spawnSync(native, [file, path.join(work, "bench.out"), "0x08000000"]);
    fs.unlinkSync(path.join(work, "bench.out"));
    return Number(process.hrtime.bigint() - started) / 1e6;
  };
  const times = { native: [], read: [], copy: [], discard: [], page: [] };
  let growth = 0;
  for (let round = 0; round < kRounds; ++round) {
    times.native.push(nativeRun());
    times.read.push(await floor("read"));
    times.copy.push(await floor("copy"));
    times.discard.push((await timed("discard")).ms);
    const ready = await timed("");
    times.page.push(ready.ms);
    growth = Math.max(growth, ready.growth);
  }
  await floorPage.close();
  floorServer.close();
  await page.goto(home);
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const show = (list) => `${Math.min(...list).toFixed(0)} / ${median(list).toFixed(0)} ms`;
  const ratio = (a, b) =>
    `${(Math.min(...a) / Math.min(...b)).toFixed(2)} / ${(median(a) / median(b)).toFixed(2)}`;
  console.log(
    `bench: ${(fs.statSync(file).size / 1e6).toFixed(0)} MB, min / median of ${kRounds} rounds, ` +
      `load ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
  );
  console.log(
    `bench:   native tool ${show(times.native)}; read floor ${show(times.read)}; ` +
      `copy floor ${show(times.copy)}`,
  );
  console.log(
    `bench:   page, output dropped ${show(times.discard)}; page, ready to download ` +
      `${show(times.page)} = ${ratio(times.page, times.copy)} x the copy floor, ` +
      `${ratio(times.page, times.read)} x the read floor; browser memory grew by ` +
      `${growth.toFixed(0)} MiB at most`,
  );
}

let server = null;

async function main() {
  fs.mkdirSync(work, { recursive: true });
  server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  // A persistent profile, as a user's: the origin-private file system is on
  // disk there, not in memory as in a private window.
  const profile = fs.mkdtempSync(path.join(work, "profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox"],
    acceptDownloads: true,
  });
  const browser = { close: () => context.close() };
  const page = context.pages()[0] || (await context.newPage());
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  const errors = [];
  // The page opened from disk is the test's own doing: what it logs there
  // is not the page's fault.
  const fromDisk = () => page.url().startsWith("file:");
  page.on("pageerror", (error) => {
    if (!fromDisk()) errors.push(error.message);
  });
  page.on("console", (message) => {
    if (message.type() === "error" && !fromDisk()) errors.push(message.text());
  });
  await page.goto(`${origin}/`);
  let passed = 0;
  let failed = 0;
  for (const { name, body } of tests) {
    try {
      await body(page);
      console.log(`ok: ${name}`);
      ++passed;
    } catch (error) {
      console.log(`FAILED: ${name}\n${error.stack || error}`);
      ++failed;
    }
  }
  const elsewhere = requests.filter(
    (url) => !url.startsWith(origin) && !url.startsWith("blob:") && !url.startsWith("file:"),
  );
  if (elsewhere.length > 0 || errors.length > 0) {
    console.log(
      `FAILED: requests to other hosts ${JSON.stringify(elsewhere)}, errors ${JSON.stringify(errors)}`,
    );
    ++failed;
  } else {
    console.log("ok: no request but to the page's own host, no error on the page");
    ++passed;
  }
  try {
    for (const file of (process.env.TARNWICK_WEB_BENCH || "").split(":").filter(Boolean)) {
      await bench(page, file);
    }
  } finally {
    await browser.close();
    if (server.listening) server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`browser: ${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((error) => {
  console.log(`FAILED: ${error.stack || error}`);
  process.exitCode = 1;
});
