// Relocates one file off the page's thread: reads it with File.stream(),
// hands the WebAssembly pass a block at a time, keeps the output as blobs
// (the browser may keep them out of memory), and reports progress, the
// first gap warnings and the outcome.
"use strict";
importScripts("tarnwick.js", "relocate.js");

const kShownMessages = 1000;
const modulePromise = createTarnwick();

/** A reader that fills whole views from a stream of chunks. */
function blockReader(stream, onBytes) {
  const reader = stream.getReader();
  let pending = new Uint8Array(0);
  let ended = false;
  return async (view) => {
    try {
      let filled = 0;
      while (filled < view.length) {
        if (pending.length === 0) {
          if (ended) break;
          const { done, value } = await reader.read();
          if (done) {
            ended = true;
            break;
          }
          pending = value;
        }
        const n = Math.min(view.length - filled, pending.length);
        view.set(pending.subarray(0, n), filled);
        pending = pending.subarray(n);
        filled += n;
      }
      onBytes(filled);
      return filled;
    } catch {
      return -1;
    }
  };
}

onmessage = async ({ data: { file, addressText, crlf, outputName } }) => {
  const Module = await modulePromise;
  const address = tarnwick.parseAddress(Module, addressText);
  if (address === null) {
    postMessage({ type: "done", ok: false, failure: tarnwick.badAddressMessage(Module) });
    return;
  }
  postMessage({ type: "started", address });
  let bytesRead = 0;
  let shown = [];
  let messages = 0;
  const report = () => {
    postMessage({ type: "progress", bytesRead, lines: shown, messages });
    shown = [];
  };
  let parts = [];
  const result = await tarnwick.relocate(Module, {
    read: blockReader(file.stream(), (n) => {
      bytesRead += n;
      report();
    }),
    write: (bytes) => {
      parts.push(new Blob([bytes]));
      return true;
    },
    message: (line) => {
      if (messages++ < kShownMessages) shown.push(line);
    },
    address,
    crlf,
    inputName: file.name,
    outputName,
  });
  report();
  if (!result.ok) {
    parts = [];
    postMessage({ type: "done", ok: false, failure: result.failure, messages });
    return;
  }
  const blob = new Blob(parts, { type: "application/octet-stream" });
  parts = [];
  postMessage({ type: "done", ok: true, blob, messages });
};
