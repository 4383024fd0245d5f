// Writes the page's service worker from its template, its cache named for
// the release and for the content of every file it caches, so that any
// rebuild of the site, not only a new release, reaches returning users:
//   node service-worker.mjs sw.js.in SITE_FOLDER VERSION
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [template, site, version] = process.argv.slice(2);
const text = readFileSync(template, "utf8");
const files = JSON.parse(/const kFiles = (\[[^\]]*\]);/.exec(text)[1]);
const hash = createHash("sha256");
for (const file of files.filter((f) => f !== "./")) {
  hash.update(`${file}\0`);
  hash.update(readFileSync(join(site, file)));
}
const cache = `tarnwick-${version}-${hash.digest("hex").slice(0, 16)}`;
writeFileSync(join(site, "sw.js"), text.replace("@CACHE@", cache));
