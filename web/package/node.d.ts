// Types for tarnwick's Node entry: everything of "tarnwick", and files.
import type { RelocateOptions, RelocateResult } from "./tarnwick.js";

export * from "./tarnwick.js";

export interface RelocateFileOptions {
  /** Where the first data record lands: a number, or text the tool's way ("0x08000000"). 0 when left out. */
  address?: number | string;
  /** The line end written after every record: "lf" (the default) or "crlf". */
  lineEnd?: "lf" | "crlf";
  onGap?: RelocateOptions["onGap"];
  onWarning?: RelocateOptions["onWarning"];
  onProgress?: RelocateOptions["onProgress"];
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
 */
export declare function relocateFile(
  inputPath: string,
  outputPath: string,
  options?: RelocateFileOptions,
): Promise<Omit<RelocateResult, "output">>;
