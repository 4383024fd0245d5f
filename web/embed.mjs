// Writes a WebAssembly module into an ES module as base64:
//   node embed.mjs module.wasm out.js
import { readFileSync, writeFileSync } from "node:fs";

const [input, output] = process.argv.slice(2);
const base64 = readFileSync(input).toString("base64");
writeFileSync(output, "// The tarnwick WebAssembly module, made by the build: do not edit.\n" +
                      `export default "${base64}";\n`);
