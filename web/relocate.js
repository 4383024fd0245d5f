// Drives the WebAssembly relocation for the page's worker and for Node:
// the input comes from a synchronous read or a chunk at a time from a
// stream, output blocks and message lines are handed on as they come.
(function (root) {
  "use strict";

  /** A NUL-terminated copy of `text` in the module's memory; free it. */
  function cString(Module, text) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const pointer = Module._malloc(size);
    Module.stringToUTF8(text, pointer, size);
    return pointer;
  }

  /**
   * The address argument as the tool takes it: a number, or null when it is
   * refused. An empty text means 0, as a left-out argument does.
   */
  function parseAddress(Module, text) {
    const argument = cString(Module, text === "" ? "0x0" : text);
    const result = Module._malloc(4);
    try {
      if (!Module._tarnwick_parse_address(argument, result)) return null;
      return Module.HEAPU32[result >> 2];
    } finally {
      Module._free(argument);
      Module._free(result);
    }
  }

  /** The tool's message for a refused address, line end included. */
  function badAddressMessage(Module) {
    return Module.UTF8ToString(Module._tarnwick_bad_address_message());
  }

  /**
   * Relocates one file. The input comes either from `read(view)`, which
   * fills the Uint8Array `view` as far as it can and returns the bytes it put
   * there (0 at the end, -1 on an error), or from `next()`, which resolves to
   * the next chunk (a Uint8Array) or null at the end: the pass runs as far
   * as the chunks that have come, then waits for the next. `write(bytes)`
   * takes a block of output (a view that is only valid during the call) and
   * returns false when it could not. `message(line)` gets each gap warning.
   * Resolves to { ok, failure, summary }: on failure the output written so
   * far is incomplete, and `failure` is the tool's own message; on success
   * `summary` tells what was written: { records, lowest, end, widest, offset }
   * (data records, lowest address, end of the highest data, widest type 1 to
   * 3, what every address moved by).
   */
  async function relocate(Module, { read, next, write, message, address, crlf, inputName,
                                    outputName }) {
    const kLater = -2;
    let pending = null;  // the chunk being handed over
    let ended = false;
    let broken = false;
    Module.tarnwickRead = (pointer, capacity) => {
      if (read) return read(Module.HEAPU8.subarray(pointer, pointer + capacity));
      if (broken) return -1;
      if (pending === null) return ended ? 0 : kLater;
      const n = Math.min(capacity, pending.length);
      Module.HEAPU8.set(pending.subarray(0, n), pointer);
      pending = n < pending.length ? pending.subarray(n) : null;
      return n;
    };
    Module.tarnwickWrite = (pointer, size) => write(Module.HEAPU8.subarray(pointer, pointer + size));
    Module.tarnwickMessage = message;
    const input = cString(Module, inputName);
    const output = cString(Module, outputName);
    try {
      let status = Module._tarnwick_start(address >>> 0, crlf ? 1 : 0, input, output);
      if (status === 0) {
        while ((status = Module._tarnwick_run()) === 2) {
          try {
            const chunk = await next();
            if (chunk === null) {
              ended = true;
            } else {
              pending = chunk;
            }
          } catch {
            broken = true;
          }
        }
      }
      if (status !== 0) return { ok: false, failure: Module.UTF8ToString(Module._tarnwick_failure()) };
      const at = Module._tarnwick_summary() >> 2;
      const f = Module.HEAPU32.subarray(at, at + 6);
      const summary = { records: f[0], lowest: f[1], end: f[2] + f[3] * 2 ** 32, widest: f[4],
                        offset: f[5] };
      return { ok: true, failure: "", summary };
    } finally {
      Module._free(input);
      Module._free(output);
    }
  }

  /**
   * One of the tool's texts: "help", "usage", or, for `name`,
   * "cantOpenSource", "cantOpenOutput", "sameFile".
   */
  function text(Module, which, name = "") {
    const index = ["help", "usage", "cantOpenSource", "cantOpenOutput", "sameFile"].indexOf(which);
    const argument = cString(Module, name);
    try {
      return Module.UTF8ToString(Module._tarnwick_text(index, argument));
    } finally {
      Module._free(argument);
    }
  }

  const api = { parseAddress, badAddressMessage, relocate, text };
  if (typeof module === "object" && module.exports) {
    module.exports = api;
  } else {
    root.tarnwick = api;
  }
})(this);
