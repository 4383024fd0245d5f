// A test harness: tarnwick on Node, over the same WebAssembly as the page,
//   node tarnwick-node.js inputFilename outputFilename [address]
// for holding its output, messages and exit status against the native
// tool's. Every text comes from the binding; only the opening of files is
// this harness's own. Reads a block at a time with fs.readSync, and writes
// each output block as it comes.
"use strict";
const fs = require("fs");
const path = require("path");
const createTarnwick = require(path.join(__dirname, "site", "tarnwick.js"));
const tarnwick = require(path.join(__dirname, "site", "relocate.js"));

/** True when `a` and `b` name one file. */
function sameFile(a, b) {
  try {
    const [x, y] = [fs.statSync(a), fs.statSync(b)];
    return x.dev === y.dev && x.ino === y.ino;
  } catch {
    return false;
  }
}

async function main(args) {
  const Module = await createTarnwick();
  if (args.length === 0) {
    process.stdout.write(tarnwick.text(Module, "help"));
    return 0;
  }
  if (args.length !== 2 && args.length !== 3) {
    process.stdout.write(tarnwick.text(Module, "usage"));
    return 2;
  }
  const [inputName, outputName, addressText] = args;
  let input;
  try {
    input = fs.openSync(inputName, "r");
  } catch {
    process.stdout.write(tarnwick.text(Module, "cantOpenSource", inputName));
    return 1;
  }
  if (sameFile(inputName, outputName)) {
    process.stdout.write(tarnwick.text(Module, "sameFile", outputName));
    fs.closeSync(input);
    return 1;
  }
  let output;
  try {
    output = fs.openSync(outputName, "w");
  } catch {
    process.stdout.write(tarnwick.text(Module, "cantOpenOutput", outputName));
    fs.closeSync(input);
    return 1;
  }
  const address = addressText === undefined ? 0 : tarnwick.parseAddress(Module, addressText);
  const takeBack = () => {
    fs.closeSync(output);
    fs.unlinkSync(outputName);
  };
  if (address === null) {
    takeBack();
    process.stdout.write(tarnwick.badAddressMessage(Module));
    return 1;
  }
  const result = await tarnwick.relocate(Module, {
    read: (view) => {
      try {
        let filled = 0;
        while (filled < view.length) {
          const n = fs.readSync(input, view, filled, view.length - filled, null);
          if (n === 0) break;
          filled += n;
        }
        return filled;
      } catch {
        return -1;
      }
    },
    write: (bytes) => {
      try {
        fs.writeSync(output, bytes);
        return true;
      } catch {
        return false;
      }
    },
    message: (line) => process.stdout.write(line),
    address,
    crlf: false,
    inputName,
    outputName,
  });
  fs.closeSync(input);
  if (!result.ok) {
    takeBack();
    process.stdout.write(result.failure);
    return 1;
  }
  fs.closeSync(output);
  return 0;
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; });
