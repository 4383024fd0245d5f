// Writes a WebAssembly module into an ES module as base64, and the
// package's lists and the types made from them, as the module has them
// (tarnwick_lists(), from the tool's .def lists):
//   node embed.mjs module.wasm out-dir types.d.ts.in
// writes out-dir/tarnwick.wasm.js, out-dir/lists.js and out-dir/tarnwick.d.ts
// (the template with @TARNWICK_ERROR_CODES@ replaced by the codes' union).
// Fails when the lists disagree: a status's code that no message has.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [input, outDir, typesTemplate] = process.argv.slice(2);
const bytes = readFileSync(input);
writeFileSync(
  join(outDir, "tarnwick.wasm.js"),
  "// The tarnwick WebAssembly module, made by the build: do not edit.\n" +
    `export default "${bytes.toString("base64")}";\n`,
);

const refuse = () => {
  throw new Error("the module called out while telling its lists");
};
const { instance } = await WebAssembly.instantiate(bytes, {
  tarnwick: { input: refuse, output: refuse, gap: refuse, belowTarget: refuse },
});
const memory = new Uint8Array(instance.exports.memory.buffer);
const at = instance.exports.tarnwick_lists();
const json = new TextDecoder().decode(memory.subarray(at, memory.indexOf(0, at)));
const lists = JSON.parse(json);
const entries = (list) => list.filter((entry) => entry !== null);
const errorCodes = entries(lists.errorCodes).filter((code) => code !== "");
const statusCodes = entries(lists.statusCodes).map((code) => (code === "" ? null : code));
for (const code of statusCodes) {
  if (code !== null && !errorCodes.includes(code)) {
    throw new Error(
      `srec/pass_statuses.def: "${code}" is the code of no message in messages/diagnostics.def`,
    );
  }
}
delete lists.exitStatuses[""];
// Each option's values where it takes one of a few, from how the help note
// shows them ("=S1|S2|S3"; "=[+|-]0xHEX" is a number).
const options = Object.fromEntries(
  entries(lists.options).map(({ name, option, value }) => [
    name,
    { option, values: /^=[A-Za-z0-9|]+$/.test(value) ? value.slice(1).split("|") : [] },
  ]),
);
const valuesOf = (name) => {
  if (!options[name]) throw new Error(`cli/options.def: no option ${name}`);
  return options[name].values.map((value) => `"${value}"`).join(" | ");
};

const made = "// Made from the tool's lists by the build: do not edit.\n";
// Each list constant, so that its entries are types as well.
const constant = (value) => `/** @type {const} */ (${JSON.stringify(value)})`;
const actions = entries(lists.actions);
writeFileSync(
  join(outDir, "lists.js"),
  made +
    "/** The pass's statuses, by the number the module gives each. */\n" +
    `export const kStatuses = ${constant(entries(lists.statuses))};\n` +
    "/** The stable code of each failure the pass reports, by its status; null for none. */\n" +
    `export const kStatusCodes = ${constant(statusCodes)};\n` +
    "/** Every failure's stable code. */\n" +
    `export const kErrorCodes = ${constant(errorCodes)};\n` +
    "/** What a command line asks for, by the number the module gives it. */\n" +
    `export const kActions = ${constant(actions)};\n` +
    "/** The exit statuses by their names in the tool. */\n" +
    `export const kExitStatuses = ${constant(lists.exitStatuses)};\n` +
    "/** The signals the tool's output guard acts on. */\n" +
    `export const kEndingSignals = ${constant(entries(lists.endingSignals))};\n` +
    "/** The command line's options by their names in the tool, with the values each takes. */\n" +
    `export const kOptions = ${constant(options)};\n`,
);

// The types' unions, each from its list.
const unions = {
  "@TARNWICK_ERROR_CODES@": errorCodes.map((code) => `  | "${code}"`).join("\n"),
  "@TARNWICK_ACTIONS@": actions.map((action) => `"${action}"`).join(" | "),
  "@TARNWICK_MIN_TYPES@": valuesOf("minType"),
  "@TARNWICK_LINE_ENDS@": valuesOf("lineEnd"),
};
let types = readFileSync(typesTemplate, "utf8");
for (const [name, union] of Object.entries(unions)) {
  if (!types.includes(name)) throw new Error(`${typesTemplate}: no ${name}`);
  types = types.replaceAll(name, union);
}
writeFileSync(join(outDir, "tarnwick.d.ts"), types);
