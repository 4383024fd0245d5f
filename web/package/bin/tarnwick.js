#!/usr/bin/env node
// tarnwick on Node, as the native tool runs:
//   tarnwick [OPTION]... inputFilename outputFilename [address]
// with its help, messages and exit statuses: 0 done, 1 failed, 2 a wrong
// command line. Every text comes from the tool's own core.
import * as fs from "node:fs";
import * as os from "node:os";

import { TarnwickError, parseCommandLine, relocateFile, texts } from "../node.js";
import { isSameFile, isSameOpenFile } from "../same-file.js";
import { kEndingSignals, kExitStatuses } from "../lists.js";

const { kExitOk, kExitFailure, kExitUsage } = kExitStatuses;

/**
 * Where messages go: standard output, or standard error when the output is
 * the run's data, or nowhere when both carry data.
 * @param {string} inputName
 * @param {string} outputName
 */
function messageStream(inputName, outputName) {
  const carries = (/** @type {number} */ fd) =>
    (outputName === "-" && (fd === 1 || isSameOpenFile(fd, 1))) ||
    isSameFile(fd, inputName) ||
    isSameFile(fd, outputName);
  if (!carries(1)) return 1;
  if (carries(2)) return -1;
  return 2;
}

/**
 * The signals that end a process by default and that were not ignored when
 * the command started (nohup), as the tool's list has them; Node can name
 * no real-time signal.
 */
function endingSignals() {
  let ignored = 0n;
  try {
    const status = fs.readFileSync("/proc/self/status", "latin1");
    ignored = BigInt(`0x${/^SigIgn:\s*([0-9a-f]+)$/m.exec(status)?.[1]}`);
  } catch {
    ignored = 0n; // no /proc: none known to be ignored
  }
  return kEndingSignals.filter((name) => {
    const number = os.constants.signals[/** @type {NodeJS.Signals} */ (name)];
    return number !== undefined && ((ignored >> BigInt(number - 1)) & 1n) === 0n;
  });
}

/**
 * @param {number} fd
 * @param {string} text
 */
function say(fd, text) {
  if (fd < 0) return;
  try {
    fs.writeSync(fd, text);
  } catch {
    // A message that cannot be written is lost; the status still tells.
  }
}

/** @param {string[]} args */
async function main(args) {
  const command = await parseCommandLine(args, process.platform === "win32");
  const { action, address } = command;
  switch (action) {
    case "help":
      say(1, await texts.help());
      return kExitOk;
    case "helpOption":
      say(1, (await texts.help()) + (await texts.helpNote()));
      return kExitOk;
    case "version":
      say(1, await texts.version());
      return kExitOk;
    case "usageError":
      say(1, await texts.usage());
      return kExitUsage;
    case "unknownOption":
    case "badOptionValue":
      say(1, command.message ?? "");
      return kExitUsage;
    default:
      break;
  }
  const inputName = /** @type {string} */ (command.input);
  const outputName = /** @type {string} */ (command.output);
  const console = messageStream(inputName, outputName);
  // A signal that would end the process first takes back what the run
  // wrote (the abort does, at once, also while a read or an open waits),
  // then ends it as the signal would, so that its parent sees the signal.
  const stop = new AbortController();
  const signals = process.platform === "win32" ? ["SIGINT", "SIGTERM"] : endingSignals();
  const onSignal = (/** @type {NodeJS.Signals} */ signal) => {
    stop.abort();
    signals.forEach((s) => process.removeAllListeners(s));
    process.kill(process.pid, signal);
  };
  signals.forEach((s) => process.on(s, onSignal));
  try {
    // "-": standard input or output, as open descriptors.
    await relocateFile(inputName === "-" ? 0 : inputName, outputName === "-" ? 1 : outputName, {
      inputName,
      outputName,
      ...command.options,
      // The address the tool took, or the argument it refused (refused
      // again), which the run reports once both files are open.
      ...(command.options.offset === undefined ? { address: address ?? "" } : {}),
      lineEnd: command.options.lineEnd ?? (process.platform === "win32" ? "crlf" : "lf"),
      onGap: (gap) => say(console, `${gap.message}\n`),
      onWarning: (warning) => say(console, `${warning.message}\n`),
      signal: stop.signal,
    });
    return kExitOk;
  } catch (error) {
    if (stop.signal.aborted) return new Promise(() => {}); // the signal ends the process
    if (!(error instanceof TarnwickError)) throw error;
    say(console, error.text);
    return kExitFailure;
  } finally {
    signals.forEach((s) => process.off(s, onSignal));
  }
}

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
});
