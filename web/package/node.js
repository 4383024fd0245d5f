// tarnwick for Node: relocating from a file to a file, with the tool's
// promise that the output is the complete result or the earlier file as it
// was, under the command-line tool's rules as far as Node can make its
// calls:
//   - An existing name is opened by the kernel with O_CREAT, so that its
//     protections for files and FIFOs planted in sticky folders
//     (fs.protected_regular, protected_fifos) decide, as for the tool; a
//     FIFO waits for its reader without holding up the process.
//   - A regular file with one name, not planted by another user in a
//     sticky folder and not a mount point, is replaced: a new file beside
//     it, made exclusively and never readable by more than its owner until
//     it takes the earlier file's mode, owner and group; synced, renamed
//     over the name once the name still holds the earlier file, and the
//     folder synced.
//   - A device, FIFO, socket, a file with other hard links or a mount
//     point is written in place: a regular file is emptied, synced before
//     success, and cut back with its time restored on failure; one whose
//     time the run may not set is refused.
//   - A new name is taken only if it is still free (link()); one taken
//     meanwhile is replaced only as an earlier file would be, and never
//     through a link.
//   - The user's own dangling link: the kernel's open() makes the file it
//     names, which the result replaces and a failure takes away again.
//   - A folder whose files cannot be renamed (append-only) gets what the
//     tool gives it: an earlier file written in place, a new name made
//     exclusively under itself.
// Node has no openat(), renameat() or O_TMPFILE: the folder of a file being
// replaced is found by its path and checked by inode before the rename, so
// a name moved in the moment between the check and the rename is not
// noticed; a new file has a hidden name while it is written, which
// SIGKILL leaves behind; and an append-only folder shows only when the
// new file, still empty, cannot be renamed, so that file stays there.
import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";

import { isSameFile, isSameOpenFile } from "./same-file.js";
import { TarnwickError, failureText, relocateFrom, texts } from "./tarnwick.js";

export * from "./tarnwick.js";

/** @import { RelocateFileOptions } from "./node.js" */

/**
 * An output open for a run: finish() puts the complete result in place
 * or throws, drop() takes back what the run did and never throws.
 * @typedef {{ fd: number, finish: () => void, drop: () => void }} Output
 * @typedef {Output | typeof kRaced | typeof kNoRenames} Opened
 * @typedef {keyof typeof kRules} Found
 * @typedef {{ found: Found, fd?: number, opened?: fs.Stats, target?: string | null }} Walked
 * @typedef {{ file: fs.Stats | null }} Made
 */

const kBlock = 1 << 20;
const kWalks = 16;
const O = fs.constants;
const kNoCtty = O.O_NOCTTY ?? 0;
const kNoFollow = O.O_NOFOLLOW ?? 0;
const kNonBlock = O.O_NONBLOCK ?? 0;

/**
 * open(2) off the main thread: a FIFO may wait there for its other end.
 * @param {string} name
 * @param {number} flags
 * @returns {Promise<number>}
 */
function openAsync(name, flags, mode = 0o666) {
  return new Promise((resolve, reject) => {
    fs.open(name, flags, mode, (error, fd) => (error ? reject(error) : resolve(fd)));
  });
}

/**
 * Calls `fn`, and forgets what it throws: for clean-up that must go on.
 * @param {() => unknown} fn
 */
function quietly(fn) {
  try {
    fn();
  } catch {
    // Nothing more can be done here.
  }
}

/**
 * @param {fs.Stats | null} a
 * @param {fs.Stats | null} b
 */
function sameInode(a, b) {
  return a !== null && b !== null && a.dev === b.dev && a.ino === b.ino;
}

/**
 * The status of `name`, links followed (or not), or null where there is none.
 * @param {string} name
 */
function statOrNull(name, follow = true) {
  try {
    return follow ? fs.statSync(name) : fs.lstatSync(name);
  } catch (error) {
    if (codeOf(error) === "ENOENT") return null;
    throw error;
  }
}

/**
 * The system's code for an error (ENOENT), or undefined.
 * @param {unknown} error
 */
function codeOf(error) {
  return /** @type {NodeJS.ErrnoException} */ (error)?.code;
}

/**
 * Where `name` finally leads, links followed, or null.
 * @param {string} name
 */
function realPathOrNull(name) {
  try {
    return fs.realpathSync(name);
  } catch {
    return null;
  }
}

/**
 * Takes away the file the run made through a link, while `target` still names it.
 * @param {string | null} target
 * @param {fs.Stats | null} made
 */
function removeMade(target, made) {
  if (made !== null && target !== null && sameInode(statOrNull(target, false), made)) {
    quietly(() => fs.unlinkSync(target));
  }
}

/**
 * Another user's file in a sticky folder that others may write, such as
 * /tmp, that is not the folder owner's either: planted there for the run
 * to write. Refused always, rather than hand the result to its planter.
 * @param {fs.Stats} folder
 * @param {fs.Stats} file
 */
function isPlanted(folder, file) {
  const euid = process.geteuid ? process.geteuid() : -1;
  return (
    (folder.mode & 0o1000) !== 0 &&
    (folder.mode & 0o022) !== 0 &&
    file.uid !== folder.uid &&
    file.uid !== euid
  );
}

/**
 * Whether the file `file` at `target` (links resolved), in the folder
 * `folder`, is a mount point (a file bind-mounted as the output), which no
 * rename can replace. Without /proc only one on another device is seen.
 * @param {string} target
 * @param {fs.Stats} file
 * @param {fs.Stats} folder
 */
function isMountPoint(target, file, folder) {
  if (folder.dev !== file.dev) return true;
  let table;
  try {
    table = fs.readFileSync("/proc/self/mountinfo", "utf8");
  } catch {
    return false;
  }
  // The mount point is the fifth field, with space, tab, newline and
  // backslash written as octal escapes.
  const unescape = (/** @type {string} */ text) =>
    text.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
  return table.split("\n").some((line) => unescape(line.split(" ")[4] ?? "") === target);
}

/**
 * Syncs the folder `dir`, so that a rename in it survives a power cut.
 * @param {string} dir
 */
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
 * A descriptor that is closed once, whatever happens after.
 * @param {number} fd
 */
function once(fd) {
  let open = true;
  return {
    fd,
    close() {
      if (!open) return;
      open = false;
      fs.closeSync(fd);
    },
  };
}

/**
 * A hidden name beside `target`, as the tool names its new files.
 * @param {string} target
 */
function hiddenName(target) {
  return path.join(
    path.dirname(target),
    `.${path.basename(target)}.tarnwick-${randomBytes(3).toString("hex")}`,
  );
}

/** What a way returns when the folder lets no file be renamed (append-only). */
const kNoRenames = Symbol("no renames");

/**
 * A new file beside `target`, made exclusively, and whether the folder lets
 * files be renamed: the new file, still empty, is moved to a second hidden
 * name. An append-only folder (chattr +a), which Node cannot otherwise see,
 * refuses (EPERM); the empty file then stays, as such a folder lets no
 * file go, and `temporary` is null.
 * @param {string} target
 * @param {number} mode
 * @returns {{ temporary: string, file: ReturnType<typeof once> } | { temporary: null, file: null }}
 */
function makeBeside(target, mode) {
  for (let attempt = 0; ; ++attempt) {
    const made = hiddenName(target);
    let file;
    try {
      file = once(fs.openSync(made, O.O_WRONLY | O.O_CREAT | O.O_EXCL | kNoFollow, mode));
    } catch (error) {
      if (codeOf(error) !== "EEXIST" || attempt >= 100) throw error;
      continue;
    }
    const temporary = hiddenName(target);
    try {
      fs.renameSync(made, temporary);
      return { temporary, file };
    } catch (error) {
      quietly(() => file.close());
      if (codeOf(error) !== "EPERM") {
        quietly(() => fs.unlinkSync(made));
        throw error;
      }
      return { temporary: null, file: null };
    }
  }
}

/**
 * An output written where it is. One the run made (`created`) goes again
 * on failure where its folder lets it, or is emptied and dated 1970.
 * @param {number} fd
 * @param {fs.Stats} stat
 * @param {string | null} created
 * @returns {Output}
 */
function inPlace(fd, stat, created = null) {
  const file = once(fd);
  const mtime = created === null ? stat.mtime : 0;
  if (stat.isFile()) {
    // Only where a failure can be made to show: its time set back.
    fs.futimesSync(fd, stat.atime, mtime);
    // Emptied, as opening it for writing always has.
    fs.ftruncateSync(fd, 0);
  }
  return {
    fd,
    finish() {
      if (stat.isFile()) fs.fsyncSync(fd);
      file.close();
    },
    drop() {
      if (created !== null && sameInode(statOrNull(created, false), stat)) {
        try {
          fs.unlinkSync(created);
          quietly(() => file.close());
          return;
        } catch {
          // An append-only folder: emptied and dated back instead.
        }
      }
      if (stat.isFile()) {
        quietly(() => fs.ftruncateSync(fd, 0));
        quietly(() => fs.futimesSync(fd, stat.atime, mtime));
      }
      quietly(() => file.close());
    },
  };
}

/**
 * The earlier file `earlier` (open, with status `opened`) at `target`,
 * replaced by a new file beside it. `made`: the file the run made through
 * the user's link, which goes again on failure.
 * @param {number} earlier
 * @param {fs.Stats} opened
 * @param {string} target
 * @param {fs.Stats | null} made
 * @returns {Opened}
 */
function replacing(earlier, opened, target, made) {
  const { temporary, file } = makeBeside(target, 0o600);
  if (temporary === null) return kNoRenames;
  quietly(() => fs.fchownSync(file.fd, opened.uid, opened.gid));
  quietly(() => fs.fchmodSync(file.fd, opened.mode & 0o7777));
  const kept = once(earlier);
  return {
    fd: file.fd,
    finish() {
      fs.fsyncSync(file.fd);
      file.close();
      if (!sameInode(statOrNull(target, false), opened)) throw new Error("the name changed");
      fs.renameSync(temporary, target);
      quietly(() => kept.close());
      syncFolder(path.dirname(target));
    },
    drop() {
      quietly(() => file.close());
      quietly(() => fs.unlinkSync(temporary));
      quietly(() => kept.close());
      removeMade(target, made);
    },
  };
}

/**
 * A name that is taken since the run found it free is replaced only as an
 * earlier file would be: a regular file with one name, not planted, that
 * the kernel's open() lets the run write; never a link, never a FIFO.
 * @param {string} target
 */
function mayReplaceTaken(target) {
  // A file with no name left when it is looked at was replaced meanwhile
  // (another run's rename): the name is looked at again.
  for (let looks = 0; looks < kWalks; ++looks) {
    let fd = -1;
    try {
      fd = fs.openSync(target, O.O_WRONLY | O.O_CREAT | kNoFollow | kNonBlock | kNoCtty, 0o666);
      const s = fs.fstatSync(fd);
      if (s.nlink === 0) continue;
      return s.isFile() && s.nlink === 1 && !isPlanted(fs.statSync(path.dirname(target)), s);
    } catch {
      return false;
    } finally {
      if (fd >= 0) fs.closeSync(fd);
    }
  }
  return false;
}

/**
 * A file made under the free name `target` itself, exclusively, and
 * written in place; kRaced when a file appeared there meanwhile.
 * @param {string} target
 * @returns {Opened}
 */
function createInPlace(target) {
  let fd;
  try {
    fd = fs.openSync(target, O.O_WRONLY | O.O_CREAT | O.O_EXCL | kNoFollow | kNoCtty, 0o666);
  } catch (error) {
    if (codeOf(error) === "EEXIST") return kRaced;
    throw error;
  }
  try {
    return inPlace(fd, fs.fstatSync(fd), target);
  } catch (error) {
    quietly(() => removeMade(target, fs.fstatSync(/** @type {number} */ (fd))));
    quietly(() => fs.closeSync(fd));
    throw error;
  }
}

/**
 * A new name: the result takes it at the end, if it is still free.
 * @param {string} target
 * @returns {Opened}
 */
function newName(target) {
  const { temporary, file } = makeBeside(target, 0o666);
  if (temporary === null) return kNoRenames;
  return {
    fd: file.fd,
    finish() {
      fs.fsyncSync(file.fd);
      file.close();
      try {
        fs.linkSync(temporary, target);
        fs.unlinkSync(temporary);
      } catch (error) {
        if (codeOf(error) !== "EEXIST" || !mayReplaceTaken(target)) throw error;
        fs.renameSync(temporary, target);
      }
      syncFolder(path.dirname(target));
    },
    drop() {
      quietly(() => file.close());
      quietly(() => fs.unlinkSync(temporary));
    },
  };
}

// What each output name gets: the tool's own table (kRules in
// cli/output_guard.cc), as far as Node can make the calls;
// tests/web/guard_test.js holds the two to the same outcomes. Node does not
// tell the run's own standard output from other files, has no read-only
// mark, and learns that a folder lets no file be renamed (append-only) only
// from its new file, so the ...NoRenames rows are taken from there.
const kRules = {
  freeName: "newFile",
  freeNameNoRenames: "createInPlace",
  file: "replace",
  fileNoRenames: "inPlace",
  linkedFile: "inPlace",
  mountPoint: "inPlace",
  device: "inPlace",
  folder: "refuse",
  plantedFile: "refuse",
  danglingLink: "throughLink",
};

/** What a way returns when the name changed under the walk: walk again. */
const kRaced = Symbol("raced");

/**
 * Walks the output name: { found } with, for an existing name, its open
 * descriptor `fd` and status `opened`, and `target`, the path a rename
 * replaces; or kRaced.
 * @param {string} outputPath
 * @returns {Promise<Walked | typeof kRaced>}
 */
async function walk(outputPath) {
  const named = statOrNull(outputPath);
  if (named === null) {
    const link = statOrNull(outputPath, false);
    if (link === null) return { found: "freeName", target: path.resolve(outputPath) };
    return link.isSymbolicLink() ? { found: "danglingLink" } : kRaced;
  }
  if (named.isDirectory()) return { found: "folder" };
  // O_CREAT: the kernel's protections for planted files and FIFOs.
  const fd = await openAsync(outputPath, O.O_WRONLY | O.O_CREAT | kNoCtty);
  const opened = fs.fstatSync(fd);
  if (!sameInode(opened, named)) {
    fs.closeSync(fd);
    return kRaced;
  }
  const walked = (/** @type {Found} */ found, /** @type {string | null} */ target = null) => ({
    found,
    fd,
    opened,
    target,
  });
  if (!opened.isFile()) return walked("device");
  const target = realPathOrNull(outputPath);
  const located = target !== null && sameInode(statOrNull(target, false), opened);
  if (!located) return walked("linkedFile");
  const folder = fs.statSync(path.dirname(target));
  if (isPlanted(folder, opened)) return walked("plantedFile");
  if (opened.nlink !== 1) return walked("linkedFile");
  if (isMountPoint(target, opened, folder)) return walked("mountPoint");
  return walked("file", target);
}

/**
 * Opens the output as `way` says, for what the walk `walked` found: the
 * output, kRaced or kNoRenames. `made` holds the file the run made through
 * the user's dangling link, which goes again on failure.
 * @param {string} way
 * @param {Walked} walked
 * @param {string} outputPath
 * @param {Made} made
 * @returns {Promise<Opened>}
 */
async function openAs(way, walked, outputPath, made) {
  // Each way is taken only for what gives it what it needs.
  const target = /** @type {string} */ (walked.target);
  const fd = /** @type {number} */ (walked.fd);
  const opened = /** @type {fs.Stats} */ (walked.opened);
  switch (way) {
    case "newFile":
      return newName(target);
    case "replace":
      return replacing(fd, opened, target, sameInode(opened, made.file) ? made.file : null);
    case "inPlace":
      return inPlace(fd, opened);
    case "createInPlace":
      return createInPlace(target);
    case "throughLink": {
      // The kernel makes the file the link names, dated 1970 until the
      // result replaces it; the name is then walked again.
      const fd = await openAsync(outputPath, O.O_WRONLY | O.O_CREAT | kNoCtty | kNonBlock);
      try {
        const s = fs.fstatSync(fd);
        if (s.isFile() && s.size === 0 && s.uid === (process.geteuid?.() ?? s.uid)) {
          quietly(() => fs.futimesSync(fd, s.atime, 0));
          made.file = fs.fstatSync(fd);
        }
      } finally {
        fs.closeSync(fd);
      }
      return kRaced;
    }
    default:
      throw new Error(`refused: ${walked.found}`);
  }
}

/**
 * Opens the output for a run: { fd, finish(), drop() }; finish() throws
 * when the result could not be put in place, drop() never throws. Rejects
 * with a TarnwickError ("cantOpenOutput", naming `outputName`) when it
 * cannot be used.
 * @param {string} outputPath
 * @param {string} outputName
 * @returns {Promise<Output>}
 */
async function openOutput(outputPath, outputName) {
  const refused = async () => new TarnwickError("cantOpenOutput", await texts.cantOpenOutput(outputName));
  if (outputPath === "" || /[/\\]$/.test(outputPath)) throw await refused();
  /** @type {Made} */
  const made = { file: null };
  try {
    for (let walks = 0; walks < kWalks; ++walks) {
      const walked = await walk(outputPath);
      if (walked === kRaced) continue;
      /** @type {Opened} */
      let output = kRaced;
      try {
        output = await openAs(kRules[walked.found], walked, outputPath, made);
        if (output === kNoRenames) {
          output = kRaced;
          const noRenames = /** @type {Found} */ (`${walked.found}NoRenames`);
          output = await openAs(kRules[noRenames] ?? "refuse", walked, outputPath, made);
        }
      } finally {
        // The descriptor is the output's once it is open, else closed here.
        if (output === kRaced && walked.fd !== undefined) fs.closeSync(walked.fd);
      }
      if (output !== kRaced && output !== kNoRenames) return output;
    }
  } catch {
    // Refused below, with nothing the run made left behind.
  }
  if (made.file !== null) removeMade(realPathOrNull(outputPath), made.file);
  throw await refused();
}

/**
 * The open descriptor `fd` as the output, written where it stands, as the
 * tool writes its standard output: a regular file is synced before
 * success, and cut back to its length on failure.
 * @param {number} fd
 * @param {string} outputName
 * @returns {Promise<Output>}
 */
async function openDescriptor(fd, outputName) {
  let stat;
  try {
    stat = fs.fstatSync(fd);
  } catch {
    throw new TarnwickError("cantOpenOutput", await texts.cantOpenOutput(outputName));
  }
  return {
    fd,
    finish() {
      if (stat.isFile()) fs.fsyncSync(fd);
    },
    drop() {
      if (stat.isFile()) quietly(() => fs.ftruncateSync(fd, stat.size));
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
 * warnings, lineEnd, summary }; rejects with a TarnwickError.
 * `options.signal`, an AbortSignal, stops the run: what it wrote is taken
 * back at once, as the signal aborts, and it then rejects with the
 * signal's reason. Either may be an open descriptor instead (0 and 1 for
 * standard input and output, as the command takes "-"), which stays open:
 * an output descriptor is written where it stands, and a regular file
 * there is cut back to where it was on failure; `options.inputName` and
 * `options.outputName` then name them in messages.
 * @param {string | number} inputPath
 * @param {string | number} outputPath
 * @param {RelocateFileOptions} options
 */
export async function relocateFile(inputPath, outputPath, options = {}) {
  const { signal } = options;
  const inputName = options.inputName ?? String(inputPath);
  const outputName = options.outputName ?? String(outputPath);
  const ownInput = typeof inputPath === "string";
  let input = -1;
  try {
    // Off the main thread: a FIFO may wait here for its writer.
    input = typeof inputPath === "string" ? await openAsync(inputPath, O.O_RDONLY) : inputPath;
    if (fs.fstatSync(input).isDirectory()) throw new Error("a folder");
  } catch {
    if (input >= 0 && ownInput) fs.closeSync(input);
    throw new TarnwickError("cantOpenSource", await texts.cantOpenSource(inputName));
  }
  /** @type {Output | null} */
  let output = null;
  const takeBack = () => {
    if (output !== null) output.drop();
    output = null;
  };
  signal?.addEventListener("abort", takeBack, { once: true });
  try {
    if (typeof outputPath === "string" ? isSameFile(input, outputPath) : isSameOpenFile(input, outputPath)) {
      throw new TarnwickError("sameFile", await texts.sameFile(outputName));
    }
    signal?.throwIfAborted();
    const opened =
      typeof outputPath === "string"
        ? await openOutput(outputPath, outputName)
        : await openDescriptor(outputPath, outputName);
    if (signal?.aborted) {
      opened.drop();
      signal.throwIfAborted();
    }
    output = opened;
    // Read a block at a time between turns of the event loop, so that a
    // signal or an abort is seen during a long run.
    const block = new Uint8Array(kBlock);
    const result = await relocateFrom(
      {
        next: async () => {
          signal?.throwIfAborted();
          /** @type {number} */
          const n = await new Promise((resolve, reject) => {
            fs.read(input, block, 0, kBlock, null, (error, n) =>
              error ? reject(new ReadFailed()) : resolve(n),
            );
          });
          return n === 0 ? null : block.subarray(0, n);
        },
      },
      {
        ...options,
        inputName,
        outputName,
        write: (/** @type {Uint8Array} */ bytes) => {
          if (output === null) return false;
          try {
            let at = 0;
            while (at < bytes.length) at += fs.writeSync(output.fd, bytes, at);
            return true;
          } catch {
            return false;
          }
        },
      },
    );
    signal?.throwIfAborted();
    try {
      output.finish();
    } catch {
      // Not synced, closed or put in place: taken back as after any failure.
      takeBack();
      throw new TarnwickError("writeFailed", await failureText("writeFailed", inputName, outputName));
    }
    output = null;
    const { gaps, warnings, lineEnd, summary } = result;
    return { gaps, warnings, lineEnd, summary };
  } catch (error) {
    takeBack();
    // A stopped run ends as the signal's reason says, its output taken back.
    if (signal?.aborted) throw signal.reason;
    if (error instanceof ReadFailed) {
      throw new TarnwickError("readFailed", await failureText("readFailed", inputName, outputName));
    }
    throw error;
  } finally {
    signal?.removeEventListener("abort", takeBack);
    if (ownInput) fs.closeSync(input);
  }
}
