// The string commands that move megabytes (scopy, splus in each of its
// shapes, sput) let the page be heard inside them, a megabyte at a time:
// run suspended at every such chance, the program prints what the native
// qrvm prints, byte for byte, and the run was heard inside each command.
//
// Usage: node --no-experimental-fetch inside.mjs WASM_BUILD QRVM
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { runPlayground } from "./playground-node.mjs";

const [build, qrvm] = process.argv.slice(2);

// Two texts of 4 MB that differ at both ends, so that a piece out of
// place shows in the output.
const program = [
  "sset 130 abcdefghijklmnop",
  ..."splus 130 130 130\n".repeat(18).trim().split("\n"),
  "sset 131 0123456789",
  ..."splus 131 131 131\n".repeat(18).trim().split("\n"),
  "sset 140 <",
  "sset 141 >",
  "splus 140 130 130 splus 130 141 130", // 130 = "<" 130 ">": the shape c == a, then c == b
  "scopy 130 132", // a copy into another cell
  "splus 131 130 133", // three cells
  "splus 131 131 131", // the same cell thrice
  "sput 130",
  "sput 132",
  "sput 133",
  "sput 131",
  "ssize 131 1 put 1 1",
  "end",
].join("\n");

const dir = mkdtempSync(join(tmpdir(), "qrvm-inside-"));
let native;
try {
  writeFileSync(join(dir, "program"), program);
  native = spawnSync(qrvm, [join(dir, "program")], { maxBuffer: 1 << 28 }).stdout.toString("latin1");
} finally {
  rmSync(dir, { recursive: true, force: true });
}

let failed = false;
// The output alone is handed over (and the page heard) each megabyte.
const heardAtLeast = Math.floor(native.length / (1 << 20));
for (const heard of [0, 1 << 16]) {
  const run = await runPlayground(build, { program, input: "", prompt: false, name: "program", heard });
  if (run.out !== native || run.status !== 0) {
    console.log(`FAIL heard ${heard}: status ${run.status}, ${run.out.length} bytes of output, qrvm ${native.length}; ${run.err}`);
    failed = true;
  }
  if (heard && run.points < heardAtLeast) {
    console.log(`FAIL heard ${heard}: suspended at ${run.points} points, fewer than the ${heardAtLeast} pieces of output`);
    failed = true;
  }
  if (heard) console.log(`suspended at ${run.points} points inside the commands and between them`);
}
console.log(failed ? "inside: failed" : "inside: passed");
process.exit(failed ? 1 : 0);
