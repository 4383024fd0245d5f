// Relocates one file off the page's thread with the package's own script:
// the file is read as a stream, a chunk at a time, the output written into
// the origin-private file system straight from WebAssembly memory (as blobs
// where the browser has no sync access handles), and progress, the first
// gap warnings and the outcome go to the page.
import { parseAddress, relocate, texts } from "./tarnwick.js";

const kShownMessages = 1000;
/**
 * 192 KB of S3 records, relocated a few times as the worker starts: the
 * engine first runs the pass in code it compiles quickly, and swaps in its
 * optimized code only once it has run a while. Warmed up, the user's first
 * file runs at full speed.
 */
function warmUpFile() {
  const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");
  const data = "00".repeat(32);
  const lines = [];
  for (let i = 0; i < 2500; ++i) {
    const address = i * 32;
    const sum = 0x25 + ((address >>> 8) & 0xff) + (address & 0xff) + ((address >>> 16) & 0xff);
    lines.push(`S325${hex(address, 8)}${data}${hex(~sum & 0xff, 2)}\n`);
  }
  return new TextEncoder().encode(lines.join(""));
}

// Compiled and instantiated once: the worker stays for every check and run
// of the page, and its instance is kept warm between them.
const ready = (async () => {
  const file = warmUpFile();
  for (let i = 0; i < 8; ++i) await relocate(file, { write: () => true });
})().catch((error) => {
  postMessage({ type: "unavailable", message: String((error && error.message) || error) });
});

/**
 * Writes output into the file `name` of the origin-private file system with
 * a sync access handle, each block straight from the view it comes in: no
 * copy, and the browser's memory stays flat however large the output. Null
 * where the browser has no such handles. A full quota is a failed write.
 */
async function opfsWriter(name) {
  if (!navigator.storage || !navigator.storage.getDirectory) return null;
  let root = null;
  try {
    root = await navigator.storage.getDirectory();
    const file = await root.getFileHandle(name, { create: true });
    if (typeof file.createSyncAccessHandle !== "function") {
      await root.removeEntry(name);
      return null;
    }
    const access = await file.createSyncAccessHandle();
    let at = 0;
    return {
      via: "opfs",
      write(bytes) {
        try {
          const n = access.write(bytes, { at });
          at += n;
          return n === bytes.length;
        } catch {
          return false;
        }
      },
      async finish() {
        access.flush();
        access.close();
        return file.getFile();
      },
      async drop() {
        try {
          access.close();
        } catch {
          // Closed already.
        }
        await root.removeEntry(name).catch(() => {});
      },
    };
  } catch {
    if (root) await root.removeEntry(name).catch(() => {});
    return null;
  }
}

/**
 * Collects output in blocks of a few MiB before making each a Blob: one
 * Blob a block costs far more than the copy. Memory stays at one block.
 */
function blobWriter() {
  const kBlock = 8 << 20;
  let block = new Uint8Array(kBlock);
  let used = 0;
  const parts = [];
  const seal = () => {
    if (used > 0) parts.push(new Blob([block.subarray(0, used)]));
    used = 0;
  };
  return {
    via: "blob",
    write(bytes) {
      if (used + bytes.length > kBlock) seal();
      if (bytes.length >= kBlock) {
        parts.push(new Blob([bytes]));
      } else {
        block.set(bytes, used);
        used += bytes.length;
      }
      return true;
    },
    async finish() {
      seal();
      block = null;
      return new Blob(parts, { type: "application/octet-stream" });
    },
    async drop() {
      parts.length = 0;
      block = null;
    },
  };
}

/** A writer that keeps nothing: the page's floor, for measuring. */
function discardingWriter() {
  return { via: "discard", write: () => true, finish: async () => new Blob([]), drop: async () => {} };
}

/** Answers the page's question whether the tool takes an address. */
async function check({ id, addressText }) {
  await ready;
  const refused = (await parseAddress(addressText === "" ? "0x0" : addressText)) === null;
  postMessage({ type: "checked", id, refused, message: refused ? await texts.badAddress() : "" });
}

onmessage = async ({ data }) => {
  if (data.type === "check") {
    await check(data);
    return;
  }
  const { file, addressText, crlf, minType, moveStart, outputName, storeName, outputMode } = data;
  await ready;
  // An empty address means 0, as a left-out argument does.
  const address = await parseAddress(addressText === "" ? "0x0" : addressText);
  if (address === null) {
    postMessage({ type: "done", ok: false, failure: await texts.badAddress() });
    return;
  }
  postMessage({ type: "started", address });
  let bytesRead = 0;
  let shown = [];
  let messages = 0;
  let reported = 0;
  const report = () => {
    postMessage({ type: "progress", bytesRead, lines: shown, messages });
    shown = [];
    reported = bytesRead;
  };
  const output =
    outputMode === "discard"
      ? discardingWriter()
      : (outputMode === "opfs" && (await opfsWriter(storeName))) || blobWriter();
  try {
    const { summary } = await relocate(file, {
      address,
      lineEnd: crlf ? "crlf" : "lf",
      minType,
      moveStart,
      inputName: file.name,
      outputName,
      write: (bytes) => output.write(bytes),
      onGap: ({ message }) => {
        if (messages++ < kShownMessages) shown.push(`${message}\n`);
      },
      // Once a run at most, and always shown: data below the target.
      onWarning: ({ message }) => shown.push(`${message}\n`),
      onProgress: (n) => {
        bytesRead = n;
        // The page hears of every MiB or so.
        if (bytesRead - reported >= 1 << 20) report();
      },
    });
    report();
    const blob = await output.finish();
    postMessage({
      type: "done",
      ok: true,
      blob,
      via: output.via,
      messages,
      hidden: Math.max(messages - kShownMessages, 0),
      summary,
    });
  } catch (error) {
    report();
    await output.drop();
    postMessage({
      type: "done",
      ok: false,
      failure: error.text || `${error.message}\n`,
      messages,
      hidden: Math.max(messages - kShownMessages, 0),
    });
  }
};
