// tarnwick for Node: relocating from a file to a file, with the tool's
// promise that the output is the complete result or the earlier file as it
// was. A regular file is replaced, never overwritten: the run writes a new
// file beside it, syncs it and renames it over the name once complete.
// What cannot be replaced (a device, a pipe, a file with other hard links)
// is written in place.
import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";

import { isSameFile } from "./same-file.js";
import { TarnwickError, failureText, relocateFrom, texts } from "./tarnwick.js";

export * from "./tarnwick.js";

const kBlock = 1 << 20;

/** The folder and name the file open as `fd` really has, for its neighbour. */
function realPathOf(fd, name) {
  try {
    // Where the kernel resolved the name: no second walk through links.
    return fs.readlinkSync(`/proc/self/fd/${fd}`);
  } catch {
    return fs.realpathSync(name);
  }
}

/** Syncs the folder `dir`, so that a rename in it survives a power cut. */
function syncFolder(dir) {
  let fd = -1;
  try {
    fd = fs.openSync(dir, "r");
    fs.fsyncSync(fd);
  } catch {
    // Not every system opens or syncs a folder (Windows); the file is synced.
  } finally {
    if (fd >= 0) fs.closeSync(fd);
  }
}

/**
 * Opens the output for a run: { fd, finish(), drop() }, or a TarnwickError
 * ("cantOpenOutput") when it cannot be used.
 */
async function openOutput(outputPath) {
  const fail = async () => new TarnwickError("cantOpenOutput", await texts.cantOpenOutput(outputPath));
  let existing = -1;
  try {
    // The kernel walks the name, with every protection its open() has.
    existing = fs.openSync(outputPath, fs.constants.O_WRONLY | (fs.constants.O_NOCTTY ?? 0));
  } catch (error) {
    if (error.code !== "ENOENT") throw await fail();
  }
  let target = path.resolve(outputPath);
  let mode = null;  // the earlier file's, which the result keeps
  if (existing >= 0) {
    const stat = fs.fstatSync(existing);
    if (!stat.isFile() || stat.nlink !== 1) {
      // Written in place; a regular file is emptied on a failure.
      if (stat.isFile()) fs.ftruncateSync(existing, 0);
      return {
        fd: existing,
        finish: () => fs.closeSync(existing),
        drop: () => {
          if (stat.isFile()) {
            fs.ftruncateSync(existing, 0);
            fs.futimesSync(existing, stat.atime, stat.mtime);
          }
          fs.closeSync(existing);
        },
      };
    }
    target = realPathOf(existing, outputPath);
    mode = stat.mode & 0o7777;
    fs.closeSync(existing);
  }
  const dir = path.dirname(target);
  let temporary;
  let fd = -1;
  for (let attempt = 0; fd < 0; ++attempt) {
    temporary = path.join(dir, `.${path.basename(target)}.${randomBytes(6).toString("hex")}.tmp`);
    try {
      fd = fs.openSync(temporary, "wx", 0o666);
    } catch (error) {
      if (error.code !== "EEXIST" || attempt > 16) throw await fail();
    }
  }
  if (mode !== null) {
    try {
      fs.fchmodSync(fd, mode);
    } catch {}
  }
  return {
    fd,
    finish: () => {
      fs.fsyncSync(fd);
      fs.closeSync(fd);
      fs.renameSync(temporary, target);
      syncFolder(dir);
    },
    drop: () => {
      fs.closeSync(fd);
      fs.rmSync(temporary, { force: true });
    },
  };
}


/** The input file could not be read: the run fails as the tool's does. */
class ReadFailed extends Error {}

/**
 * Relocates the file `inputPath` into `outputPath` as the tool does, so
 * that the first data record lands on `options.address` (a number, or
 * text the tool's way; 0 when left out). On success `outputPath` holds the
 * complete result; on any failure it is as it was. Resolves to { gaps,
 * lineEnd, summary }; rejects with a TarnwickError. `options.signal`, an
 * AbortSignal, stops the run: it then rejects with the signal's reason.
 */
export async function relocateFile(inputPath, outputPath, options = {}) {
  let input;
  try {
    input = fs.openSync(inputPath, "r");
    if (fs.fstatSync(input).isDirectory()) {
      fs.closeSync(input);
      throw new Error("a folder");
    }
  } catch {
    throw new TarnwickError("cantOpenSource", await texts.cantOpenSource(inputPath));
  }
  let output = null;
  try {
    if (isSameFile(input, outputPath)) {
      throw new TarnwickError("sameFile", await texts.sameFile(outputPath));
    }
    output = await openOutput(outputPath);
    // Read a block at a time between turns of the event loop, so that a
    // signal or an abort is seen during a long run.
    const block = new Uint8Array(kBlock);
    const result = await relocateFrom({
      next: async () => {
        options.signal?.throwIfAborted();
        const n = await new Promise((resolve, reject) => {
          fs.read(input, block, 0, kBlock, null,
                  (error, n) => (error ? reject(new ReadFailed()) : resolve(n)));
        });
        return n === 0 ? null : block.subarray(0, n);
      },
    }, {
      ...options,
      inputName: inputPath,
      outputName: outputPath,
      write: (bytes) => {
        try {
          let at = 0;
          while (at < bytes.length) at += fs.writeSync(output.fd, bytes, at);
          return true;
        } catch {
          return false;
        }
      },
    });
    try {
      output.finish();
    } catch {
      // Not synced, closed or renamed: taken back as after any failure.
      output.drop();
      output = null;
      throw new TarnwickError("writeFailed", await failureText("writeFailed", inputPath, outputPath));
    }
    output = null;
    delete result.output;
    return result;
  } catch (error) {
    // A stopped run ends as the signal's reason says, its output taken back.
    if (options.signal?.aborted) throw options.signal.reason;
    if (error instanceof ReadFailed) {
      throw new TarnwickError("readFailed", await failureText("readFailed", inputPath, outputPath));
    }
    throw error;
  } finally {
    if (output !== null) output.drop();
    fs.closeSync(input);
  }
}
