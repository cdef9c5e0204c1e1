// The end-to-end cases through the WebAssembly build, under node, byte for
// byte, in two ways:
//  - the programs: qrvm.js and qrasm.js, run as tests/e2e.cpp runs the
//    native ones (standard output, standard error, exit status);
//  - the playground: the page's own module, given the program and console
//    input as the page gives them, suspended at every pause point as when
//    the page steps (standard output, the failure report the page shows,
//    exit status), and again unwatched, read a few bytes at a time and
//    suspended at every chance the page has to be heard. Cases about the command line ("args:", "stdout:") and
//    those that run "exec" (which runs nothing in the page, as with --no-exec) are left
//    to the programs.
//
// The annotations are those of tests/e2e.cpp.
//
// Usage: node --no-experimental-fetch cases.mjs WASM_BUILD CASE...
import { spawnSync } from "node:child_process";
import { openSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { runPlayground, visible } from "./playground-node.mjs";

const [build, ...cases] = process.argv.slice(2);
const banner =
  "Quorine Assembly on QrVM v0.1.1 Release 2\n" +
  "Written by the QrVM developers\n" +
  "Copyright (c) 2026 the QrVM developers, under the MIT License\n";

function unescape(text) {
  let s = "";
  for (let i = 0; i < text.length; ++i) {
    if (text[i] !== "\\" || i + 1 === text.length) {
      s += text[i];
      continue;
    }
    const c = text[++i];
    const named = { n: "\n", r: "\r", t: "\t", v: "\v", f: "\f", 0: "\0" };
    if (c in named) s += named[c];
    else if (c === "x") {
      s += String.fromCharCode(parseInt(text.substr(i + 1, 2), 16));
      i += 2;
    } else s += c;
  }
  return s;
}

// A case as e2e reads it; texts are byte strings (latin1).
function parse(path) {
  const source = readFileSync(path, "latin1");
  const c = { out: banner, err: "", input: "", status: 0, prompt: false, args: [path], typed: "", plain: true };
  const lines = source.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  lines.forEach((line, i) => {
    const last = i === lines.length - 1;
    const colon = line.indexOf(":");
    const key = line.startsWith("nop ") && colon >= 0 ? line.slice(4, colon) : "";
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (key && value.endsWith("\r")) value = value.slice(0, -1);
    if (key === "out") c.out += unescape(value) + "\n";
    else if (key === "out-raw") c.out += unescape(value);
    else if (key === "in") c.input += unescape(value) + "\n";
    else if (key === "in-raw") c.input += unescape(value);
    else if (key === "err") c.err += unescape(value) + "\n";
    else if (key === "status") c.status = Number(value);
    else if (key === "program") c.prompt = value === "qrasm";
    else if (key === "banner" && value === "none") c.out = c.out.slice(banner.length);
    else if (key === "stdout") {
      c.stdoutPath = value;
      c.plain = false;
    } else if (key === "args") {
      c.args = value.split(/\s+/).filter(Boolean).map((w) => (w === "{}" ? path : unescape(w)));
      c.plain = false;
    } else if (/^[a-z-]+$/.test(key)) {
      // One lower-case word, perhaps with dashes: a mistyped annotation.
      c.unknown = key;
    } else c.typed += line + (last && !source.endsWith("\n") ? "" : "\n");
  });
  if (c.prompt) {
    c.input += c.typed;
    if (c.args.length === 1 && c.args[0] === path) c.args = [];
  }
  c.program = source;
  return c;
}

function report(name, got, want, compareErr) {
  const problems = [];
  if (got.status !== want.status) problems.push(`  exit status ${got.status}, expected ${want.status}`);
  if (compareErr && got.err !== want.err)
    problems.push(`  stderr:\n${visible(got.err)}\n  expected stderr:\n${visible(want.err)}`);
  if (want.stdoutPath === undefined && got.out !== want.out) {
    let at = 0;
    while (at < got.out.length && got.out[at] === want.out[at]) ++at;
    problems.push(`  stdout differs at byte ${at}:\n${visible(got.out)}\n  expected stdout:\n${visible(want.out)}`);
  }
  if (problems.length) console.log(`FAIL ${name}\n${problems.join("\n")}`);
  return problems.length === 0;
}

function runProgram(c) {
  const program = join(build, c.prompt ? "qrasm/qrasm.js" : "qrvm/qrvm.js");
  const out = c.stdoutPath === undefined ? "pipe" : openSync(c.stdoutPath, "w");
  const run = spawnSync(process.execPath, ["--no-experimental-fetch", program, ...c.args], {
    input: Buffer.from(c.input, "latin1"),
    stdio: ["pipe", out, "pipe"],
    timeout: 60000,
    maxBuffer: 1 << 28,
  });
  return {
    out: run.stdout ? run.stdout.toString("latin1") : "",
    err: run.stderr.toString("latin1"),
    status: run.status === null ? `killed (${run.signal})` : run.status,
  };
}

let failed = 0;
let programs = 0;
let pages = 0;
for (const path of cases) {
  const c = parse(path);
  if (c.unknown) {
    console.log(`FAIL ${path}: unknown annotation "nop ${c.unknown}:"`);
    ++failed;
    continue;
  }
  ++programs;
  if (!report(`${path} (qrvm.js)`, runProgram(c), c, true)) ++failed;
  if (!c.plain || /(^|\s)exec\s/.test(c.prompt ? c.input : c.typed)) continue;
  ++pages;
  // Suspended at every pause point, as when the page steps through it.
  const got = await runPlayground(build, {
    program: c.prompt ? c.input : c.program,
    input: c.prompt ? "" : c.input,
    prompt: c.prompt,
    name: path,
    pauses: true,
  });
  if (!report(`${path} (playground)`, got, c, true)) ++failed;
  // Unwatched, and heard at every chance: a few bytes of the program at a
  // time, suspended at each.
  const heard = await runPlayground(build, {
    program: c.prompt ? c.input : c.program,
    input: c.prompt ? "" : c.input,
    prompt: c.prompt,
    name: path,
    heard: 1 + (pages % 13),
  });
  if (!report(`${path} (playground, unwatched)`, heard, c, true)) ++failed;
}
console.log(`${programs} cases through the programs, ${pages} through the playground, ${failed} failed`);
process.exit(failed ? 1 : 0);
