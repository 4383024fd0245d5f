// tarnwick for JavaScript: relocates Motorola S-record files with the
// command-line tool's own core and messages, built as WebAssembly. Runs in
// Node 18 and later, in browsers and in workers.
import { kOptions, kStatusCodes, kStatuses } from "./lists.js";
import moduleBase64 from "./tarnwick.wasm.js";

/** @import { CommandLine, Gap, Input, LineEnd, MinType, MoveOptions, RelocateOptions, RelocateResult, Source, TarnwickAction, TarnwickErrorCode, Warning } from "./tarnwick.js" */

/**
 * The module's calls that take and give numbers (pointers, sizes,
 * statuses), as web/binding.cc exports them.
 * @typedef {"malloc" | "free" | "tarnwick_parse_address" | "tarnwick_help_text" | "tarnwick_help_note"
 *   | "tarnwick_version_text" | "tarnwick_usage_error" | "tarnwick_bad_address"
 *   | "tarnwick_not_enough_memory" | "tarnwick_cant_open_source" | "tarnwick_cant_open_output"
 *   | "tarnwick_same_file" | "tarnwick_failure_for" | "tarnwick_parse_command_line" | "tarnwick_start"
 *   | "tarnwick_run" | "tarnwick_failure" | "tarnwick_result_line" | "tarnwick_result_offset"
 *   | "tarnwick_result_records" | "tarnwick_result_lowest" | "tarnwick_result_end"
 *   | "tarnwick_result_widest" | "tarnwick_parse_offset"} Call
 * @typedef {{ memory: WebAssembly.Memory, _initialize?: () => void }
 *   & { [name in Call]: (...args: number[]) => number }} ModuleExports
 * @typedef {{
 *   read: ((pointer: number, capacity: number) => number) | null,
 *   write: ((pointer: number, size: number) => boolean) | null,
 *   gap: ((sAddr: number, lastAddr: number, lastLen: number, text: number) => void) | null,
 *   belowTarget: ((line: number, sAddr: number, text: number) => void) | null,
 * }} Io
 * @typedef {{
 *   exports: ModuleExports,
 *   io: Io,
 *   heap: () => Uint8Array,
 *   string: (pointer: number) => string,
 *   withStrings: <T>(texts: string[], fn: (...pointers: number[]) => T) => T,
 *   state: { clean: boolean },
 * }} Instance
 */

const kOk = kStatuses.indexOf("ok");
const kWaiting = kStatuses.indexOf("waiting");
const kReadLater = -2;

/**
 * A failure, worded as the tool words it (`message`, with its line end
 * removed), with a stable `code` and, for a broken record, its `line`.
 */
export class TarnwickError extends Error {
  /** @type {"TarnwickError"} */
  name = "TarnwickError";

  /**
   * @param {TarnwickErrorCode} code
   * @param {string} text
   * @param {number} line
   */
  constructor(code, text, line = 0) {
    super(text.replace(/\r?\n$/, ""));
    this.code = code;
    this.line = line;
    /** The message as the tool prints it, line end included. */
    this.text = text;
  }
}

/** @type {Promise<WebAssembly.Module> | null} */
let compiled = null; // the module, compiled once
/** @type {Instance[]} */
const idle = []; // instances not running: a run takes one or makes one

function moduleBytes() {
  const text = atob(moduleBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/**
 * An instance of the module with the calls a run needs. The imports call
 * whatever the run under way set in `io`, and must not throw (see
 * relocateFrom()). Every call into the module marks the instance unclean
 * until it returns: one that an exception left (a trap, or a bug of ours)
 * holds the module's stack and a run half done, and is never used again.
 * @returns {Promise<Instance>}
 */
async function instance() {
  const ready = idle.pop();
  if (ready !== undefined) return ready;
  compiled ??= WebAssembly.compile(moduleBytes());
  /** @type {Io} */
  const io = { read: null, write: null, gap: null, belowTarget: null };
  // Called only while a run has set them.
  const imports = {
    tarnwick: {
      input: (/** @type {number} */ pointer, /** @type {number} */ capacity) =>
        /** @type {NonNullable<Io["read"]>} */ (io.read)(pointer, capacity),
      output: (/** @type {number} */ pointer, /** @type {number} */ size) =>
        /** @type {NonNullable<Io["write"]>} */ (io.write)(pointer, size) ? 1 : 0,
      gap: (
        /** @type {number} */ sAddr,
        /** @type {number} */ lastAddr,
        /** @type {number} */ lastLen,
        /** @type {number} */ text,
      ) => /** @type {NonNullable<Io["gap"]>} */ (io.gap)(sAddr, lastAddr, lastLen, text),
      belowTarget: (/** @type {number} */ line, /** @type {number} */ sAddr, /** @type {number} */ text) =>
        /** @type {NonNullable<Io["belowTarget"]>} */ (io.belowTarget)(line, sAddr, text),
    },
  };
  // Given a compiled module, instantiate() resolves to the instance alone.
  const instantiated = await WebAssembly.instantiate(await compiled, imports);
  const state = { clean: true };
  /** @type {Record<string, unknown>} */
  const wrapped = {};
  for (const [name, value] of Object.entries(instantiated.exports)) {
    wrapped[name] =
      typeof value !== "function"
        ? value
        : (/** @type {number[]} */ ...args) => {
            state.clean = false;
            const result = value(...args);
            state.clean = true;
            return result;
          };
  }
  const exports = /** @type {ModuleExports} */ (wrapped);
  if (typeof exports._initialize === "function") exports._initialize();
  const heap = () => new Uint8Array(exports.memory.buffer);
  /** @param {number} pointer */
  const string = (pointer) => {
    const bytes = heap();
    let end = pointer;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(pointer, end));
  };
  /**
   * Calls `fn` with each of `texts` as a NUL-terminated copy in memory.
   * @template T
   * @param {string[]} texts
   * @param {(...pointers: number[]) => T} fn
   * @returns {T}
   */
  const withStrings = (texts, fn) => {
    const encoded = texts.map((t) => new TextEncoder().encode(t));
    const pointers = encoded.map((bytes) => {
      const pointer = exports.malloc(bytes.length + 1);
      heap().set(bytes, pointer);
      heap()[pointer + bytes.length] = 0;
      return pointer;
    });
    try {
      return fn(...pointers);
    } finally {
      pointers.forEach((pointer) => exports.free(pointer));
    }
  };
  return { exports, io, heap, string, withStrings, state };
}

/**
 * Runs `fn` with an instance of its own, which goes back for the next
 * unless an exception left it inside the module.
 * @template T
 * @param {(it: Instance) => T | Promise<T>} fn
 * @returns {Promise<T>}
 */
async function withInstance(fn) {
  const it = await instance();
  try {
    return await fn(it);
  } finally {
    it.io.read = it.io.write = it.io.gap = it.io.belowTarget = null;
    if (it.state.clean) idle.push(it);
  }
}

/**
 * The address argument's rule: the address the tool takes `text` for, or
 * null when it refuses it.
 * @param {string} text
 * @returns {Promise<number | null>}
 */
export async function parseAddress(text) {
  return withInstance((it) =>
    it.withStrings([String(text)], (argument) => {
      const result = it.exports.malloc(4);
      try {
        if (!it.exports.tarnwick_parse_address(argument, result)) return null;
        return new Uint32Array(it.exports.memory.buffer, result, 1)[0];
      } finally {
        it.exports.free(result);
      }
    }),
  );
}

/**
 * The address option as a number, or a TarnwickError the tool's way.
 * @param {number | string | undefined | null} address
 */
async function targetAddress(address) {
  if (address === undefined || address === null) return 0;
  if (typeof address === "number") {
    if (Number.isInteger(address) && address >= 0 && address <= 0xffffffff) return address;
  } else {
    const parsed = await parseAddress(address);
    if (parsed !== null) return parsed;
  }
  throw new TarnwickError("badAddress", await texts.badAddress());
}

/**
 * `value` as a distance to move by: a whole number of at most 0xFFFFFFFF
 * either way, or text "[+|-]0xHEX" under the address argument's rule.
 * @param {number | string} value
 */
async function distance(value) {
  if (typeof value === "number") {
    if (Number.isInteger(value) && Math.abs(value) <= 0xffffffff) return value;
  } else if (typeof value === "string") {
    const parsed = await withInstance((it) =>
      it.withStrings([value], (argument) => {
        const result = it.exports.malloc(8);
        try {
          if (!it.exports.tarnwick_parse_offset(argument, result)) return null;
          return new Float64Array(it.exports.memory.buffer, result, 1)[0];
        } finally {
          it.exports.free(result);
        }
      }),
    );
    if (parsed !== null) return parsed;
  }
  throw new TypeError(`offset is a whole number or "[+|-]0xHEX", not ${JSON.stringify(value)}`);
}

/**
 * The move `options` ask for, checked: the target, or the distance, the
 * options of the command line and the line end.
 * @param {MoveOptions} options
 */
async function moveOf(options) {
  const lineEnd = options.lineEnd ?? "lf";
  if (!kOptions.lineEnd.values.includes(lineEnd)) {
    throw new TypeError(`lineEnd is "lf" or "crlf", not ${JSON.stringify(lineEnd)}`);
  }
  /** @type {readonly (MinType | undefined)[]} */
  const minTypes = [undefined, ...kOptions.minType.values];
  if (!minTypes.includes(options.minType)) {
    throw new TypeError(`minType is "S1", "S2" or "S3", not ${JSON.stringify(options.minType)}`);
  }
  if (options.offset !== undefined && options.address !== undefined) {
    throw new TypeError("address and offset: one or the other");
  }
  return {
    address: await targetAddress(options.address),
    offset: options.offset === undefined ? null : await distance(options.offset),
    moveStart: options.moveStart === true,
    // Address bytes: S1 2, S2 3, S3 4; 0 when not asked for.
    minWidth: options.minType === undefined ? 0 : kOptions.minType.values.indexOf(options.minType) + 2,
    lineEnd,
  };
}

/** The tool's texts, line ends included. */
export const texts = {
  help: () => withInstance((it) => it.string(it.exports.tarnwick_help_text())),
  helpNote: () => withInstance((it) => it.string(it.exports.tarnwick_help_note())),
  version: () => withInstance((it) => it.string(it.exports.tarnwick_version_text())),
  usage: () => withInstance((it) => it.string(it.exports.tarnwick_usage_error())),
  badAddress: () => withInstance((it) => it.string(it.exports.tarnwick_bad_address())),
  notEnoughMemory: () => withInstance((it) => it.string(it.exports.tarnwick_not_enough_memory())),
  cantOpenSource: (/** @type {string} */ name) => named("tarnwick_cant_open_source", name),
  cantOpenOutput: (/** @type {string} */ name) => named("tarnwick_cant_open_output", name),
  sameFile: (/** @type {string} */ name) => named("tarnwick_same_file", name),
};

/**
 * @param {"tarnwick_cant_open_source" | "tarnwick_cant_open_output" | "tarnwick_same_file"} fn
 * @param {string} name
 */
function named(fn, name) {
  return withInstance((it) => it.withStrings([name], (pointer) => it.string(it.exports[fn](pointer))));
}

/**
 * The tool's message for a failure of `code` (as TarnwickError has it) in a
 * run from `inputName` to `outputName`, line end included.
 * @param {TarnwickErrorCode} code
 * @param {string} inputName
 * @param {string} outputName
 */
export async function failureText(code, inputName, outputName) {
  const status = /** @type {readonly (string | null)[]} */ (kStatusCodes).indexOf(code);
  return withInstance((it) =>
    it.withStrings([inputName, outputName], (i, o) =>
      it.string(it.exports.tarnwick_failure_for(status, i, o)),
    ),
  );
}

/**
 * The command line's rule, for the `tarnwick` command: what `args` (without
 * the program's name) ask for, "help", "helpOption", "version",
 * "usageError" or "relocate", and for a run the address (null when it is
 * refused).
 * @param {string[]} args
 * @param {boolean} slashHelp
 */
export async function parseCommandLine(args, slashHelp = false) {
  return withInstance((it) =>
    it.withStrings(["tarnwick", ...args], (...pointers) => {
      const argv = it.exports.malloc(4 * pointers.length);
      try {
        new Uint32Array(it.exports.memory.buffer, argv, pointers.length).set(pointers);
        /** @type {{ action: TarnwickAction, address: number | null, input: number, output: number,
         *   moveStart: boolean, minType: MinType | null, offset: number | null,
         *   lineEnd: LineEnd | null, message: string | null }} */
        const parsed = JSON.parse(
          it.string(it.exports.tarnwick_parse_command_line(pointers.length, argv, slashHelp ? 1 : 0)),
        );
        /** @type {CommandLine} */
        const command = {
          action: parsed.action,
          address: null,
          input: null,
          output: null,
          options: {},
          message: parsed.message,
        };
        if (parsed.action !== "relocate") return command;
        command.address = parsed.address;
        command.input = args[parsed.input - 1];
        command.output = args[parsed.output - 1];
        if (parsed.moveStart) command.options.moveStart = true;
        if (parsed.minType !== null) command.options.minType = parsed.minType;
        if (parsed.offset !== null) command.options.offset = parsed.offset;
        if (parsed.lineEnd !== null) command.options.lineEnd = parsed.lineEnd;
        return command;
      } finally {
        it.exports.free(argv);
      }
    }),
  );
}

/**
 * Reads `input` a chunk at a time: a function that resolves to the next
 * chunk (a Uint8Array) or null at the end. A byte stream's reader fills a
 * buffer of 1 MiB, handed back and forth, rather than making small chunks.
 * @param {Input} input
 * @returns {(() => Promise<Uint8Array | null>) | null}
 */
function chunksOf(input) {
  const kChunk = 1 << 20;
  /** @type {ReadableStream<Uint8Array> | null} */
  let stream = null;
  if (typeof Blob !== "undefined" && input instanceof Blob) {
    stream = input.stream();
  } else if (typeof ReadableStream !== "undefined" && input instanceof ReadableStream) {
    stream = input;
  }
  if (stream !== null) {
    /** @type {ReadableStreamBYOBReader | null} */
    let byob = null;
    try {
      byob = stream.getReader({ mode: "byob" });
    } catch {
      // Not a byte stream: read as it chunks.
    }
    if (byob !== null) {
      const reader = byob;
      let buffer = new ArrayBuffer(kChunk);
      return async () => {
        const { done, value } = await reader.read(new Uint8Array(buffer));
        if (done || value === undefined) return null;
        buffer = value.buffer;
        return value;
      };
    }
    const reader = stream.getReader();
    return async () => {
      const { done, value } = await reader.read();
      return done ? null : value;
    };
  }
  if (input && typeof (/** @type {any} */ (input)[Symbol.asyncIterator]) === "function") {
    const iterator = /** @type {AsyncIterable<Uint8Array | string>} */ (input)[Symbol.asyncIterator]();
    return async () => {
      const { done, value } = await iterator.next();
      if (done) return null;
      return typeof value === "string" ? new TextEncoder().encode(value) : asBytes(value);
    };
  }
  return null;
}

/**
 * `input` as bytes, when it is bytes already (or text).
 * @param {unknown} input
 */
function asBytes(input) {
  // A plain view even of a subclass (Node's Buffer): copies from it take
  // the engine's fast path.
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  if (typeof input === "string") return new TextEncoder().encode(input);
  return null;
}

/**
 * The most output `size` bytes of input can give: every token the
 * shortest record there is (an S1 with no data, 10 characters) with one
 * separator after it, each widened to S3 (4 characters more) and ended
 * with CR LF (2 for the separator's 1).
 * @param {number} size
 */
function largestOutput(size) {
  return size + 6 * Math.floor((size + 1) / 11);
}

/**
 * Output kept in memory: in one buffer as large as the input can give when
 * its size is known (`size`), else in one that doubles as it fills. What
 * comes out is a view of what was written, never a copy.
 * @param {number | undefined} size
 */
function collectedOutput(size) {
  let held = new Uint8Array(0);
  if (size !== undefined) {
    try {
      held = new Uint8Array(largestOutput(size));
    } catch {
      // More than one buffer may hold: grown as it fills.
    }
  }
  if (held.length === 0) held = new Uint8Array(1 << 16);
  let used = 0;
  return {
    /** @param {Uint8Array} bytes */
    write(bytes) {
      if (used + bytes.length > held.length) {
        let larger = held.length * 2;
        while (larger < used + bytes.length) larger *= 2;
        const grown = new Uint8Array(larger);
        grown.set(held.subarray(0, used));
        held = grown;
      }
      held.set(bytes, used);
      used += bytes.length;
      return true;
    },
    bytes: () => held.subarray(0, used),
  };
}

/**
 * The relocation itself, for callers that bring their own input: `read(view)`
 * fills as much of the Uint8Array `view` as it can at once and returns the
 * bytes it put there (0 at the end, -1 on an error), or `next()` resolves to
 * the next chunk or null at the end. `size`, the input's size in bytes when
 * it is known, lets the output be collected in one buffer taken at once.
 *
 * An exception from any of the caller's functions (read, next, write, onGap,
 * onWarning, onProgress) never unwinds through the module: it is caught
 * where the module called out, the pass is told to stop (its next read
 * fails, its next write is refused), and once it has returned the run
 * rejects with that same exception.
 * @param {Source} source
 * @param {RelocateOptions} options
 * @returns {Promise<RelocateResult>}
 */
export async function relocateFrom(source, options = {}) {
  const read = "read" in source ? source.read : null;
  const next = "next" in source ? source.next : null;
  const { size } = source;
  const move = await moveOf(options);
  const { lineEnd } = move;
  const inputName = options.inputName ?? "input";
  const outputName = options.outputName ?? "output";
  const collected = options.write ? null : collectedOutput(size);
  const write = options.write ?? /** @type {ReturnType<typeof collectedOutput>} */ (collected).write;
  /** @type {Gap[] | null} */
  const gaps = options.onGap ? null : [];
  const onGap = options.onGap ?? ((/** @type {Gap} */ gap) => gaps?.push(gap));
  /** @type {Warning[] | null} */
  const warnings = options.onWarning ? null : [];
  const onWarning = options.onWarning ?? ((/** @type {Warning} */ warning) => warnings?.push(warning));
  const onProgress = options.onProgress ?? (() => {});
  return withInstance(async (it) => {
    /** @type {Uint8Array | null} */
    let pending = null; // the chunk being handed over
    let ended = false;
    let bytesRead = 0;
    // The first exception of the caller's, held while the pass stops.
    /** @type {{ error: unknown } | null} */
    let failure = null;
    /**
     * `fn` as the module may call it: `refusal` once anything has thrown.
     * @template {unknown[]} A
     * @template R
     * @param {(...args: A) => R} fn
     * @param {R} refusal
     * @returns {(...args: A) => R}
     */
    const guarded =
      (fn, refusal) =>
      (...args) => {
        if (failure !== null) return refusal;
        try {
          return fn(...args);
        } catch (error) {
          failure = { error };
          return refusal;
        }
      };
    it.io.read = guarded((/** @type {number} */ pointer, /** @type {number} */ capacity) => {
      if (read) {
        const n = read(it.heap().subarray(pointer, pointer + capacity));
        if (n > 0) bytesRead += n;
        return n;
      }
      if (pending === null) return ended ? 0 : kReadLater;
      const n = Math.min(capacity, pending.length);
      it.heap().set(pending.subarray(0, n), pointer);
      pending = n < pending.length ? pending.subarray(n) : null;
      return n;
    }, -1);
    it.io.write = guarded(
      (/** @type {number} */ pointer, /** @type {number} */ size) =>
        write(it.heap().subarray(pointer, pointer + size)) !== false,
      false,
    );
    it.io.gap = guarded(
      (
        /** @type {number} */ sAddr,
        /** @type {number} */ lastAddr,
        /** @type {number} */ lastLen,
        /** @type {number} */ text,
      ) => {
        onGap({
          address: sAddr >>> 0,
          previousAddress: lastAddr >>> 0,
          previousLength: lastLen,
          message: it.string(text).replace(/\r?\n$/, ""),
        });
      },
      undefined,
    );
    it.io.belowTarget = guarded(
      (/** @type {number} */ line, /** @type {number} */ sAddr, /** @type {number} */ text) => {
        onWarning({ line, address: sAddr >>> 0, message: it.string(text).replace(/\r?\n$/, "") });
      },
      undefined,
    );
    const started = it.exports.tarnwick_start(
      move.address,
      lineEnd === "crlf" ? 1 : 0,
      move.moveStart ? 1 : 0,
      move.minWidth,
      move.offset === null ? 0 : 1,
      move.offset ?? 0,
    );
    if (started !== 0) {
      throw new TarnwickError("notEnoughMemory", it.string(it.exports.tarnwick_not_enough_memory()));
    }
    let status;
    while ((status = it.exports.tarnwick_run()) === kWaiting) {
      try {
        const chunk = next === null ? null : await next();
        if (chunk === null) {
          ended = true;
        } else {
          pending = chunk;
          bytesRead += chunk.length;
          onProgress(bytesRead);
        }
      } catch (error) {
        // The pass's next read fails; the run then rejects with this.
        failure ??= { error };
      }
    }
    if (failure !== null) throw failure.error;
    const r = it.exports;
    if (status !== kOk) {
      const text = it.withStrings([inputName, outputName], (i, o) =>
        it.string(it.exports.tarnwick_failure(i, o)),
      );
      // The pass names a line for a broken record alone, 0 otherwise.
      const code = /** @type {TarnwickErrorCode} */ (kStatusCodes[status]);
      throw new TarnwickError(code, text, r.tarnwick_result_line());
    }
    if (read) onProgress(bytesRead);
    return {
      output: collected ? collected.bytes() : null,
      gaps,
      warnings,
      lineEnd,
      summary: {
        records: r.tarnwick_result_records(),
        lowest: r.tarnwick_result_lowest() >>> 0,
        end: r.tarnwick_result_end(),
        widest: /** @type {0 | 1 | 2 | 3} */ (r.tarnwick_result_widest()),
        offset: r.tarnwick_result_offset() >>> 0,
      },
    };
  });
}

/**
 * Relocates `input` (a Uint8Array, ArrayBuffer, string, Blob or File,
 * ReadableStream of bytes, or async iterable of chunks such as a Node
 * stream) so that its first data record lands on `options.address`.
 * Resolves to { output, gaps, warnings, lineEnd, summary }; rejects with a
 * TarnwickError, or with what one of the caller's functions threw.
 * @param {Input} input
 * @param {RelocateOptions} options
 * @returns {Promise<RelocateResult>}
 */
export async function relocate(input, options = {}) {
  const bytes = asBytes(input);
  if (bytes !== null) {
    let at = 0;
    return relocateFrom(
      {
        read: (/** @type {Uint8Array} */ view) => {
          const n = Math.min(view.length, bytes.length - at);
          view.set(bytes.subarray(at, at + n));
          at += n;
          return n;
        },
        size: bytes.length,
      },
      options,
    );
  }
  const next = chunksOf(input);
  if (next === null) {
    throw new TypeError("input is bytes, text, a Blob, a ReadableStream or an async iterable");
  }
  const size = typeof Blob !== "undefined" && input instanceof Blob ? input.size : undefined;
  return relocateFrom({ next, size }, options);
}
