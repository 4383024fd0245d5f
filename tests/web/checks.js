// The test scripts' checks: each prints "ok: NAME" or "FAILED: NAME" and its
// error, and is counted in `results`.
"use strict";

const results = [];

function check(name, body) {
  try {
    body();
    results.push(true);
    console.log(`ok: ${name}`);
  } catch (error) {
    results.push(false);
    console.log(`FAILED: ${name}\n${error.stack}`);
  }
}

module.exports = { results, check };
