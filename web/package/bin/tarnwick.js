#!/usr/bin/env node
// tarnwick on Node, as the native tool runs:
//   tarnwick inputFilename outputFilename [address]
// with its help, messages and exit statuses: 0 done, 1 failed, 2 a wrong
// command line. Every text comes from the tool's own core.
import * as fs from "node:fs";

import { TarnwickError, parseCommandLine, relocateFile, texts } from "../node.js";
import { isSameFile } from "../same-file.js";

const kExitOk = 0;
const kExitFailure = 1;
const kExitUsage = 2;

/**
 * Where messages go: standard output, or standard error when the output is
 * the run's data, or nowhere when both carry data.
 */
function messageStream(inputName, outputName) {
  const carries = (fd) => isSameFile(fd, inputName) || isSameFile(fd, outputName);
  if (!carries(1)) return 1;
  if (carries(2)) return -1;
  return 2;
}

function say(fd, text) {
  if (fd < 0) return;
  try {
    fs.writeSync(fd, text);
  } catch {}
}

async function main(args) {
  const { action, address } = await parseCommandLine(args, process.platform === "win32");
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
    default:
      break;
  }
  const [inputName, outputName] = args;
  const console = messageStream(inputName, outputName);
  // A signal that would end the process first takes back what the run
  // wrote, then ends it as the signal would.
  const stop = new AbortController();
  let stoppedBy = null;
  const onSignal = (signal) => {
    stoppedBy = signal;
    stop.abort();
  };
  const signals = ["SIGINT", "SIGTERM", "SIGHUP"].filter((s) => process.platform !== "win32" || s !== "SIGHUP");
  signals.forEach((s) => process.on(s, onSignal));
  try {
    await relocateFile(inputName, outputName, {
      // The address the tool took, or the argument it refused, which the
      // run reports once both files are open.
      address: address ?? args[2],
      lineEnd: process.platform === "win32" ? "crlf" : "lf",
      onGap: (gap) => say(console, `${gap.message}\n`),
      onWarning: (warning) => say(console, `${warning.message}\n`),
      signal: stop.signal,
    });
    return kExitOk;
  } catch (error) {
    if (stoppedBy !== null) {
      signals.forEach((s) => process.removeAllListeners(s));
      process.kill(process.pid, stoppedBy);
      return kExitFailure;
    }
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
