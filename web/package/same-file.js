// Whether an open file and a name are one file, for the Node entry and the
// command.
import * as fs from "node:fs";

/**
 * True when the file open as `fd` is the one `name` names.
 * @param {number} fd
 * @param {string} name
 */
export function isSameFile(fd, name) {
  try {
    const [open, named] = [fs.fstatSync(fd), fs.statSync(name)];
    return open.dev === named.dev && open.ino === named.ino;
  } catch {
    return false;
  }
}

/**
 * True when the descriptors `a` and `b` are open on one regular file (or
 * are one descriptor).
 * @param {number} a
 * @param {number} b
 */
export function isSameOpenFile(a, b) {
  try {
    const [sa, sb] = [fs.fstatSync(a), fs.fstatSync(b)];
    return a === b || (sa.isFile() && sa.dev === sb.dev && sa.ino === sb.ino);
  } catch {
    return false;
  }
}
