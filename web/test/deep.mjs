// A console read 1000 control commands deep, in prompt mode, waits for the
// typed value and resumes: Asyncify's stack holds the whole nest.
//
// Usage: node --no-experimental-fetch deep.mjs WASM_BUILD
import { instantiate, visible } from "./playground-node.mjs";

const [build] = process.argv.slice(2);
const p = await instantiate(build);
p.load("", "", true);
p.type("set 0 7 1 " + "if 1 0 equ 0 ".repeat(1000) + "get 1 1\n");
const done = p.run();
for (let i = 0; i < 1000 && !p.state.waiting; ++i) await new Promise((r) => setTimeout(r, 5));
let failed = !p.state.waiting;
if (failed) console.log("FAIL the read did not wait for input");
p.type("4242\nput 1 1 end\n");
p.close();
const status = await done;
const want = ">>>".repeat(3) + "4242\n>>>QrVM Stopped\n";
const out = p.output().split("\n").slice(3).join("\n");
if (status !== 0 || out !== want) {
  console.log(`FAIL status ${status}, output:\n${visible(out)}\nexpected:\n${visible(want)}`);
  failed = true;
}
console.log(failed ? "deep read: failed" : "deep read: 1000 levels, waited and resumed");
process.exit(failed ? 1 : 0);
