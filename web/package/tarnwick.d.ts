// Types for tarnwick: relocating Motorola S-record files.

/** The stable codes of a failure. */
export type TarnwickErrorCode =
  | "badAddress"
  | "readFailed"
  | "writeFailed"
  | "malformedRecord"
  | "wrongChecksum"
  | "addressTooWide"
  | "runsPastTop"
  | "runsBelowZero"
  | "countMismatch"
  | "noRecords"
  | "notEnoughMemory"
  | "cantOpenSource"
  | "cantOpenOutput"
  | "sameFile";

/** A failure, worded as the command-line tool words it. */
export declare class TarnwickError extends Error {
  readonly name: "TarnwickError";
  readonly code: TarnwickErrorCode;
  /** For a broken record (malformedRecord, wrongChecksum, addressTooWide, runsPastTop, runsBelowZero, countMismatch): its line, from 1; else 0. */
  readonly line: number;
  /** The message as the tool prints it, line end included. */
  readonly text: string;
}

/** A data record that does not start where the previous one ended: a hole, an overlap or a step back. */
export interface Gap {
  /** Where this record starts, moved. */
  address: number;
  /** Where the previous data record starts, moved. */
  previousAddress: number;
  /** The data bytes of the previous data record. */
  previousLength: number;
  /** The tool's warning for it, without its line end. */
  message: string;
}

/** The first data record that lands below the target address: data where the caller did not ask for them. */
export interface Warning {
  /** The record's line, from 1. */
  line: number;
  /** Where it lands. */
  address: number;
  /** The tool's warning for it, without its line end. */
  message: string;
}

/** What the data records written cover. */
export interface Summary {
  /** Data records written. */
  records: number;
  /** The lowest address of their data (0 without data). */
  lowest: number;
  /** One past the highest byte of their data (up to 2 ** 32; 0 without data). */
  end: number;
  /** The widest data record type written: 1, 2 or 3 (0 without data). */
  widest: 0 | 1 | 2 | 3;
  /** What every data address moved by, modulo 2 ** 32. */
  offset: number;
}

export interface RelocateOptions {
  /** Where the first data record lands: a number, or text the tool's way ("0x08000000"). 0 when left out. */
  address?: number | string;
  /** The line end written after every record: "lf" (the default) or "crlf". */
  lineEnd?: "lf" | "crlf";
  /** Takes each block of output as it is made (a view valid only during the call); return false when it could not be written. Without it the output is collected. */
  write?: (bytes: Uint8Array) => boolean | void;
  /** Takes each gap as it is found. Without it the gaps are collected. */
  onGap?: (gap: Gap) => void;
  /** Takes the warning for data that land below the target, before that record's gap. Without it the warnings are collected. */
  onWarning?: (warning: Warning) => void;
  /** Told the bytes read so far. */
  onProgress?: (bytesRead: number) => void;
  /** Names of the files in messages; "input" and "output" when left out. */
  inputName?: string;
  outputName?: string;
}

/** `Output` is Uint8Array when no options.write was given, null when one was. */
export interface RelocateResult<Output extends Uint8Array | null = Uint8Array | null> {
  /** The relocated file; null when options.write took it. */
  output: Output;
  /** The gaps; null when options.onGap took them. */
  gaps: Gap[] | null;
  /** The warnings (none, or one); null when options.onWarning took them. */
  warnings: Warning[] | null;
  lineEnd: "lf" | "crlf";
  summary: Summary;
}

/** What can be relocated: bytes, text, a Blob or File, a byte stream, or chunks as they come (a Node stream). */
export type Input =
  | Uint8Array
  | ArrayBuffer
  | ArrayBufferView
  | string
  | Blob
  | ReadableStream<Uint8Array>
  | AsyncIterable<Uint8Array | string>;

/** Relocates `input` so that its first data record lands on `options.address`. Rejects with a TarnwickError, or with what one of the caller's functions (or a stream) threw: such an exception never harms a later run. */
export declare function relocate(
  input: Input,
  options?: RelocateOptions & { write?: undefined },
): Promise<RelocateResult<Uint8Array>>;
export declare function relocate(
  input: Input,
  options: RelocateOptions & { write: NonNullable<RelocateOptions["write"]> },
): Promise<RelocateResult<null>>;
export declare function relocate(input: Input, options?: RelocateOptions): Promise<RelocateResult>;

/** The same for a caller's own source: `read` fills as much of `view` as it can and returns the bytes it put there (0 at the end, -1 on an error); or `next` resolves to the next chunk, null at the end. `size`, the input's size in bytes when known, lets the output be collected in one buffer taken at once. */
export type Source =
  | { read: (view: Uint8Array) => number; size?: number }
  | { next: () => Promise<Uint8Array | null>; size?: number };
export declare function relocateFrom(
  source: Source,
  options?: RelocateOptions & { write?: undefined },
): Promise<RelocateResult<Uint8Array>>;
export declare function relocateFrom(
  source: Source,
  options: RelocateOptions & { write: NonNullable<RelocateOptions["write"]> },
): Promise<RelocateResult<null>>;
export declare function relocateFrom(source: Source, options?: RelocateOptions): Promise<RelocateResult>;

/** The address the tool takes `text` for, or null when it refuses it. */
export declare function parseAddress(text: string): Promise<number | null>;

/** The command line's rule: what `args` (without the program's name) ask for. */
export declare function parseCommandLine(
  args: string[],
  slashHelp?: boolean,
): Promise<{ action: "help" | "helpOption" | "version" | "usageError" | "relocate"; address: number | null }>;

/** The tool's message for a failure of `code` in a run from `inputName` to `outputName`. */
export declare function failureText(code: TarnwickErrorCode, inputName: string, outputName: string): Promise<string>;

/** The tool's texts, line ends included. */
export declare const texts: {
  help(): Promise<string>;
  helpNote(): Promise<string>;
  version(): Promise<string>;
  usage(): Promise<string>;
  badAddress(): Promise<string>;
  notEnoughMemory(): Promise<string>;
  cantOpenSource(name: string): Promise<string>;
  cantOpenOutput(name: string): Promise<string>;
  sameFile(name: string): Promise<string>;
};
