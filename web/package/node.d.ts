// Types for tarnwick's Node entry: everything of "tarnwick", and files.
import type { MoveOptions, RelocateOptions, RelocateResult } from "./tarnwick.js";

export * from "./tarnwick.js";

export interface RelocateFileOptions extends MoveOptions {
  onGap?: RelocateOptions["onGap"];
  onWarning?: RelocateOptions["onWarning"];
  onProgress?: RelocateOptions["onProgress"];
  /** Names of the files in messages: the paths (or descriptors) when left out. */
  inputName?: string;
  outputName?: string;
  /** Stops the run: it then rejects with the signal's reason, the output as it was. */
  signal?: AbortSignal;
}

/**
 * Relocates the file `inputPath` into `outputPath` as the tool does: on success `outputPath` holds the
 * complete result, written beside it and renamed over it; on any failure it is as it was. Rejects with a TarnwickError.
 * Node has no openat() or renameat(): the file to replace is checked by inode just before the rename, not by the rename itself.
 * Node has no O_TMPFILE: the new file has a hidden name while it is written, which SIGKILL leaves behind.
 * Node sees an append-only folder only once it has made a file there: it writes in place as the tool does, and that empty hidden file stays.
 * A name for the process's own standard output is replaced like any file: Node cannot learn the shell's offset and mode, through which the tool writes.
 * Either may be an open descriptor instead (0 and 1 for standard input and output), which stays open: an output descriptor is written where it stands, and a regular file there is cut back to its length on failure.
 */
export declare function relocateFile(
  inputPath: string | number,
  outputPath: string | number,
  options?: RelocateFileOptions,
): Promise<Omit<RelocateResult, "output">>;
