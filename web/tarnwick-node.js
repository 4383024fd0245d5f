// tarnwick on Node, over the same WebAssembly as the page:
//   node tarnwick-node.js inputFilename outputFilename [address]
// Output, messages and exit status as the native tool's, for holding the
// two against each other. Reads asynchronously a block at a time, as the
// page does, and writes each output block as it comes.
"use strict";
const fs = require("fs");
const path = require("path");
const createTarnwick = require(path.join(__dirname, "site", "tarnwick.js"));
const tarnwick = require(path.join(__dirname, "site", "relocate.js"));

async function main(args) {
  if (args.length !== 2 && args.length !== 3) {
    process.stdout.write("Wrong number of input arguments!\n" +
      "Usage: tarnwick [s-record file] [version string] [output s-record file]\n");
    return 2;
  }
  const [inputName, outputName, addressText] = args;
  const Module = await createTarnwick();
  let input;
  try {
    input = await fs.promises.open(inputName, "r");
  } catch {
    process.stdout.write(`\nCan't open the source file: ${inputName}.\n`);
    return 1;
  }
  let output;
  try {
    output = fs.openSync(outputName, "w");
  } catch {
    process.stdout.write(`Can't open the output file: ${outputName}.\n`);
    await input.close();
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
    read: async (view) => {
      try {
        let filled = 0;
        while (filled < view.length) {
          const { bytesRead } = await input.read(view, filled, view.length - filled, null);
          if (bytesRead === 0) break;
          filled += bytesRead;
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
  await input.close();
  if (!result.ok) {
    takeBack();
    process.stdout.write(result.failure);
    return 1;
  }
  fs.closeSync(output);
  return 0;
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; });
