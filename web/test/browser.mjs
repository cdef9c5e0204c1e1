// The page in headless chromium (playwright-core, the system's chromium),
// served by a plain static file server on the loopback address.
//
// Usage: node browser.mjs TEST SITE QRVM EXAMPLES [SCREENSHOTS]
//   TEST: one of the names in `tests` below
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { serve } from "../tools/serve.mjs";
import { lessons as lessonList } from "../src/lessons.js";
const lessons = (i) => lessonList[i];
// The hints and their fixes, as the language server's test has them.
const fixCases = JSON.parse(readFileSync(new URL("../../tests/fixes.json", import.meta.url), "utf8"));

const [test, site, qrvm, examplesDir, screenshotPath] = process.argv.slice(2);
const qrasm = qrvm.replace(/qrvm$/, "../qrasm/qrasm");
const axeSource = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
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
const context = await browser.newContext({ viewport: { width: 1366, height: 800 } });
const page = await context.newPage();
function watch(p) {
  p.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(`console ${m.type()}: ${m.text()}`);
  });
  p.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  // A load the test's own navigation cut short is no failure.
  p.on("requestfailed", (r) => r.failure()?.errorText !== "net::ERR_ABORTED" && problems.push(`request failed: ${r.url()}: ${r.failure()?.errorText}`));
  p.on("response", (r) => {
    if (r.status() >= 400) problems.push(`request ${r.url()}: status ${r.status()}`);
  });
}
watch(page);

async function open(hash = "", p = page) {
  await p.goto("about:blank"); // a load of its own, even for another hash
  await p.goto(url + hash);
  await p.waitForFunction(() => document.getElementById("state").textContent === "ready");
}
const stateIs = (...states) =>
  page.waitForFunction((s) => s.includes(window.playground.state()), states, { timeout: 60000 });
const idle = () => stateIs("idle");
const output = (p = page) => p.evaluate(() => window.playground.output());
const status = () => page.locator("#output .status").last().textContent();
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
// What the native qrvm does with a program: standard output and status.
function native(program, input = "", args = []) {
  const dir = mkdtempSync(join(tmpdir(), "qrvm-browser-"));
  try {
    const file = join(dir, "program");
    writeFileSync(file, program, "latin1");
    const r = spawnSync(qrvm, [...args, file], { input: Buffer.from(input, "latin1"), maxBuffer: 1 << 28 });
    return { out: r.stdout.toString("latin1"), err: r.stderr.toString("latin1").replaceAll(file, "program"), status: r.status };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
const cellText = (bank, i) => page.locator(`#bank-${bank} td[data-address]`).nth(i).textContent();
const writtenCells = (bank) =>
  page.$$eval(`#bank-${bank} td.written`, (cells) => cells.map((c) => Number(c.dataset.address)));
const markedText = () => page.$$eval(".cm-step", (m) => m.map((e) => e.textContent).join(""));
const markedLine = () => page.$$eval(".cm-step-line", (m) => m.map((e) => e.textContent));

// The long tasks of the main thread (over 50 ms, as the browser's
// observer reports them) from now on.
async function observeLongTasks() {
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
  });
}
const longTasks = () => page.evaluate(() => window.longTasks);
// The bound the page keeps: no task over 100 ms. A loaded machine (a test
// run in parallel, a collection of the heap) can stretch one task past it
// once, where a page that freezes is over it every time: `work` runs up to
// three times, and the bound must hold in one of them.
const kLongest = 100;
async function withinLongest(what, work) {
  const seen = [];
  for (let attempt = 0; attempt < 3; ++attempt) {
    await observeLongTasks();
    await work();
    const longest = Math.max(0, ...(await longTasks()));
    if (longest <= kLongest) return;
    seen.push(Math.round(longest));
  }
  check(false, `${what}: the longest main-thread task was ${seen.join(", ")} ms in three tries`);
}

// Resolves once the page holds still: its output drawn (on the
// playground), and two frames in a row with no change to the document (axe
// reads the nodes it found again later, and fails on one taken out
// meanwhile).
const settled = () =>
  page.evaluate(async () => {
    await window.playground?.output();
    await new Promise((resolve) => {
      let changed = true;
      const observer = new MutationObserver(() => (changed = true));
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      let quiet = 0;
      const frame = () => {
        quiet = changed ? 0 : quiet + 1;
        changed = false;
        if (quiet < 2) return requestAnimationFrame(frame);
        observer.disconnect();
        resolve();
      };
      requestAnimationFrame(frame);
    });
  });
// axe-core's violations on the page as it is now.
async function axe(what) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: readFileSync(axeSource, "utf8") });
  await settled();
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`));
  check(violations.length === 0, `axe, ${what}:\n  ${violations.join("\n  ")}`);
}

const tests = {
  // Every example from the menu, in learning order, against the native
  // qrvm's output; the one that runs "exec" by the page's rule: each
  // "exec" stores -1.
  async examples() {
    await open();
    const names = await page.$$eval("#examples option", (o) => o.filter((x) => x.value).map((x) => x.textContent));
    check(names.length === readdirSync(examplesDir).filter((f) => f.endsWith(".qa")).length, "every example is in the menu");
    check(names[0].startsWith("tour.qa: ") && names[1].startsWith("hello.qa: "), `the tour first: ${names.slice(0, 2)}`);
    for (let i = 0; i < names.length; ++i) {
      await page.selectOption("#examples", String(i));
      await page.click("#open-example");
      const { name, program, input } = await page.evaluate(async (i) => (await (await fetch("examples.json")).json())[i], i);
      await page.click("#run");
      await idle();
      const got = await output();
      // The page runs no host commands: as qrvm --no-exec, whose note on
      // standard error the page shows.
      const real = spawnSync(qrvm, ["--no-exec", name], { input, encoding: "utf8", cwd: examplesDir });
      const want = real.stdout;
      const notes = await page.locator("#notes").textContent();
      check(notes === real.stderr.trimEnd(), `${name}: the notes are qrvm's standard error:\n${notes}\n${real.stderr}`);
      check(got === want, `${name}: output\n${got}\nexpected\n${want}`);
      check((await status()) === `exit status ${real.status}`, `${name}: ${await status()}, native ${real.status}`);
    }
  },

  // The lint's warnings are notes under the output, as qrvm --lint writes
  // them; on by default, and the setting, kept in local storage, turns
  // them off.
  async lint() {
    const program = "set 0 7 1\ncopy 0 1 3\nsset 130  two blanks\nend\n";
    await open();
    check(await page.isChecked("#lint"), "the lint is on by default");
    await setProgram(program);
    await page.click("#run");
    await idle();
    const want = native(program, "", ["--lint", "--no-exec"]).err.trimEnd();
    check(want.split("\n").length === 2, `qrvm --lint warns twice:\n${want}`);
    const noteLines = () => page.$$eval("#notes p", (ps) => ps.map((p) => p.textContent).join("\n"));
    let notes = await noteLines();
    check(notes === want, `the notes are qrvm --lint's warnings:\n${notes}\n${want}`);
    // Input that ran out: the advice names the box, not qrvm's command line.
    const reader = "sget 130\nsput 130\nend\n";
    await setProgram(reader);
    await page.click("#run");
    await idle();
    const advised = native(reader, "", ["--lint", "--no-exec"]).err.trimEnd().replace("(qrvm FILE < INPUT)", "(type it into the Console input box)");
    notes = await noteLines();
    check(notes === advised && advised.includes("Console input box"), `the advice names the console box:\n${notes}\n${advised}`);
    await page.uncheck("#lint");
    await open();
    check(!(await page.isChecked("#lint")), "the setting is kept across a reload");
    await setProgram(program);
    await page.click("#run");
    await idle();
    notes = await noteLines();
    check(!notes.includes("warning:"), `no warning with the lint off:\n${notes}`);
    check((await output()) === native(program).out, "and the output is the same");
    await page.check("#lint");
  },

  // Step through a small program: the marked place, the banks, the cells
  // written; a pass of a "while" is one step.
  async step() {
    await open();
    await setProgram("set 0 5 1\nset 1 1 1 set 2 3 1\nwhile 1 2 les 0 plus 2 1 2 1 2 1 2 1\nput 2 1\nend\n");
    const step = async () => {
      await page.click("#step");
      await stateIs("paused", "idle");
    };
    await step();
    check((await markedText()) === "set", "first step marks the first set");
    check(await page.evaluate(() => window.playground.editor.state.readOnly), "the program cannot be edited while it runs");
    check((await cellText("integers", 0)) === "5", "cell 0 holds 5 after the first step");
    check(JSON.stringify(await writtenCells("integers")) === "[0]", "cell 0 is marked written");
    check(await page.evaluate(() => document.activeElement.id === "step"), "the focus stays on Step");
    await step();
    await step();
    check((await cellText("integers", 2)) === "3", "cell 2 holds 3 before the loop");
    await step(); // the first pass
    check((await markedLine())[0]?.startsWith("while"), "a pass marks the while");
    check((await cellText("integers", 2)) === "4", "one pass: cell 2 holds 4");
    check(JSON.stringify(await writtenCells("integers")) === "[2]", "the pass wrote cell 2");
    check((await page.locator("#effect").textContent()).includes("int 2 = 4"), "the tracer's line for the pass");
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
    check((await page.evaluate(() => window.playground.state())) === "running", `a slow run runs: ${await page.evaluate(() => window.playground.state())} ${await output()}`);
    await page.click("#stop");
    await idle();
    check((await output()) === banner, `stopped before the put: ${await output()}`);
    check((await status()) === "stopped by the user", `Stop says so: ${await status()}`);
    check(Number(await cellText("integers", 0)) === 5, "stopped after the first command");
  },

  // What the machine reads, shown: each step marks the command word and
  // the words it read, a pass's group on its own line; the trace names the
  // pass's operands' place.
  async reads() {
    await open();
    await setProgram("set 1 1 1 set 2 3 1\nnop a comment\nwhile 1 0 les 2 plus\n0 1 0 1\n0 1 0 1\n0 1 0 1\nput 0 1\nend\n");
    const read = () => page.$$eval(".cm-read", (m) => m.map((e) => e.textContent));
    const readLines = () => page.$$eval(".cm-line", (ls) => ls.map((l, i) => (l.classList.contains("cm-read-line") || l.classList.contains("cm-step-line") ? i + 1 : 0)).filter(Boolean));
    const step = async () => {
      await page.click("#step");
      await stateIs("paused", "idle");
    };
    await step();
    check(JSON.stringify(await read()) === '["set 1 1 1"]', `the first step read: ${await read()}`);
    await step();
    check(JSON.stringify(await read()) === '["set 2 3 1"]', `the second: ${await read()}`);
    await step(); // the first pass: the loop's head and its first group
    check(JSON.stringify(await read()) === '["while 1 0 les 2 plus","0 1 0 1"]', `the first pass read: ${await read()}`);
    check(JSON.stringify(await readLines()) === "[3,4]", `on lines 3 and 4: ${await readLines()}`);
    check((await markedText()) === "while", "the command word marked");
    await step(); // the second pass: its group alone, on line 5
    check(JSON.stringify(await read()) === '["0 1 0 1"]' && JSON.stringify(await readLines()) === "[3,5]", `the second pass read line 5: ${await read()} ${await readLines()}`);
    check((await page.locator("#effect").textContent()).includes("plus 0 1 0 1 (operands at 5:1) => int 0 = 2"), `the trace names the pass's operands: ${await page.locator("#effect").textContent()}`);
    await step(); // the last pass, which ends the loop
    await step();
    check(JSON.stringify(await read()) === '["put 0 1"]', `put read: ${await read()}`);
    await page.click("#continue");
    await idle();
    // The trace of qrvm names them too.
    const traced = native("set 1 1 1\nwhile 1 0 les 1 plus\n0 1 0 1\n", "", ["--trace"]).err;
    check(traced.includes("plus 0 1 0 1 (operands at 3:1) => int 0 = 1"), `qrvm --trace: ${traced}`);
  },

  // Help while typing: the check run's report and the lint's warning at
  // their words, their hints as quick fixes; hover on a comparison and on
  // a number read as a cell; Format as qrvm --format.
  async help() {
    await open();
    const doc = () => page.evaluate(() => window.playground.editor.state.doc.toString());
    const typo = "set 0 1 1\nput 0 1\nplsu 0 0 0 1\nend\n";
    await setProgram(typo);
    await page.waitForSelector(".cm-lintRange-error", { timeout: 15000 });
    check((await page.locator(".cm-lintRange-error").textContent()) === "plsu", "the failing word is marked as you type");
    const word = await page.locator(".cm-lintRange-error").boundingBox();
    await page.mouse.move(word.x + 5, word.y + 5);
    await page.waitForSelector(".cm-tooltip-lint");
    const said = await page.locator(".cm-tooltip-lint .cm-diagnostic").first().textContent();
    const real = native(typo).err.trimEnd();
    check(said.startsWith(real), `the report as qrvm gives it:\n${said}\n${real}`);
    await page.click('.cm-tooltip-lint button:has-text("Change to \\"plus\\"")');
    check((await doc()) === typo.replace("plsu", "plus"), `the quick fix: ${await doc()}`);
    await page.mouse.move(0, 0);
    await page.waitForFunction(() => !document.querySelector(".cm-lintRange-error"), null, { timeout: 15000 });
    // The lint's warning: no "end" (and no line feed: then qrvm stops with
    // status 0); its fix adds one.
    await setProgram("set 0 1 1\nput 0 1");
    await page.waitForSelector(".cm-lintRange-warning", { timeout: 15000 });
    const warned = await page.locator(".cm-lintRange-warning").boundingBox();
    await page.mouse.move(warned.x + 2, warned.y + 5);
    await page.waitForSelector(".cm-tooltip-lint");
    check((await page.locator(".cm-tooltip-lint").textContent()).includes('without "end"'), `the warning: ${await page.locator(".cm-tooltip-lint").textContent()}`);
    await page.click('.cm-tooltip-lint button:has-text("Add")');
    check((await doc()) === "set 0 1 1\nput 0 1\nend\n", `"end" added: ${JSON.stringify(await doc())}`);
    await page.mouse.move(0, 0);
    // Each hint's fix is the language server's (its test reads the same
    // cases): the one fix offered, from the gutter's marks, and its text.
    const markers = ".cm-lint-marker";
    for (const k of fixCases) {
      await setProgram("end\n");
      await page.waitForFunction((m) => !document.querySelector(m), markers, { timeout: 20000 });
      await setProgram(k.text);
      await page.waitForSelector(markers, { timeout: 20000 });
      const offered = [];
      for (let i = 0; i < (await page.locator(markers).count()); ++i) {
        const box = await page.locator(markers).nth(i).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.waitForSelector(".cm-tooltip-lint");
        offered.push(...(await page.locator(".cm-tooltip-lint .cm-diagnosticAction").allTextContents()));
        if (offered.length) break;
        await page.mouse.move(0, 0);
        await page.waitForFunction(() => !document.querySelector(".cm-tooltip-lint"));
      }
      if (!check(offered.length === 1 && offered[0] === k.title, `${k.hint}: the fixes offered: ${JSON.stringify(offered)}`)) continue;
      await page.click(".cm-tooltip-lint .cm-diagnosticAction");
      check((await doc()) === k.fixed, `${k.hint}: fixed as the language server fixes it: ${JSON.stringify(await doc())}`);
      await page.mouse.move(0, 0);
    }
    // Hover: a comparison word, and a number read as a cell with its value
    // at the end of the check run.
    await setProgram("set 5 65 1\nif 1 5 grt 5 put 5 1\nput 5 1\nend\n");
    await page.waitForFunction(() => window.playground.helped(), null, { timeout: 20000 }); // the check run and the scan
    const hover = async (line, nth) => {
      const box = await page.locator(".cm-line").nth(line).locator("span").nth(nth).boundingBox();
      await page.mouse.move(box.x + 3, box.y + 5);
      await page.waitForSelector(".cm-tooltip .help");
      const text = await page.locator(".cm-tooltip .help").textContent();
      await page.mouse.move(0, 0);
      await page.waitForFunction(() => !document.querySelector(".cm-tooltip .help"));
      return text;
    };
    const comparison = await hover(1, 3); // if 1 5 [grt]
    check(comparison.startsWith("grt: a comparison") && comparison.includes("greater than"), `hover on a comparison: ${comparison}`);
    const cell = await hover(2, 1); // put [5] 1
    check(cell.includes("integers cell 5: 65 when the program ends"), `hover on a cell: ${cell}`);
    await setProgram("nop a comment\nsset 130 some text\nbogus\nend\n");
    await page.waitForFunction(() => window.playground.helped(), null, { timeout: 20000 });
    // Over the text at a place of the document.
    const hoverAt = async (pos) => {
      const at = await page.evaluate((p) => window.playground.editor.coordsAtPos(p), pos);
      await page.mouse.move(at.left + 2, (at.top + at.bottom) / 2);
      await page.waitForSelector(".cm-tooltip .help");
      const text = await page.locator(".cm-tooltip .help").textContent();
      await page.mouse.move(0, 0);
      await page.waitForFunction(() => !document.querySelector(".cm-tooltip .help"));
      return text;
    };
    check((await hoverAt(5)).startsWith("a comment"), "hover on a comment's text");
    check((await hoverAt(25)).startsWith('the text "sset" stores'), "hover on an sset's text");
    check((await hoverAt(33)).startsWith("names no command"), "hover on a word that names no command");
    // Format, as qrvm --format, one Undo away.
    const loose = "set 0 1 1 put 0 1 set 1 2 1\nwhile 1 0 les 1 plus 0 1 0 1 0 1 0 1\nend\n";
    await setProgram(loose);
    await page.click("#format");
    await page.waitForFunction((t) => window.playground.editor.state.doc.toString() !== t, loose);
    check((await doc()) === native(loose, "", ["--format"]).out, `Format: ${await doc()}`);
    await page.click(".cm-content");
    await page.keyboard.press("Control+z");
    check((await doc()) === loose, "Undo takes it back");
    await page.keyboard.press("Shift+Alt+F");
    await page.waitForFunction((t) => window.playground.editor.state.doc.toString() !== t, loose);
    check((await doc()) === native(loose, "", ["--format"]).out, "Shift+Alt+F formats");
  },

  // Time both ways: Step back and the timeline over the recorded steps
  // (the core's recorder), breakpoints by a click in the gutter (and F9),
  // run to the cursor.
  async timeline() {
    await open();
    await setProgram("set 0 1 1\nset 0 2 1\nset 0 3 1\nput 0 1\nend\n");
    const cell = () => cellText("integers", 0);
    const until = async (text) => page.waitForFunction((t) => document.querySelector("#bank-integers td[data-address='0']").textContent === t, text);
    for (let i = 0; i < 3; ++i) {
      await page.click("#step");
      await stateIs("paused");
    }
    check((await cell()) === "3" && (await page.locator("#timeline").isVisible()), "three steps, the timeline shown");
    check((await page.getAttribute("#timeline-range", "max")) === "3", `the timeline's steps: ${await page.getAttribute("#timeline-range", "max")}`);
    await page.click("#step-back");
    await until("2");
    check(JSON.stringify(await markedLine()) === '["set 0 3 1"]', `a step back: before the third set: ${await markedLine()}`);
    await page.keyboard.press("Shift+F10");
    await until("1");
    check((await page.locator("#effect").textContent()).startsWith("step 1 of 3"), `where the view is: ${await page.locator("#effect").textContent()}`);
    await page.$eval("#timeline-range", (r) => {
      r.value = "0";
      r.dispatchEvent(new Event("input"));
    });
    await until("0");
    check(JSON.stringify(await markedLine()) === '["set 0 1 1"]', "the timeline's first step");
    check((await page.getAttribute("#step-back", "aria-disabled")) === "true", "no step before the first");
    await page.click("#step"); // forward through the recorded steps
    await until("1");
    await page.click("#continue");
    await idle();
    check((await output()) === banner + "3\nQrVM Stopped\n", `Continue runs on from the live step: ${await output()}`);
    // A breakpoint on line 4: Run pauses on entering it, before the put.
    const gutter = await page.locator(".cm-breakpoint-gutter").boundingBox();
    const line4 = await page.locator(".cm-line").nth(3).boundingBox();
    await page.mouse.click(gutter.x + gutter.width / 2, line4.y + line4.height / 2);
    check((await page.locator(".cm-breakpoint-gutter .cm-gutterElement:not([style*='hidden']) .cm-breakpoint").count()) === 1, "a click in the gutter sets a breakpoint");
    await page.click("#run");
    await stateIs("paused");
    check((await cell()) === "3" && (await output()) === banner, `paused at the breakpoint, before the put: ${await output()}`);
    check((await page.locator("#state").textContent()) === "paused at a breakpoint", "and says so");
    check(await page.locator("#timeline").isVisible(), "the steps before it recorded");
    await page.click("#continue");
    await idle();
    check((await output()) === banner + "3\nQrVM Stopped\n", "Continue from the breakpoint");
    await page.mouse.click(gutter.x + gutter.width / 2, line4.y + line4.height / 2);
    check((await page.locator(".cm-breakpoint-gutter .cm-gutterElement:not([style*='hidden']) .cm-breakpoint").count()) === 0, "a second click clears it");
    // Run to the cursor: line 3.
    const line3 = await page.locator(".cm-line").nth(2).boundingBox();
    await page.mouse.click(line3.x + 4, line3.y + line3.height / 2);
    await page.click("#run-to");
    await stateIs("paused");
    check((await cell()) === "2", `run to the cursor stops before line 3: ${await cell()}`);
    await page.keyboard.press("F9");
    check((await page.locator(".cm-breakpoint-gutter .cm-gutterElement:not([style*='hidden']) .cm-breakpoint").count()) === 1, "F9 sets a breakpoint on the cursor's line");
    await page.click("#stop");
    await idle();
    // Past the recorder's budget: each step copies a megabyte string (the
    // recorder keeps it before and after), paused at the end. The steps
    // that fell out are seen by running again from the start; the output
    // pane shows the output as it was at the step.
    await page.keyboard.press("F9"); // off again
    const megabyte = "sset 130 " + "q".repeat(63) + "\n" + "splus 130 130 130\n".repeat(14);
    const long = megabyte + "set 1 1 1\nset 5 7 1\nput 5 1\n" + "scopy 130 131\nplus 0 1 0 1\n".repeat(40) + "put 0 1\nend\n";
    await setProgram(long);
    await page.evaluate((line) => {
      const e = window.playground.editor;
      e.dispatch({ selection: { anchor: e.state.doc.line(line).from } });
    }, long.split("\n").length - 2);
    await page.click("#run-to");
    await stateIs("paused");
    const shown = () => page.evaluate(() => window.playground.shownOutput());
    const first = Number(await page.getAttribute("#timeline-range", "min"));
    const dropped = Number(/\(the first (\d+) seen by running again/.exec(await page.locator("#timeline-at").textContent())?.[1] ?? 0);
    check(first === 0 && dropped >= 20, `the first steps fell out, and are still on the timeline: from ${first}, ${dropped} dropped`);
    check((await cell()) === "40" && (await shown()) === banner + "7\n", `paused at the end: ${await cell()}`);
    const slide = (k) =>
      page.$eval("#timeline-range", (r, v) => {
        r.value = String(v);
        r.dispatchEvent(new Event("input"));
      }, k);
    const at = (k) => page.waitForFunction((s) => document.getElementById("effect").textContent.startsWith(`step ${s} of`), k, { timeout: 60000 });
    // Step 17 is the put; the copies and the additions follow, in turn:
    // before step s, (s - 18) / 2 additions made.
    const added = (s) => String(Math.floor((s - 18) / 2));
    for (const s of [dropped, dropped - 1, dropped - 2]) {
      await slide(s);
      await at(s);
      check((await cell()) === added(s), `step ${s}, ${s < dropped ? "run again" : "kept"}: ${await cell()}, not ${added(s)}`);
      check((await shown()) === banner + "7\n", `its output as it was then: ${JSON.stringify(await shown())}`);
    }
    await slide(17);
    await at(17);
    check((await cellText("integers", 5)) === "7" && (await shown()) === banner, `before the put: no output yet: ${JSON.stringify(await shown())}`);
    check(JSON.stringify(await markedLine()) === '["put 5 1"]', `the put marked: ${await markedLine()}`);
    await page.click("#step"); // forward, in the run again
    await at(18);
    check((await shown()) === banner + "7\n", `after the put: its line: ${JSON.stringify(await shown())}`);
    await page.click("#continue");
    await idle();
    check((await output()) === native(long).out && (await shown()) === native(long).out, `Continue: the whole output again: ${(await output()).slice(-40)}`);
  },

  // The machine beside the code: while stepping, the marked command and
  // the cells in use (each whole, the last step's marked) are in view
  // together, and the run controls whatever is scrolled; on a phone, tabs.
  async machine() {
    await page.setViewportSize({ width: 1366, height: 900 });
    await open();
    const text = "s".repeat(62);
    await setProgram(`set 0 5 1\nsset 130 ${text}\nset 1 1 1 set 2 3 1\nwhile 1 2 les 0 plus 2 1 2 1 2 1 2 1\nput 2 1\nend\n`);
    const inView = (selector) =>
      page.$eval(selector, (e) => {
        // Not under the run controls, which stay on top.
        const bar = document.querySelector(".toolbar");
        const top = bar.contains(e) ? 0 : bar.getBoundingClientRect().bottom;
        const r = e.getBoundingClientRect();
        return r.height > 0 && r.top >= top && r.bottom <= innerHeight;
      });
    const rows = () => page.$$eval("#in-use tbody tr", (rs) => rs.map((r) => `${r.querySelector("th")?.textContent}=${r.querySelector("td").textContent}${r.classList.contains("written") ? " *" : ""}`));
    const step = async () => {
      await page.click("#step");
      await stateIs("paused", "idle");
    };
    check((await rows()).join() === "undefined=Run or Step to see the cells the program writes.", `before a run: ${await rows()}`);
    await step();
    await step();
    check((await rows()).join("|") === `int 0=5|string 130=" ${text}" (63 bytes) *`, `the cells in use, whole: ${await rows()}`);
    check((await inView(".cm-step")) && (await inView("#in-use tr.written")), "the marked command and the cell it wrote are in view together");
    await step();
    await step();
    await step(); // a pass
    check((await rows()).includes("int 2=4 *"), `the pass wrote cell 2: ${await rows()}`);
    check((await inView(".cm-step")) && (await inView("#in-use tr.written")), "in view together at the loop");
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    for (const id of ["#step", "#continue", "#stop"]) check(await inView(id), `${id} in view with the page scrolled down`);
    await page.click("#continue");
    await idle();
    // The full banks on demand.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.click(".all-banks");
    await page.waitForTimeout(100);
    check(await inView("#banks-title"), "all the banks, a link away");
    // A phone: one tab at a time, the page a few screens at most.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.evaluate(() => window.scrollTo(0, 0));
    check(await page.locator("#tabs").isVisible(), "tabs on a phone");
    const tall = await page.evaluate(() => document.documentElement.scrollHeight);
    check(tall < 2500, `the Program tab is ${tall} px tall`);
    await page.click("#tab-machine");
    check((await page.locator("#bank-integers").isVisible()) && !(await page.locator("#editor").isVisible()), "the Machine tab shows the banks");
    await page.focus("#tab-machine");
    await page.keyboard.press("ArrowLeft");
    check((await page.getAttribute("#tab-output", "aria-selected")) === "true" && (await page.locator("#output").isVisible()), "arrows move between the tabs");
    await page.click("#tab-program");
    await step();
    check((await page.locator("#editor").isVisible()) && (await page.locator("#in-use").isVisible()), "stepping keeps the program and the cells in use");
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    check(await inView("#step"), "Step in view on a phone, scrolled down");
    await page.click("#stop");
    await idle();
    await page.click("#run");
    await idle();
    check((await page.getAttribute("#tab-output", "aria-selected")) === "true", "a run shows its output");
    await page.click("#tab-program");
    await page.click(".all-banks");
    check((await page.getAttribute("#tab-machine", "aria-selected")) === "true", "all the banks: the Machine tab");
  },

  // Stop in every state: a loop far too long to wait for, unwatched (each
  // pass copies a megabyte: a minute or more, where passes of "nop" end
  // in half a second, sooner than a loaded machine clicks Stop), paused,
  // slow, waiting for typed input; the page runs again afterwards.
  async stop() {
    await open();
    const megabyte = "sset 130 " + "q".repeat(63) + "\n" + "splus 130 130 130\n".repeat(14);
    await setProgram(megabyte + "set 1 1 1\nwhile 1 0 equ 0 scopy\n" + "130 131\n".repeat(2_500_000));
    // Stopped at its first picture of the banks, long before its end.
    // The machine answers Stop in a few tens of milliseconds; a loaded
    // machine can hold the worker past the page's wait once, where a worker
    // that does not hear Stop misses it every time: three tries.
    for (let attempt = 0; ; ++attempt) {
      await page.click("#run");
      await page.waitForFunction(() => window.playground.banks()?.integers[1] === 1);
      check((await page.evaluate(() => window.playground.state())) === "running", "the loop runs");
      await page.click("#stop");
      await idle();
      check((await cellText("integers", 1)) === "1", "the banks are there after Stop");
      check((await page.locator("#state").textContent()) === "stopped by the user", `the state says stopped: ${await page.locator("#state").textContent()}`);
      await output();
      if ((await status()) === "stopped by the user" || attempt === 2) break;
    }
    check((await status()) === "stopped by the user", `the machine itself answered Stop: ${await status()}`);
    check((await page.$$eval(".cm-step-line", (m) => m.map((e) => e.textContent).join(""))).startsWith("while"), `the loop is marked: ${await page.$$eval(".cm-step-line", (m) => m.map((e) => e.textContent).join(""))} ${await page.locator("#state").textContent()}`);
    // Paused inside the same loop: Pause, then Stop.
    await page.click("#run");
    await page.waitForFunction(() => window.playground.banks()?.integers[1] === 1); // in the loop
    await page.click("#step"); // "Pause" while running
    await stateIs("paused");
    check((await page.$$eval(".cm-step-line", (m) => m.map((e) => e.textContent).join(""))).startsWith("while"), "paused in the loop");
    await page.keyboard.press("Escape");
    await idle();
    check((await page.locator("#state").textContent()) === "stopped by the user", "Escape stops a paused run");
    // Waiting for typed input.
    await page.check('input[value="prompt"]');
    await page.click("#run");
    await stateIs("waiting");
    await page.click("#stop");
    await idle();
    await page.check('input[value="program"]');
    await setProgram("set 0 7 1 put 0 1 end\n");
    await page.click("#run");
    await idle();
    check((await output()) === banner + "7\nQrVM Stopped\n", "a run after Stop");
  },

  // Never frozen: 150,000 lines printed as fast as possible, and a 16 MB
  // program run slowly and stepped; no task of the main thread over
  // 100 ms meanwhile. The output keeps its end and says what it dropped.
  async frozen() {
    await open();
    const lines = 150_000;
    const printing = "sset 130 " + "z".repeat(40) + "\n" + "sput 130\n".repeat(lines) + "end\n";
    await setProgram(printing);
    await withinLongest(`printing ${lines} lines`, async () => {
      await page.click("#run");
      await idle();
    });
    const want = native(printing).out;
    const got = await output();
    check(got.length > 3_500_000 && got.length < want.length && want.endsWith(got), `the pane keeps the output's end (${got.length} of ${want.length} bytes)`);
    const cut = await page.locator("#output-cut").textContent();
    check(cut.includes(`first ${(want.length - got.length).toLocaleString("en")} bytes are not shown`), `says what it dropped: ${cut} (${want.length - got.length})`);
    // 16 MB of program, its last lines run at 10 commands a second.
    const big = "nop " + "x".repeat(60) + "\n";
    const tail = Array.from({ length: 20 }, (_, i) => `set ${i} ${i + 1} 1\n`).join("");
    await setProgram(big.repeat((16 << 20) / big.length) + tail + "end\n");
    await page.selectOption("#speed", "100");
    await withinLongest("a 16 MB program, slow and stepped", async () => {
      await page.click("#run");
      await page.waitForFunction(() => document.querySelector(".cm-step")?.textContent === "set", null, { timeout: 60000 });
      await page.click("#step"); // Pause
      await stateIs("paused");
      for (let i = 0; i < 2; ++i) {
        await page.click("#step");
        await stateIs("paused", "idle");
      }
      await page.click("#stop");
      await idle();
    });
    check((await cellText("integers", 0)) === "1", "it ran its last lines");
  },

  // A qrasm session: prompts where qrasm puts them, a console value typed
  // into the same stream, a read that waits; the typed history; Ctrl+D.
  async prompt() {
    await open();
    await page.check('input[value="prompt"]');
    await page.click("#run");
    await stateIs("waiting");
    // The last read waits 1000 control commands deep.
    const deep = "if 1 0 equ 0 ".repeat(1000) + "get 3 1";
    const typed = [deep, "7", "get 0 1", "41", "set 1 1 1 plus 0 1 0 1", "put 0 1"];
    for (const line of typed) {
      await page.fill("#typed", line);
      await page.press("#typed", "Enter");
      await stateIs("waiting");
      if (line.startsWith("set 1"))
        check(JSON.stringify(await writtenCells("integers")) === "[0,1]", "the cells the last line wrote are marked");
    }
    check((await output()) === banner + ">>>>>>>>>>>>>>>42\n>>>", `the session so far:\n${await output()}`);
    check((await cellText("integers", 3)) === "7", "the read 1000 levels deep");
    check((await cellText("integers", 0)) === "42", "cell 0 holds 42 while the session waits");
    await page.press("#typed", "ArrowUp");
    check((await page.inputValue("#typed")) === "put 0 1", "Up brings back the last line");
    await page.press("#typed", "ArrowUp");
    check((await page.inputValue("#typed")) === typed[4], "Up again, the one before");
    await page.press("#typed", "ArrowDown");
    await page.press("#typed", "Enter"); // put 0 1 again
    await stateIs("waiting");
    await page.press("#typed", "Control+d");
    await idle();
    const real = spawnSync(qrasm, [], { input: typed.join("\n") + "\nput 0 1\n", encoding: "utf8" });
    check((await output()) === real.stdout, `Ctrl+D ends the session as qrasm's end of input does:\n${await output()}\n${real.stdout}`);
    check((await status()) === `exit status ${real.status}`, `status ${await status()}, qrasm ${real.status}`);
  },

  // A failing program: the output as qrvm prints it, the report beside it
  // as qrvm gives it on standard error, the failing word marked.
  async failure() {
    await open();
    // An example first: once its text is replaced, the report no longer
    // names the example's file.
    await page.selectOption("#examples", "0");
    await page.click("#open-example");
    const program = "set 0 1 1\nput 0 1\nplsu 0 1 2 1\nend\n";
    await setProgram(program);
    await page.click("#run");
    await idle();
    const real = native(program);
    check((await output()) === real.out, "the failing output");
    check((await status()) === `exit status ${real.status}`, `exit status ${real.status}`);
    const why = await page.locator("#failure").textContent();
    check(why === real.err, `the report as qrvm gives it:\n${why}\n${real.err}`);
    const marked = await page.$$eval(".cm-failure", (m) => m.map((e) => e.textContent).join(""));
    check(marked === "plsu", `the failing word is marked: ${marked}`);
    // Typed programs go to the worker in pieces of 2 MB: lines that meet
    // between pieces, and a pair of surrogates across a piece's end.
    const piece = 2 << 20;
    for (const typed of [
      "nop\n".repeat(700_000) + "set 0 7 1 put 0 1 plsu 0\nend\n",
      "set 0 1 1 " + " ".repeat(piece - 11) + "\u{1f600} 2\nend\n",
    ]) {
      await setProgram(typed);
      await page.click("#run");
      await idle();
      const want = native(Buffer.from(typed, "utf8").toString("latin1"));
      const got = await page.locator("#failure").textContent();
      check((await output()) === want.out && got === want.err, `a typed program of ${typed.length} characters:\n${got}\n${want.err}`);
      // Marked by the line and column the report names, in the last piece.
      const word = await page.$$eval(".cm-failure", (m) => m.map((e) => e.textContent).join(""));
      check(word === (typed.includes("plsu") ? "plsu" : "\u{1f600}"), `the failing word of ${typed.length} characters is marked: ${word}`);
    }
    // A machine that is not ready yet when the program's last piece and
    // its end come still reads it to its end (no "end" stops it before),
    // and fails there as qrvm does.
    const early = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const w = new Worker("worker.js");
          const output = [];
          const timer = setTimeout(() => (w.terminate(), resolve("no exit")), 30_000);
          w.onmessage = ({ data }) => {
            if (data.type === "output") output.push(...data.bytes);
            if (data.type !== "exit") return;
            clearTimeout(timer);
            w.terminate();
            resolve(`${data.status} ${String.fromCharCode(...output).includes("\n7\n") ? "7" : "no 7"}`);
          };
          const start = { type: "start", input: "", prompt: false, stepping: false, delay: 0, name: "p", follows: true };
          w.postMessage({ type: "program", text: "set 0 7 1\n", size: 22 });
          w.postMessage(start);
          w.postMessage({ type: "program", text: "put 0 1\n" });
          w.postMessage({ type: "program-end" });
        }),
    );
    check(early === "255 7", `a program whose end came before the machine was ready: ${early}`);
    // A string that doubles until the browser's memory for the page runs
    // out: the page says so (and no error reaches the console).
    await setProgram("sset 130 0123456789abcdef\n" + "splus 130 130 130\n".repeat(40) + "end\n");
    await page.click("#run");
    await idle();
    check((await status()).startsWith("the machine ran out of memory"), `out of memory: ${await status()}`);
    check((await page.locator("#state").textContent()) === "out of memory", "the state says out of memory");
  },

  // Nothing lost: every byte of the program (a lone CR, NUL, invalid
  // UTF-8) reaches the core, through a link, a file and local storage; a
  // program too long for a link is kept all the same; a broken link says
  // so.
  async keep() {
    await open();
    const bytes = Buffer.from("sset 130 a\rb\nsput 130\nsset 131 \x00\xff\xc3\xa9\xe2\x82\nsput 131\nend\n", "latin1");
    const dir = mkdtempSync(join(tmpdir(), "qrvm-upload-"));
    const file = join(dir, "odd.qa");
    writeFileSync(file, bytes);
    await page.setInputFiles("#upload", file);
    await page.waitForFunction((n) => window.playground.bytes().length === n, bytes.length);
    check(Buffer.from(await page.evaluate(() => [...window.playground.bytes()])).equals(bytes), "the uploaded file's bytes in the editor");
    const real = spawnSync(qrvm, [file]);
    rmSync(dir, { recursive: true, force: true });
    await page.click("#run");
    await idle();
    const got = await page.evaluate(() => window.playground.output());
    check(got === real.stdout.toString("utf8"), `the odd bytes run as in qrvm:\n${JSON.stringify(got)}\n${JSON.stringify(real.stdout.toString("utf8"))}`);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    const saved = readFileSync(await download.path());
    check(saved.equals(bytes), "the download holds the same bytes");
    await page.waitForTimeout(400); // kept and linked after a short pause
    const link = await page.evaluate(() => location.href);
    const other = await context.newPage();
    watch(other);
    await open(link.slice(url.length), other);
    check(Buffer.from(await other.evaluate(() => [...window.playground.bytes()])).equals(bytes), "the link holds the same bytes");
    await other.close();
    // Kept in this browser: a program far too long for a link.
    const long = "nop " + "y".repeat(100) + "\n";
    await setProgram(long.repeat(2000) + "end\n", "12\n");
    await page.waitForTimeout(400);
    check(await page.evaluate(() => location.hash === ""), "no link for 200 KB");
    check((await page.getAttribute("#share", "aria-disabled")) === "true", "Copy link says it cannot");
    await open();
    check((await page.evaluate(() => window.playground.editor.state.doc.toString())) === long.repeat(2000) + "end\n", "the long program is kept");
    check((await page.inputValue("#console")) === "12\n", "its console input too");
    // A broken link: says so and keeps what this browser holds.
    await open("#program=@@@");
    check((await page.locator("#notes").textContent()).includes("This link is broken"), "a broken link says so");
    check((await page.evaluate(() => window.playground.editor.state.doc.length)) === long.length * 2000 + 4, "the kept program stays");
  },

  // Nothing lost: a draft for the learner's own program and one for each
  // lesson; whatever replaces the editor's text (an example, a file, a
  // solution) keeps it first and offers it back, across a reload too; a
  // link opens as a draft of its own; a program past local storage's
  // limit is kept all the same.
  async drafts() {
    await open();
    const doc = (p = page) => p.evaluate(() => window.playground.editor.state.doc.toString());
    const kept = (p = page) => p.evaluate(() => window.playground.kept());
    const type = async (text) => {
      await page.click(".cm-content");
      await page.keyboard.press("Control+a");
      await page.keyboard.type(text);
      await page.keyboard.press("Escape"); // the completion list
      await kept();
    };
    const place = () => page.locator("#place-name").textContent();
    const offered = () => page.locator("#kept").isVisible();
    const mine = "set 0 11 1 put 0 1 end";
    await type(mine);
    check((await place()) === "Your program", `the own program's place: ${await place()}`);
    check(!(await offered()), "nothing kept before anything is replaced");
    // Examples opened one after another: the learner's program stays kept.
    for (const i of ["1", "2"]) {
      await page.selectOption("#examples", i);
      await page.click("#open-example");
      check((await doc()) !== mine && (await offered()), `example ${i} replaces the program and says it is kept`);
    }
    await kept();
    await open();
    check(await offered(), "the kept program is offered after a reload");
    await page.click("#restore");
    check((await doc()) === mine, `Restore brings the program back: ${await doc()}`);
    check(!(await offered()), "an example untouched is not kept in turn");
    await kept();
    await open();
    check((await doc()) === mine, "the own program after a reload");
    // A file replaces it: kept and offered back.
    const dir = mkdtempSync(join(tmpdir(), "qrvm-drafts-"));
    writeFileSync(join(dir, "file.qa"), "set 0 3 1 end\n");
    await page.setInputFiles("#upload", join(dir, "file.qa"));
    await page.waitForFunction(() => window.playground.editor.state.doc.toString() === "set 0 3 1 end\n");
    rmSync(dir, { recursive: true, force: true });
    check(await offered(), "Upload keeps the program");
    await page.click("#restore");
    check((await doc()) === mine, "and Restore brings it back");
    // The tour: each lesson its own draft, the learner's program kept.
    await page.click("#tour-open");
    check((await doc()) === lessons(0).program, "the tour opens with lesson 1's program");
    check((await place()) === "Lesson 1: your draft", `lesson 1's place: ${await place()}`);
    const draft = "set 5 65 1 put 5 1 end";
    await type(draft);
    await page.click("text=Next lesson");
    check((await doc()) === lessons(1).program, `the next lesson opens with its program: ${await doc()}`);
    await page.locator("#tour-lessons button").nth(0).click();
    check((await doc()) === draft, "lesson 1's draft is as it was left");
    await page.click("text=Show a solution");
    check((await doc()) === lessons(0).solution && (await offered()), "a solution keeps the draft");
    await page.click("#restore");
    check((await doc()) === draft, "Restore brings the draft back");
    await kept();
    await open();
    check((await doc()) === draft && (await page.locator("#tour").isVisible()), "a reload stays in the lesson, with its draft");
    await page.click("#my-program");
    check((await doc()) === mine && !(await page.locator("#tour").isVisible()), "My program leaves the tour for the own program");
    // A link in another tab: a draft of its own, the saved program untouched.
    const other = await context.newPage();
    watch(other);
    const linked = "set 0 7 1 put 0 1 end\n";
    await open(`#program=${Buffer.from(linked).toString("base64url")}`, other);
    check((await doc(other)) === linked, "the link's program opens");
    check((await other.locator("#place-name").textContent()).startsWith("A program from a link"), "and says where it is from");
    await other.evaluate(() => window.playground.kept());
    await other.close();
    await open();
    check((await doc()) === mine, "opening a link kept the own program as it was");
    // Past local storage's limit (about five million characters for the
    // page): kept in IndexedDB.
    const long = "nop " + "w".repeat(95) + "\n";
    const big = long.repeat(60_000) + "end\n";
    await setProgram(big);
    await kept();
    await open();
    check((await page.evaluate(() => window.playground.editor.state.doc.length)) === big.length && (await doc()) === big, "a 6 MB program is kept");
    check(!(await page.locator("#keep-note").isVisible()), "and no note says it is not");
  },

  // The program and its input in the address: a link opens them.
  async link() {
    await open();
    await setProgram("get 0 1 put 0 1 end\n", "12\n");
    await page.evaluate(() => document.getElementById("console").dispatchEvent(new Event("input")));
    const b64 = (text) => Buffer.from(text).toString("base64url");
    const hash = `#program=${b64("get 0 1 put 0 1 end\n")}&input=${b64("12\n")}`;
    await page.waitForFunction((hash) => location.hash === hash, hash);
    const link = await page.evaluate(() => location.href);
    const other = await context.newPage();
    watch(other);
    await open(link.slice(url.length), other);
    check((await other.evaluate(() => window.playground.editor.state.doc.toString())) === "get 0 1 put 0 1 end\n", `the linked program: ${await other.evaluate(() => window.playground.editor.state.doc.toString() + location.href)} from ${link}`);
    check((await other.inputValue("#console")) === "12\n", "the linked input");
    await other.click("#run");
    await other.waitForFunction(() => window.playground.state() === "idle");
    check((await output(other)) === banner + "12\nQrVM Stopped\n", "the linked program runs");
  },

  // The keys people expect and where the focus goes.
  async keys() {
    await open();
    await setProgram("set 0 1 1 put 0 1 set 0 2 1 put 0 1 end\n");
    await page.focus("#console");
    await page.keyboard.press("Control+Enter");
    await idle();
    check((await output()) === banner + "1\n2\nQrVM Stopped\n", "Ctrl+Enter runs from the console box");
    await page.keyboard.press("F10");
    await stateIs("paused");
    check((await markedText()) === "set", "F10 steps");
    await page.keyboard.press("F10");
    await stateIs("paused");
    check((await output()) === banner + "1\n", "F10 again: the put ran");
    await page.keyboard.press("F8");
    await idle();
    check((await output()) === banner + "1\n2\nQrVM Stopped\n", "F8 continues");
    for (const id of ["step", "continue", "stop"])
      check(/\((F10|F8|Escape)\)/.test(await page.getAttribute(`#${id}`, "title")), `#${id}'s title names its key`);
    await page.focus("#run");
    await page.keyboard.press("Enter");
    await idle();
    check(await page.evaluate(() => document.activeElement.id === "run"), "the focus stays on Run after the run");
    // The examples menu changes nothing until a choice is made.
    const before = await page.evaluate(() => window.playground.editor.state.doc.toString());
    await page.focus("#examples");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    check((await page.evaluate(() => window.playground.editor.state.doc.toString())) === before, "arrowing through the menu keeps the program");
    await page.keyboard.press("Enter");
    check((await page.evaluate(() => window.playground.editor.state.doc.toString())) !== before, "Enter on the menu opens the example");
    // Hover help and completion from the command table.
    await setProgram("plus 0 1 2 1\n");
    const word = await page.locator(".cm-line .tok-command").first().boundingBox();
    await page.mouse.move(word.x + 5, word.y + 5);
    await page.waitForSelector(".cm-tooltip .help");
    const help = await page.locator(".cm-tooltip .help").textContent();
    check(help.startsWith("plus first second destination ") && help.includes("first + second"), `hover help: ${help}`);
    await page.mouse.move(0, 0);
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\nconv");
    await page.waitForSelector(".cm-tooltip-autocomplete");
    await page.waitForTimeout(300); // the editor takes no Enter just as its list opens
    await page.keyboard.press("Enter");
    check((await page.evaluate(() => window.playground.editor.state.doc.toString())).endsWith("\nconvert"), "completion of a command word");
  },

  // axe-core in the five states: first load, after a run, a failure,
  // paused, prompt mode; in the light and the dark theme.
  async access() {
    for (const [width, height, light] of [[1366, 800, "light"], [1366, 800, "dark"], [390, 844, "light"], [390, 844, "dark"]]) {
      const scheme = `${width} px, ${light}`;
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: light });
      await open();
      await axe(`${scheme}, first load`);
      // The tour open, and the replaced program offered back.
      await page.click("#tour-open");
      await axe(`${scheme}, the tour`);
      await page.click("#tour-open");
      await setProgram("set 0 1 1 end\n");
      await page.selectOption("#examples", "1");
      await page.click("#open-example");
      await axe(`${scheme}, a program kept`);
      await page.click("#dismiss-kept");
      if (width < 800) {
        await page.click("#tab-machine");
        await axe(`${scheme}, the Machine tab`);
        await page.click("#tab-program");
      }
      await page.click("#run");
      await idle();
      await axe(`${scheme}, after a run`);
      await setProgram("set 0 1 1 put 0 1 plsu 0 1 2 1 end\n");
      await page.click("#run");
      await idle();
      await axe(`${scheme}, a failure`);
      await setProgram("set 0 1 1 put 0 1 set 200 1 1 end\n");
      await page.click("#step");
      await stateIs("paused");
      await axe(`${scheme}, paused`);
      await page.click("#stop");
      await idle();
      await page.check('input[value="prompt"]');
      await page.click("#run");
      await stateIs("waiting");
      await axe(`${scheme}, prompt mode`);
      await page.click("#stop");
      await idle();
      await page.check('input[value="program"]');
    }
    // The banks are tables with row and column headers, one cell of each
    // in the tab order, the arrows moving through it, the whole value told.
    await page.setViewportSize({ width: 1366, height: 800 });
    await page.emulateMedia({ colorScheme: "light" });
    await setProgram("set 9 -1000000 1 end\n");
    await page.click("#run");
    await idle();
    check((await page.locator("#bank-integers table th[scope=col]").count()) > 0, "column headers");
    check((await page.locator("#bank-integers table th[scope=row]").count()) > 0, "row headers");
    check((await page.locator(".banks td[tabindex='0']").count()) === 4, "one cell of each bank in the tab order");
    await page.focus("#bank-integers td[tabindex='0']");
    for (let i = 0; i < 9; ++i) await page.keyboard.press("ArrowRight");
    check((await page.locator("#cell-detail").textContent()) === "Integers, cell 9: -1000000", `the focused cell's whole value: ${await page.locator("#cell-detail").textContent()}`);
  },

  // Readable on any screen: no sideways scrolling from 320 px up, every
  // numeric cell's whole value in view, the Strings bank reachable.
  async layout() {
    await open();
    await setProgram("set 0 -2147483648 1 set 1 -1000000 1 set 2 1 3 set 3 3 3 divide 2 3 4 3 set 5 -1234567 3 " +
      "set 6 -3 3 set 7 0 3 divide 6 7 8 3 set 9 10 2 set 10 -128 2 sset 200  a\nend\n");
    await page.click("#run");
    await idle();
    for (const [width, height] of [[320, 640], [390, 844], [768, 1024], [1366, 800], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(100);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      check(wide <= width, `${width} px: the page is ${wide} px wide`);
      const cut = await page.$$eval(".bank:not(.strings) td", (cells) => cells.filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent));
      check(cut.length === 0, `${width} px: cells cut: ${cut.slice(0, 5)}`);
      for (const [bank, i, text] of [["integers", 0, "-2147483648"], ["integers", 1, "-1000000"], ["floats", 4, "0.333333"], ["floats", 5, "-1.23457e+06"], ["floats", 8, "-inf"], ["characters", 9, "LF 10"], ["characters", 10, "-128"]])
        check((await cellText(bank, i)) === text, `${width} px: ${bank} ${i} shows ${await cellText(bank, i)}`);
      check((await cellText("strings", 72)).startsWith('3: "  a"'), `${width} px: the string's leading blanks: ${await cellText("strings", 72)}`);
    }
    await page.setViewportSize({ width: 1366, height: 800 });
    await page.click("a[href='#bank-strings']");
    check(await page.locator("#bank-strings").isVisible(), "the Strings bank is a link away");
  },

  // The guided tour: every lesson's program fails its task, its solution
  // passes it, and the progress is kept.
  async tour() {
    await open();
    await page.click("#tour-open");
    const count = await page.locator("#tour-lessons li").count();
    check(count >= 12, `a dozen lessons: ${count}`);
    for (let i = 0; i < count; ++i) {
      await page.locator("#tour-lessons button").nth(i).click();
      await page.click("text=Load the lesson's program");
      await page.click("text=Check my program");
      await page.waitForFunction(() => !/running/.test(document.querySelector("#tour .verdict").textContent));
      check((await page.locator("#tour .verdict").textContent()).startsWith("Not yet"), `lesson ${i + 1}: its program does not do the task yet`);
      await page.click("text=Show a solution");
      await page.click("text=Check my program");
      await page.waitForFunction(() => !/running/.test(document.querySelector("#tour .verdict").textContent));
      const verdict = await page.locator("#tour .verdict").textContent();
      check(verdict.startsWith("Done"), `lesson ${i + 1}: the solution does the task: ${verdict}`);
    }
    await open();
    await page.click("#tour-open");
    check((await page.locator("#tour-lessons button", { hasText: "(done)" }).count()) === count, "the progress is kept");
  },

  // The tour flows: Check in either mode, the prompt lesson done at the
  // prompt itself, an end screen, the mode not carried into the next
  // visit; the guide as a page whose examples open in the playground.
  async flow() {
    await open();
    await page.click("#tour-open");
    const count = await page.locator("#tour-lessons li").count();
    const verdict = async () => {
      await page.waitForFunction(() => !/running/.test(document.querySelector("#tour .verdict").textContent));
      return page.locator("#tour .verdict").textContent();
    };
    // A program's lesson checked with Prompt chosen.
    await page.check('input[value="prompt"]');
    await page.click("text=Show a solution");
    await page.click("text=Check my program");
    check((await verdict()).startsWith("Done"), `Check in Prompt mode: ${await verdict()}`);
    // The prompt lesson, done by typing at the prompt.
    await page.locator("#tour-lessons button").nth(count - 1).click();
    check((await page.locator("#tour-lesson").textContent()).includes("press Run"), "the prompt lesson says to press Run");
    await page.click("#run");
    for (const line of ["sset 130 Hi there", "sput 130", "end"]) {
      await stateIs("waiting", "idle");
      await page.fill("#typed", line);
      await page.press("#typed", "Enter");
    }
    await idle();
    await page.click("text=Check my program");
    check((await verdict()).startsWith("Done"), `the session typed at the prompt does the task: ${await verdict()}`);
    // The end screen.
    await page.click("text=Finish the tour");
    const end = await page.locator("#tour-lesson").textContent();
    check(end.includes("The end of the tour") && end.includes("examples") && (await page.locator("#tour-lesson a[href='guide.html']").count()) === 1, `the end screen: ${end}`);
    check(await page.evaluate(() => document.activeElement.textContent === "The end of the tour"), "the focus on the end screen's heading");
    await page.click("text=Open the examples");
    check(await page.evaluate(() => document.activeElement.id === "examples"), "Open the examples: the menu");
    // Prompt mode is chosen for one visit only.
    await open();
    check((await page.isChecked('input[value="program"]')), "the next visit starts in Program mode");
    // The guide, rendered, its examples opening in the playground.
    await page.goto(url + "guide.html");
    await page.waitForSelector("#guide h1");
    const markdown = readFileSync(join(examplesDir, "../docs/language.md"), "utf8");
    const programs = [...markdown.matchAll(/^```qa\n([\s\S]*?)^```/gm)].map((m) => m[1]);
    const links = page.locator("#guide a.open-example");
    check((await links.count()) === programs.length, `every example has its link: ${await links.count()} of ${programs.length}`);
    check((await page.locator("#guide table").count()) > 0 && (await page.locator("#guide pre code").count()) > programs.length, "tables and code blocks rendered");
    await axe("the guide");
    await links.first().click();
    await page.waitForFunction(() => document.getElementById("state")?.textContent === "ready");
    check((await page.evaluate(() => window.playground.editor.state.doc.toString())) === programs[0], "the guide's first example in the editor");
    await page.click("#run");
    await idle();
    check((await output()) === native(programs[0]).out, "and it runs as qrvm runs it");
  },

  // Pause and Stop inside one long command: each of 200 joins makes a
  // 128 MB string, a piece at a time, and the page is heard between the
  // pieces (not a bound on how soon: web/bench.mjs measures that). A
  // Pause or Stop heard only between commands would find the join whole;
  // inside one, it finds the string part made. The one moment between two
  // joins is one in a hundred: one of three tries must land inside.
  // Continue then finishes the join as a run without the pause does.
  async inside() {
    await open();
    const size = 65 << 21; // the text of sset begins with its blank
    const program = "sset 130 " + "q".repeat(64) + "\n" + "splus 130 130 130\n".repeat(20) + "splus 130 130 131\n".repeat(200) + "ssize 131 5\nput 5 1\nend\n";
    await setProgram(program);
    const joining = () => page.waitForFunction((size) => window.playground.banks()?.strings[3]?.size > 0, size, { timeout: 120000 });
    const made = () => page.evaluate(() => window.playground.banks().strings[3].size);
    const seen = [];
    for (let attempt = 0; attempt < 3; ++attempt) {
      await page.click("#run");
      await joining();
      await page.click("#step"); // Pause
      await stateIs("paused");
      const part = await made();
      seen.push(part);
      await page.click("#continue");
      await idle();
      check((await output()) === banner + `${size}\nQrVM Stopped\n`, `Continue ends the join and the run as without a pause: ${JSON.stringify((await output()).slice(-30))}`);
      if (part < size) break;
    }
    check(seen.at(-1) < size, `Pause came inside a join in one of three tries: ${seen.join(", ")} bytes of ${size} made`);
    seen.length = 0;
    for (let attempt = 0; attempt < 3; ++attempt) {
      await page.click("#run");
      await joining();
      await page.click("#stop");
      await idle();
      seen.push(await made());
      check((await status()).startsWith("stopped by the user"), `Stop inside a join: ${await status()}`);
      if (seen.at(-1) < size && (await status()) === "stopped by the user") break;
    }
    check(seen.at(-1) < size && (await status()) === "stopped by the user", `the machine answered Stop inside a join in one of three tries: ${seen.join(", ")} bytes of ${size} made; ${await status()}`);
  },

  // The smaller things: Pause within 100 ms while each pass of a "while"
  // copies 64 MB; Copy output, and select-all of a long output, within the
  // long-task bound; the focus rings; disabled controls out of the tab
  // order; Enter on the menu then Ctrl+Enter; typing while paused says
  // why; running out of memory keeps the output and the banks.
  async smaller() {
    await open();
    const doubled = "sset 130 " + "q".repeat(63) + "\n" + "splus 130 130 130\n".repeat(20);
    await setProgram(doubled + "set 1 1 1\nwhile 1 0 les 1 scopy\n" + "130 131\n".repeat(5000) + "end\n");
    // As with the long tasks, a loaded machine may hold the worker once:
    // the bound must hold in one of three tries.
    const latencies = [];
    for (let attempt = 0; attempt < 3; ++attempt) {
      await page.click("#run");
      await page.waitForFunction(() => window.playground.banks()?.strings[3]?.size > 0, null, { timeout: 60000 });
      check((await page.evaluate(() => window.playground.state())) === "running", "the loop runs when Pause is pressed");
      const took = await page.evaluate(async () => {
        const began = performance.now();
        document.getElementById("step").click(); // Pause
        while (window.playground.state() !== "paused") await new Promise((resolve) => setTimeout(resolve, 1));
        return performance.now() - began;
      });
      latencies.push(Math.round(took));
      const at = (await markedLine())[0] || "";
      check(at.startsWith("while") || at === "130 131", `paused in the loop: ${at}`);
      await page.click("#stop");
      await idle();
      if (took <= 100) break;
    }
    check(latencies.at(-1) <= 100, `Pause while each pass copies 64 MB: ${latencies.join(", ")} ms`);
    // Copy output and select-all, 150,000 lines printed.
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url.replace(/\/$/, "") });
    await setProgram("sset 130 " + "z".repeat(40) + "\n" + "sput 130\n".repeat(150_000) + "end\n");
    await page.click("#run");
    await idle();
    await withinLongest("select-all and Copy output of a long output", async () => {
      await page.focus("#output");
      await page.keyboard.press("Control+a");
      check((await page.locator("#state").textContent()).includes("Copy output copies all of it"), "select-all of a long output says what to do");
      await page.click("#copy-output");
      await page.waitForFunction(() => /output copied/.test(document.getElementById("state").textContent));
    });
    check((await page.evaluate(() => navigator.clipboard.readText())) === (await output()), "Copy output copies what the pane keeps");
    // The focus rings: the editor's whole, Upload's on its label.
    await page.click(".cm-content");
    check((await page.$eval("#editor", (e) => getComputedStyle(e).outlineStyle)) === "solid", "the editor's focus ring");
    check((await page.$eval("#editor", (e) => getComputedStyle(e).overflow)) === "visible", "and nothing clips it");
    await page.focus("#download");
    await page.keyboard.press("Tab");
    check(await page.evaluate(() => document.activeElement.id === "upload"), "Tab reaches Upload");
    check((await page.$eval("label[for=upload]", (e) => getComputedStyle(e).outlineStyle)) === "solid", "Upload's focus ring");
    // Continue, Stop and Step back, unusable, are passed by.
    await page.focus("#step");
    await page.keyboard.press("Tab");
    check(await page.evaluate(() => document.activeElement.id === "run-to"), `Tab from Step passes Continue, Stop and Step back by: ${await page.evaluate(() => document.activeElement.id)}`);
    // Enter on the menu, then Ctrl+Enter.
    await page.focus("#examples");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Enter");
    await idle();
    check((await status()).startsWith("exit status"), `Ctrl+Enter after Enter on the menu runs: ${await status()}`);
    // Typing while paused.
    await setProgram("set 0 1 1 put 0 1 end\n");
    await page.click("#step");
    await stateIs("paused");
    await page.click(".cm-content");
    await page.keyboard.type("x");
    check((await page.locator("#state").textContent()).includes("cannot change while it runs"), `typing while paused says why: ${await page.locator("#state").textContent()}`);
    check((await page.evaluate(() => window.playground.editor.state.doc.toString())) === "set 0 1 1 put 0 1 end\n", "and changes nothing");
    await page.click("#stop");
    await idle();
    // Out of memory: what it printed, and the banks as it left them.
    await setProgram("set 7 7 1 put 7 1\nsset 130 0123456789abcdef\n" + "splus 130 130 130\n".repeat(40) + "end\n");
    await page.click("#run");
    await idle();
    check((await status()).startsWith("the machine ran out of memory"), `out of memory: ${await status()}`);
    check((await output()) === banner + "7\n", `the output stays: ${await output()}`);
    check((await cellText("integers", 7)) === "7", "the banks are as it left them");
  },

  // Offline once opened (the service worker), and embedded: a snippet
  // runs in a frame of the guide and touches no draft of the learner's.
  async offline() {
    await open();
    await setProgram("set 0 5 1 put 0 1 end\n");
    await page.evaluate(() => window.playground.kept());
    const own = () => page.evaluate(() => localStorage.getItem("qrvm.draft.own"));
    const saved = await own();
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      // Everything kept: the worker's install has cached the site.
      while ((await (await caches.open("qrvm-playground")).keys()).length < 11) await new Promise((r) => setTimeout(r, 50));
    });
    await context.setOffline(true);
    try {
      await open();
      await page.click("#run");
      await idle();
      check((await output()) === banner + "5\nQrVM Stopped\n", `offline, the page runs: ${await output()}`);
      await page.goto(url + "guide.html");
      await page.waitForSelector("#guide h1");
      check((await page.locator("#guide a.open-example").count()) > 10, "offline, the guide");
      // A snippet of the guide, run in its frame.
      await page.locator("#guide .run-here").first().click();
      const frame = page.frameLocator("#guide iframe.snippet").first();
      await frame.locator("#state", { hasText: "ready" }).waitFor();
      check(!(await frame.locator("header").isVisible()) && (await frame.locator("#run").isVisible()), "the embedded page: the controls, not the header");
      await frame.locator("#run").click();
      await frame.locator("#output .status").waitFor();
      const markdown = readFileSync(join(examplesDir, "../docs/language.md"), "utf8");
      const first = markdown.match(/^```qa\n([\s\S]*?)^```/m)[1];
      check((await frame.locator("#output .out").allTextContents()).join("") === native(first).out, "the snippet runs as qrvm runs it");
      const openFull = await frame.locator("#embed-open").getAttribute("href");
      check(openFull.startsWith("./#program="), `the snippet links to the playground: ${openFull}`);
      await axe("the guide with a snippet open");
    } finally {
      await context.setOffline(false);
    }
    await open();
    check((await own()) === saved, "the snippet left the own draft as it was");
  },

  // The README's picture: an example stepped into a loop; and pictures at
  // a desktop's and a phone's size, in both themes, beside it.
  async screenshot() {
    await open();
    const index = await page.$$eval("#examples option", (o) => o.find((x) => x.textContent.startsWith("fibonacci"))?.value);
    await page.selectOption("#examples", index);
    await page.click("#open-example");
    for (let i = 0; i < 12; ++i) {
      await page.click("#step");
      await stateIs("paused", "idle");
    }
    await page.screenshot({ path: screenshotPath, fullPage: true });
    for (const [width, height, scheme] of [[1366, 800, "light"], [390, 844, "light"], [390, 844, "dark"]]) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await page.screenshot({ path: screenshotPath.replace(/\.png$/, `-${width}-${scheme}.png`) });
    }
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
