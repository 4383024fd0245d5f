// The page: pick or drop a file, give the address, the line end, the
// record type and whether the start address moves, and relocate it in a
// worker. Nothing is sent anywhere.
"use strict";

const $ = (id) => document.getElementById(id);
const form = $("form");
const fileInput = $("file");
const addressInput = $("address");
const lineEnds = $("line-ends");
const minType = $("min-type");
const moveStart = $("move-start");
const button = $("relocate");
const progress = $("progress");
const messages = $("messages");
const status = $("status");
const result = $("result");
const drop = $("drop");
const addressError = $("address-error");
const gapHint = $("gap-hint");

// One worker for the page's life: it loads the module once, judges the
// address as it is typed and runs each relocation.
let worker = null;
let running = false; // a relocation is under way: the inputs are locked
let unavailable = false; // the module could not load
let onRunMessage = null; // what the run under way makes of the worker's news
let downloadUrl = null;
let dropped = null; // a file dropped on the page, when none was picked since
let runs = 0;

// The output goes into the origin-private file system, one file a run,
// named for this tab: "tarnwick-output-TAB-RUN". A tab holds the Web Lock
// "tarnwick-tab-TAB" for its life, so a file whose tab holds no lock is
// left from a closed tab. ?output=blobs keeps the output in memory instead,
// as browsers without sync access handles do, and ?output=discard drops
// it, which measures the reading and the pass alone.
const kStorePrefix = "tarnwick-output-";
const kTabLockPrefix = "tarnwick-tab-";
// randomUUID() is for secure contexts only, as the storage is.
const tab = crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}${Math.random()}`.replace(".", "");
const outputMode = new URLSearchParams(location.search).get("output") || "opfs";
// Taken at once and held until the tab goes; removal waits for it.
const tabLock = navigator.locks
  ? new Promise((held) => {
      navigator.locks
        .request(kTabLockPrefix + tab, () => {
          held(true);
          return new Promise(() => {});
        })
        .catch(() => held(false));
    })
  : Promise.resolve(false);

/** The tabs that are open: those that hold their lock. Null when unknown. */
async function liveTabs() {
  if (!(await tabLock)) return null;
  try {
    const { held } = await navigator.locks.query();
    return new Set(
      held
        .map((lock) => lock.name)
        .filter((name) => name.startsWith(kTabLockPrefix))
        .map((name) => name.slice(kTabLockPrefix.length)),
    );
  } catch {
    return null;
  }
}

/**
 * Removes this tab's earlier output files but `keep`, and those of tabs
 * that are closed; a file another open tab holds stays. Where the browser cannot
 * tell which tabs are open, only this tab's own go.
 */
async function removeStoredOutputs(keep = null) {
  if (!navigator.storage || !navigator.storage.getDirectory) return;
  try {
    const live = await liveTabs();
    const root = await navigator.storage.getDirectory();
    const names = [];
    for await (const name of root.keys()) {
      if (!name.startsWith(kStorePrefix) || name === keep) continue;
      const owner = name.slice(kStorePrefix.length, name.lastIndexOf("-"));
      if (owner === tab || (live !== null && !live.has(owner))) names.push(name);
    }
    await Promise.all(names.map((name) => root.removeEntry(name).catch(() => {})));
  } catch {
    // No origin-private file system here: nothing was left in one.
  }
}

function chosenFile() {
  return dropped || (fileInput.files.length > 0 ? fileInput.files[0] : null);
}

const hex8 = (value) => `0x${(value >>> 0).toString(16).toUpperCase().padStart(8, "0")}`;

/**
 * "blinky.s19" at 0x08000000: "blinky-08000000.s37" when S3 records were
 * written. Names ending .s19, .s28 or .s37 take the extension of the widest
 * data record written (`widest` 1 to 3; 0 keeps it); others stay.
 */
function outputName(inputName, address, widest = 0) {
  const digits = hex8(address).slice(2);
  const dot = inputName.lastIndexOf(".");
  if (dot <= 0) return `${inputName}-${digits}`;
  let extension = inputName.slice(dot);
  if (widest > 0 && /^\.s(19|28|37)$/i.test(extension)) {
    extension = [".s19", ".s28", ".s37"][widest - 1];
  }
  return `${inputName.slice(0, dot)}-${digits}${extension}`;
}

/** ", 35 records from 0x00000000–0x0000022F to 0x08000000–0x0800022F". */
function describe({ records, lowest, end, offset }) {
  if (records === 0) return ", no data records";
  const last = end - 1;
  const before = (a) => (a - offset) >>> 0;
  return (
    `, ${records} data record${records === 1 ? "" : "s"} from ` +
    `${hex8(before(lowest))}–${hex8(before(last))} to ${hex8(lowest)}–${hex8(last)}`
  );
}

/** Shows `text`; `kind` "ok" or "failed" marks it with a word's colour and a sign. */
function setStatus(text, kind = "") {
  status.textContent = text;
  status.className = kind;
}

// The worker judges the address as it is typed, by the tool's own rule,
// and words a refusal with the tool's own message.
let checks = 0;
const pendingChecks = new Map();
let judged = { text: null, ok: false }; // the last answer, and the text it was about

/** Checks the address as typed; resolves to true when the tool would take it. */
function checkAddress() {
  if (!worker || unavailable) return Promise.resolve(!unavailable);
  const id = ++checks;
  const text = addressInput.value.trim();
  return new Promise((resolve) => {
    pendingChecks.set(id, { resolve, text });
    worker.postMessage({ type: "check", id, addressText: text });
  });
}

/** The verdict on the address as it stands: the last answer when it was about this text. */
function addressTaken() {
  const text = addressInput.value.trim();
  return judged.text === text && !unavailable ? Promise.resolve(judged.ok) : checkAddress();
}

function addressChecked({ id, refused, message }) {
  const pending = pendingChecks.get(id);
  pendingChecks.delete(id);
  if (pending) judged = { text: pending.text, ok: !refused };
  const resolve = pending ? pending.resolve : null;
  // Only the answer to the latest question marks the field.
  if (id === checks) {
    addressInput.setAttribute("aria-invalid", refused ? "true" : "false");
    addressError.textContent = refused ? message.trim() : "";
    button.disabled = refused || running || unavailable;
  }
  if (resolve) resolve(!refused);
}

function clearResult() {
  const link = $("download");
  if (link) link.remove();
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  delete result.dataset.via;
  gapHint.hidden = true;
  messages.textContent = "";
  progress.value = 0;
}

/** A new choice makes the last result stale: it goes, with its messages. */
function choiceChanged() {
  if (running) return;
  clearResult();
  const file = chosenFile();
  setStatus(file ? `${file.name} chosen` : "");
}

/** Locks the choices while a run reads them, and unlocks them after. */
function lockInputs(locked) {
  running = locked;
  for (const input of [fileInput, addressInput, lineEnds, minType, moveStart]) input.disabled = locked;
  drop.classList.toggle("locked", locked);
}

/** The run is over: the button is back, and so is the focus if it had it. */
function runEnded() {
  onRunMessage = null;
  const hadFocus = document.activeElement === button || document.activeElement === document.body;
  lockInputs(false);
  button.disabled = false;
  checkAddress();
  if (hadFocus) button.focus();
}

function showDownload(blob, name) {
  downloadUrl = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.id = "download";
  link.href = downloadUrl;
  link.download = name;
  link.textContent = `Download ${name}`;
  result.append(link);
}

function appendMessages(lines) {
  if (lines.length > 0) messages.append(document.createTextNode(lines.join("")));
}

async function relocate(event) {
  event.preventDefault();
  const file = chosenFile();
  if (!file) {
    setStatus("failed: choose a file first", "failed");
    fileInput.focus();
    return;
  }
  if (!(await addressTaken())) {
    addressInput.focus();
    return;
  }
  if (!worker || unavailable || running) return;
  clearResult();
  lockInputs(true);
  button.disabled = true;
  progress.max = Math.max(file.size, 1);
  setStatus(`relocating ${file.name} …`);
  const crlf = lineEnds.value === "crlf";
  // This tab's last output file goes as this run starts, under another name.
  const storeName = `${kStorePrefix}${tab}-${++runs}`;
  const removed = removeStoredOutputs(storeName);
  let address = 0;
  const ended = (data) => {
    runEnded();
    if (data.hidden > 0) appendMessages([`… and ${data.hidden} more gap warnings\n`]);
    if (data.ok) {
      progress.value = progress.max;
      const warnings = `, ${data.messages} gap warning${data.messages === 1 ? "" : "s"}`;
      setStatus(
        `done: ${file.name} relocated to ${hex8(address)}` +
          `${describe(data.summary)}${warnings}, ${crlf ? "CR LF" : "LF"} line ends`,
        "ok",
      );
      // Only a result that is complete is one the note speaks of.
      gapHint.hidden = false;
      result.dataset.via = data.via;
      showDownload(data.blob, outputName(file.name, address, data.summary.widest));
    } else {
      appendMessages([data.failure]);
      progress.value = 0;
      setStatus(`failed: ${data.failure.trim()}`, "failed");
    }
  };
  onRunMessage = (data) => {
    if (data.type === "started") {
      address = data.address;
    } else if (data.type === "progress") {
      progress.value = data.bytesRead;
      appendMessages(data.lines);
    } else if (data.type === "done") {
      // Told once the last output has gone: the tab then stores this run's alone.
      removed.then(() => ended(data));
    }
  };
  worker.postMessage({
    type: "run",
    file,
    addressText: addressInput.value.trim(),
    crlf,
    minType: minType.value || undefined,
    moveStart: moveStart.checked,
    outputName: outputName(file.name, 0),
    storeName,
    outputMode,
  });
}

/** The module could not load: no relocation can run, and the page says why. */
function moduleUnavailable(why) {
  unavailable = true;
  if (running) {
    lockInputs(false);
    onRunMessage = null;
    progress.value = 0;
  }
  button.disabled = true;
  setStatus(`failed: tarnwick could not start in this browser (${why})`, "failed");
}

// Output files left by an earlier visit go when the page loads.
removeStoredOutputs();

// A page opened straight from disk can run no worker: say so at once.
const kServeMe =
  "failed: this page must be served, not opened from disk: run " +
  "python3 -m http.server in the folder that holds index.html, then open " +
  "http://localhost:8000/";
if (location.protocol === "file:") {
  setStatus(kServeMe, "failed");
  button.disabled = true;
} else {
  worker = new Worker("worker.js", { type: "module" });
  worker.onmessage = ({ data }) => {
    if (data.type === "checked") {
      addressChecked(data);
    } else if (data.type === "unavailable") {
      moduleUnavailable(data.message);
    } else if (onRunMessage) {
      onRunMessage(data);
    }
  };
  // A worker that cannot load the module (an older browser, a damaged
  // file) leaves nothing to run: the page says so.
  worker.onerror = (error) => {
    error.preventDefault();
    moduleUnavailable(error.message || "the worker stopped");
  };
  // Installable, and working offline after one visit.
  if ("serviceWorker" in navigator) navigator.serviceWorker.register("sw.js").catch(() => {});
}

form.addEventListener("submit", relocate);
fileInput.addEventListener("change", () => {
  dropped = null;
  choiceChanged();
});
addressInput.addEventListener("input", () => {
  choiceChanged();
  checkAddress();
});
for (const choice of [lineEnds, minType, moveStart]) choice.addEventListener("change", choiceChanged);
for (const type of ["dragenter", "dragover"]) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
}
for (const type of ["dragleave", "drop"]) {
  drop.addEventListener(type, () => drop.classList.remove("over"));
}
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  if (running) return;
  if (event.dataTransfer.files.length > 0) {
    dropped = event.dataTransfer.files[0];
    // Shown in the file field too, where the browser lets a page set it.
    try {
      fileInput.files = event.dataTransfer.files;
    } catch {
      // This browser keeps the field as it was.
    }
    choiceChanged();
  }
});
