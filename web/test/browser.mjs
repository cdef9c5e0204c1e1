// The page in headless chromium (playwright-core, the system's chromium),
// served by a plain static file server on the loopback address.
//
// Usage: node browser.mjs TEST SITE QRVM EXAMPLES [SCREENSHOT]
//   TEST: examples | step | stop | prompt | failure | link | screenshot
import { spawnSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { serve } from "../tools/serve.mjs";

const [test, site, qrvm, examplesDir, screenshotPath] = process.argv.slice(2);
function chromiumPath() {
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        if (statSync(join(dir, name)).isFile()) return join(dir, name);
      } catch {}
    }
  }
  throw new Error("chromium not found on PATH");
}

const problems = [];
function check(ok, what) {
  if (!ok) problems.push(what);
  return ok;
}

const server = await serve(site);
const url = `http://127.0.0.1:${server.address().port}/`;
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({ executablePath: chromiumPath(), args: root ? ["--no-sandbox"] : [] });
const page = await browser.newPage({ viewport: { width: 1500, height: 1100 } });
page.on("console", (m) => {
  if (m.type() === "error" || m.type() === "warning") problems.push(`console ${m.type()}: ${m.text()}`);
});
page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
page.on("response", (r) => {
  if (r.status() >= 400) problems.push(`request ${r.url()}: status ${r.status()}`);
});

async function open(hash = "") {
  await page.goto(url + hash);
  await page.waitForFunction(() => document.getElementById("state").textContent === "ready");
}
const idle = () => page.waitForFunction(() => window.playground.state() === "idle", null, { timeout: 30000 });
const output = () => page.evaluate(() => window.playground.output());
const banner =
  "Quorine Assembly on QrVM v0.1.1 Release 2\nWritten by the QrVM developers\n" +
  "Copyright (c) 2026 the QrVM developers, under the MIT License\n";

async function setProgram(program, input = "") {
  await page.evaluate(
    ([p, i]) => {
      const e = window.playground.editor;
      e.dispatch({ changes: { from: 0, to: e.state.doc.length, insert: p } });
      document.getElementById("console").value = i;
    },
    [program, input],
  );
}
const cellText = (bank, i) => page.locator(`#bank-${bank} .cell`).nth(i).locator(".value").textContent();
const writtenCells = (bank) =>
  page.$$eval(`#bank-${bank} .cell.written`, (cells) => cells.map((c) => Number(c.dataset.address)));
const markedText = () => page.$$eval(".cm-step", (m) => m.map((e) => e.textContent).join(""));
const markedLine = () => page.$$eval(".cm-step-line", (m) => m.map((e) => e.textContent));

const tests = {
  // Every example from the menu, against the native qrvm's output; the one
  // that runs "exec" by the page's rule: each "exec" stores -1.
  async examples() {
    await open();
    const names = await page.$$eval("#examples option", (o) => o.filter((x) => x.value).map((x) => x.textContent));
    check(names.length === readdirSync(examplesDir).filter((f) => f.endsWith(".qa")).length, "every example is in the menu");
    for (let i = 0; i < names.length; ++i) {
      await page.selectOption("#examples", String(i));
      const { name, program, input } = await page.evaluate(async (i) => (await (await fetch("examples.json")).json())[i], i);
      await page.click("#run");
      await idle();
      const got = await output();
      const native = spawnSync(qrvm, [join(examplesDir, name)], { input, encoding: "utf8" });
      let want = native.stdout;
      if (/(^|\s)exec\s/.test(program)) {
        // Where no command processor exists the host command prints
        // nothing and "exec" stores -1.
        want = banner + program.split("\n").filter((l) => l.startsWith("nop out: ")).map((l) => l.slice(9) + "\n").join("");
        want = want.replace("a line from the host\n", "").replace(/^(0|512)$/gm, "-1");
        check(await page.locator("#notes").textContent().then((t) => t.includes("stores -1")), `${name}: the note on "exec"`);
      }
      check(got === want, `${name}: output\n${got}\nexpected\n${want}`);
      const status = await page.locator("#output .status").last().textContent();
      check(status === `exit status ${native.status}`, `${name}: ${status}, native ${native.status}`);
    }
  },

  // Step through a small program: the marked place, the banks, the cells
  // written; a pass of a "while" is one step.
  async step() {
    await open();
    await setProgram("set 0 5 1\nset 1 1 1 set 2 3 1\nwhile 1 2 les 0 plus 2 1 2 1 2 1 2 1\nput 2 1\nend\n");
    const step = async () => {
      await page.click("#step");
      await page.waitForFunction(() => ["paused", "idle"].includes(window.playground.state()));
    };
    await step();
    check((await markedText()) === "set", "first step marks the first set");
    check(await page.evaluate(() => window.playground.editor.state.readOnly), "the program cannot be edited while it runs");
    check((await cellText("integers", 0)) === "5", "cell 0 holds 5 after the first step");
    check(JSON.stringify(await writtenCells("integers")) === "[0]", "cell 0 is marked written");
    await step();
    await step();
    check((await cellText("integers", 2)) === "3", "cell 2 holds 3 before the loop");
    check(JSON.stringify(await writtenCells("integers")) === "[2]", "cell 2 is marked written");
    await step(); // the first pass
    check((await markedLine())[0]?.startsWith("while"), "a pass marks the while");
    check((await cellText("integers", 2)) === "4", "one pass: cell 2 holds 4");
    check(JSON.stringify(await writtenCells("integers")) === "[2]", "the pass wrote cell 2");
    await step(); // the second and last pass
    check((await cellText("integers", 2)) === "5", "two passes: cell 2 holds 5");
    await step(); // put
    check((await output()) === banner + "5\n", "put prints 5");
    check((await markedText()) === "put", "the put is marked");
    await page.click("#continue");
    await idle();
    check((await output()) === banner + "5\nQrVM Stopped\n", "continue runs to the end");
    // Slow enough to watch: two commands a second, the place marked as it
    // goes; Stop ends it there.
    await page.selectOption("#speed", "500");
    await page.click("#run");
    await page.waitForFunction(() => document.querySelector(".cm-step"));
    check((await page.evaluate(() => window.playground.state())) === "running", "a slow run runs");
    await page.click("#stop");
    await idle();
    check((await output()) === banner, "stopped before the put");
    check(Number(await cellText("integers", 0)) === 5, "stopped after the first command");
  },

  // A loop far too long to wait for (its body, "nop", takes one line break
  // a pass), stopped: the page stays responsive, the banks show the machine
  // as it was when it stopped.
  async stop() {
    await open();
    await setProgram("set 1 1 1\nwhile 1 0 equ 0 nop\n" + "\n".repeat(20_000_000));
    await page.click("#run");
    await page.waitForTimeout(1000);
    check((await page.evaluate(() => window.playground.state())) === "running", "the loop runs");
    await page.click("#stop");
    await idle();
    check((await cellText("integers", 1)) === "1", "the banks are there after Stop");
    check((await page.locator("#state").textContent()) === "stopped by the user", "the state says stopped");
    check((await page.$$eval(".cm-step", (m) => m.map((e) => e.textContent).join(""))) === "while", "the loop is marked");
    // The page runs again afterwards.
    await setProgram("set 0 7 1 put 0 1 end\n");
    await page.click("#run");
    await idle();
    check((await output()) === banner + "7\nQrVM Stopped\n", "a run after Stop");
  },

  // A qrasm session: prompts where qrasm puts them, a console value typed
  // into the same stream, a read that waits.
  async prompt() {
    await open();
    await page.check('input[value="prompt"]');
    await page.click("#run");
    await page.waitForFunction(() => window.playground.state() === "waiting");
    // The last read waits 1000 control commands deep.
    const deep = "if 1 0 equ 0 ".repeat(1000) + "get 3 1";
    for (const line of [deep, "7", "get 0 1", "41", "set 1 1 1 plus 0 1 0 1", "put 0 1"]) {
      await page.fill("#typed", line);
      await page.press("#typed", "Enter");
      await page.waitForFunction(() => window.playground.state() === "waiting");
      if (line.startsWith("set 1"))
        check(JSON.stringify(await writtenCells("integers")) === "[0,1]", "the cells the last line wrote are marked");
    }
    check((await output()) === banner + ">>>>>>>>>>>>>>>42\n>>>", `the session so far:\n${await output()}`);
    check((await cellText("integers", 3)) === "7", "the read 1000 levels deep");
    check((await cellText("integers", 0)) === "42", "cell 0 holds 42 while the session waits");
    await page.fill("#typed", "end");
    await page.press("#typed", "Enter");
    await idle();
    const native = spawnSync(qrvm.replace(/qrvm$/, "../qrasm/qrasm"), [], { input: `${deep}\n7\nget 0 1\n41\nset 1 1 1 plus 0 1 0 1\nput 0 1\nend\n`, encoding: "utf8" });
    check((await output()) === native.stdout, `the session matches qrasm's output:\n${await output()}\n${native.stdout}`);
  },

  // A failing program: the output as qrvm prints it, the "where and why"
  // line and the failing place marked.
  async failure() {
    await open();
    await setProgram("set 0 1 1\nput 0 1\nplsu 0 1 2 1\nend\n");
    await page.click("#run");
    await idle();
    check((await output()) === banner + "1\nInvalid operation\nQrVM Terminated by an error\n", "the failing output");
    check((await page.locator("#output .status").last().textContent()) === "exit status 255", "exit status 255");
    const why = await page.locator("#failure").textContent();
    check(why.includes("3:1") && why.includes("plsu") && why.includes("plus"), `where and why: ${why}`);
    const marked = await page.$$eval(".cm-failure", (m) => m.map((e) => e.textContent).join(""));
    check(marked === "plsu", `the failing word is marked: ${marked}`);
    // A string that doubles until the browser's memory for the page runs
    // out: the page says so (and no error reaches the console).
    await setProgram("sset 130 0123456789abcdef\n" + "splus 130 130 130\n".repeat(40) + "end\n");
    await page.click("#run");
    await idle();
    const status = await page.locator("#output .status").last().textContent();
    check(status.startsWith("the machine ran out of memory"), `out of memory: ${status}`);
    check((await page.locator("#state").textContent()) === "out of memory", "the state says out of memory");
  },

  // The program and its input in the address: a link opens them.
  async link() {
    await open();
    await setProgram("get 0 1 put 0 1 end\n", "12\n");
    await page.evaluate(() => document.getElementById("console").dispatchEvent(new Event("input")));
    const link = await page.evaluate(() => location.href);
    const other = await browser.newPage();
    await other.goto(link);
    await other.waitForFunction(() => document.getElementById("state").textContent === "ready");
    check((await other.evaluate(() => window.playground.editor.state.doc.toString())) === "get 0 1 put 0 1 end\n", "the linked program");
    check((await other.inputValue("#console")) === "12\n", "the linked input");
    await other.click("#run");
    await other.waitForFunction(() => window.playground.state() === "idle");
    check((await other.evaluate(() => window.playground.output())) === banner + "12\nQrVM Stopped\n", "the linked program runs");
  },

  // The README's picture: an example stepped into a loop.
  async screenshot() {
    await open();
    const index = await page.$$eval("#examples option", (o) => o.find((x) => x.textContent.startsWith("fibonacci"))?.value);
    await page.selectOption("#examples", index);
    for (let i = 0; i < 12; ++i) {
      await page.click("#step");
      await page.waitForFunction(() => ["paused", "idle"].includes(window.playground.state()));
    }
    await page.screenshot({ path: screenshotPath, fullPage: true });
  },
};

try {
  if (!tests[test]) throw new Error(`no such test: ${test}`);
  await tests[test]();
} catch (e) {
  problems.push(String(e.stack || e));
} finally {
  await browser.close();
  server.close();
}
for (const p of problems) console.log(`FAIL ${p}`);
console.log(problems.length ? `browser test ${test}: failed` : `browser test ${test}: passed`);
process.exit(problems.length ? 1 : 0);
