// The playground's speed when nobody watches: the page in headless
// chromium against the same wasm under node (the page's module, run
// unwatched), on a 1,000,000-line program and on a 20,000,000-pass
// "while" (whose text ends inside the loop: a failure to report), opened
// as a file and typed; how soon Stop takes effect in each state; and how
// soon Pause and Stop take effect inside long string commands. Runs alternate
// (node, page, node, page...) after one round that is not counted; each
// ratio is the median of the rounds' ratios.
//
// Usage: node web/bench.mjs WASM_BUILD [ROUNDS]
import { statSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { serve } from "./tools/serve.mjs";
import { instantiate } from "./test/playground-node.mjs";

// The module loads its wasm from a file under node, not by fetch (which
// the browser driver needed only as it loaded).
delete globalThis.fetch;

const [build, rounds = "5"] = process.argv.slice(2);
const workloads = {
  "1M lines (put)": "set 0 7 1\n" + "put 0 1\n".repeat(1_000_000) + "end\n",
  "while, 20M passes": "set 1 1 1 set 2 20000000 1\nwhile 1 0 les 2 nop\n" + "\n".repeat(20_000_000) + "end\n",
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The same work as the page's: the lint on, as the page has it unless
// its box is cleared.
async function underNode(program) {
  const p = await instantiate(build);
  p.module._pg_set_lint(1);
  const t = performance.now();
  p.load(program, "", false);
  await p.run();
  return (performance.now() - t) / 1000;
}

const server = await serve(join(build, "web/site"));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });
const page = await browser.newPage({ viewport: { width: 1366, height: 800 } });
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForFunction(() => document.getElementById("state").textContent === "ready");

// From Run to the end of the run, the output shown; the program put in
// the editor as a file or an example is (window.playground.setProgram),
// or, with `typed`, as if typed.
async function inPage(program, typed = false) {
  await page.evaluate(
    ([p, typed]) => {
      if (!typed) return window.playground.setProgram(p, "");
      const e = window.playground.editor;
      e.dispatch({ changes: { from: 0, to: e.state.doc.length, insert: p } });
    },
    [program, typed],
  );
  return page.evaluate(async () => {
    const t = performance.now();
    document.getElementById("run").click();
    while (window.playground.state() !== "idle") await new Promise((r) => setTimeout(r, 5));
    await window.playground.output();
    return [(performance.now() - t) / 1000, window.playground.ran() / 1000];
  });
}

console.log("| workload | node (s) | page (s) | page / node | the machine in the page (s) | page, the program typed (s) | typed / node |\n|---|---|---|---|---|---|---|");
for (const [name, program] of Object.entries(workloads)) {
  const node = [];
  const web = [];
  const machine = [];
  const typedRuns = [];
  for (let r = 0; r <= Number(rounds); ++r) {
    const n = await underNode(program);
    const [w, m] = await inPage(program);
    const [t] = await inPage(program, true);
    if (r === 0) continue;
    typedRuns.push(t);
    node.push(n);
    web.push(w);
    machine.push(m);
  }
  const ratio = median(web.map((w, i) => w / node[i]));
  const typedRatio = median(typedRuns.map((t, i) => t / node[i]));
  console.log(
    `| ${name} | ${median(node).toFixed(3)} | ${median(web).toFixed(3)} | ${ratio.toFixed(2)} | ${median(machine).toFixed(3)} | ${median(typedRuns).toFixed(3)} | ${typedRatio.toFixed(2)} |`,
  );
}

// Stop: from the click to the page's being idle again.
await page.evaluate(() => window.playground.setProgram("set 1 1 1\nwhile 1 0 equ 0 nop\n" + "\n".repeat(20_000_000), ""));
async function stopLatency(setup) {
  return page.evaluate(async (setup) => {
    document.getElementById("speed").value = setup === "slow" ? "500" : "0";
    (setup === "paused" ? document.getElementById("step") : document.getElementById("run")).click();
    // Inside the loop: its first picture of the banks has come.
    while (window.playground.banks()?.integers[1] !== 1) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 100));
    const t = performance.now();
    document.getElementById("stop").click();
    while (window.playground.state() !== "idle") await new Promise((r) => setTimeout(r));
    return performance.now() - t;
  }, setup);
}
console.log("\n| Stop while | median (ms) | worst (ms) |\n|---|---|---|");
for (const setup of ["running", "slow", "paused"]) {
  const times = [];
  for (let r = 0; r < Number(rounds); ++r) times.push(await stopLatency(setup));
  console.log(`| ${setup} | ${median(times).toFixed(0)} | ${Math.max(...times).toFixed(0)} |`);
}

// Pause and Stop while long string commands run: from the click to the
// page's being paused (or idle), once the machine is in the commands (the
// banks show cell 1 set just before them).
const doubled = (n) => "sset 130 " + "q".repeat(63) + "\n" + "splus 130 130 130\n".repeat(n) + "set 1 1 1\n";
const longWork = {
  "each pass copies 64 MB": doubled(20) + "while 1 0 les 1 scopy\n" + "130 131\n".repeat(5000) + "end\n",
  "each command joins 128 MB": doubled(20) + "splus 130 130 131\n".repeat(400) + "end\n",
  "each pass prints 64 MB": doubled(20) + "while 1 0 les 1 sput\n" + "130\n".repeat(5000) + "end\n",
};
async function heardWithin(program, how) {
  await page.evaluate((p) => window.playground.setProgram(p, ""), program);
  return page.evaluate(async (how) => {
    document.getElementById("run").click();
    while (window.playground.banks()?.integers[1] !== 1) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 200));
    const t = performance.now();
    document.getElementById(how === "pause" ? "step" : "stop").click();
    while (window.playground.state() !== (how === "pause" ? "paused" : "idle")) await new Promise((r) => setTimeout(r));
    const took = performance.now() - t;
    if (how === "pause") document.getElementById("stop").click();
    while (window.playground.state() !== "idle") await new Promise((r) => setTimeout(r, 5));
    return took;
  }, how);
}
console.log("\n| long string commands | Pause, median (ms) | worst | Stop, median (ms) | worst |\n|---|---|---|---|---|");
for (const [name, program] of Object.entries(longWork)) {
  const pauses = [];
  const stops = [];
  for (let r = 0; r < Number(rounds); ++r) {
    pauses.push(await heardWithin(program, "pause"));
    stops.push(await heardWithin(program, "stop"));
  }
  console.log(`| ${name} | ${median(pauses).toFixed(0)} | ${Math.max(...pauses).toFixed(0)} | ${median(stops).toFixed(0)} | ${Math.max(...stops).toFixed(0)} |`);
}
await browser.close();
server.close();
