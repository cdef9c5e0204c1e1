// Programs no test contains, run by the native qrvm (or typed into qrasm)
// and by the page's module under node (suspended at every pause point, as when stepping):
// standard output, the failure report and the exit status must be the
// same to the byte. The programs come from a seeded generator, so a
// failure can be replayed: it prints the program.
//
// The commands and their operands come from the command table, printed by
// COMMAND_TABLE (tests/command_table.cpp).
//
// Usage: node --no-experimental-fetch differential.mjs WASM_BUILD QRVM QRASM COUNT COMMAND_TABLE
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describeCore, runPlayground, visible } from "./playground-node.mjs";
import { seeded } from "./random.mjs";

const [build, qrvm, qrasm, count = "200", commandTable] = process.argv.slice(2);
const table = JSON.parse(spawnSync(commandTable, ["json"], { encoding: "utf8" }).stdout);
// The page's module tells the page the same command table (pg_describe).
const core = await describeCore(build);
const described = (t) => JSON.stringify({ commands: t.commands, comparisons: t.comparisons });
if (described(core) !== described(table)) {
  console.log(`FAIL the page's module describes another command table:\n${described(core)}\n${described(table)}`);
  process.exit(1);
}

const random = seeded(20261220);
const pick = (list) => list[Math.floor(random() * list.length)];
const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

// Mostly valid operands, now and then one out of range or malformed.
const cell = () => String(random() < 0.985 ? int(0, 7) : pick([-1, 128, 200, 300, "x"]));
const text = () => String(random() < 0.985 ? int(128, 131) : pick([0, 127, 256, -5]));
const type = () => String(random() < 0.985 ? int(1, 3) : pick([0, 4, 9]));
const value = () => String(pick([0, 1, 2, 3, 7, 10, 65, 97, -1, -128, 255, 1000, 2147483647, -2147483648]));
// Cell 5 holds 1 in every bank at the start (see program).
const divisor = () => (random() < 0.7 ? "5" : cell());
const comparison = () => (random() < 0.98 ? pick(table.comparisons) : pick(["eq", "EQU"]));

// How often each command is drawn (1 unless said here); "end" and "exec"
// are never drawn, and "while" is written as a counting loop.
const weights = { set: 3, put: 2, if: 2, end: 0, exec: 0 };
const commands = table.commands.flatMap((c) => Array(weights[c.word] ?? 1).fill(c));
const texts = () => pick(["hi", "a b", "", "  spaced", "x".repeat(int(1, 40)), "a comment", "set 0 1 1"]);

function operand(o, depth) {
  switch (o.kind) {
    case "numeric_cell": return o.name === "divisor" ? divisor() : cell();
    case "string_cell": return text();
    case "type_code": return type();
    case "value": return value();
    case "comparison": return comparison();
    case "controlled": return command(depth + 1);
    case "line": return `${texts()}\n`;
  }
  throw new Error(`differential.mjs: no operands for the kind ${o.kind}: add them to operand()`);
}

function command(depth) {
  const c = pick(commands);
  if (c.word === "while") {
    // A counting loop over cell 7, with one group of operands for each
    // pass of its body; now and then one group too few.
    const passes = int(0, 3);
    const groups = Math.max(0, passes - (random() < 0.15 ? 1 : 0));
    return `set 6 ${passes} 1 set 7 0 1 set 5 1 1 while 1 7 les 6 plus ` + Array(groups).fill("7 5 7 1").join(" ");
  }
  if (depth > 3 && c.operands.some((o) => o.kind === "controlled")) return `put ${cell()} 1`;
  return [c.word, ...c.operands.map((o) => operand(o, depth))].join(" ");
}

function program() {
  const lines = ["set 5 1 1 set 5 1 2 set 5 1 3"];
  const n = int(1, 25);
  for (let i = 0; i < n; ++i) lines.push(command(0));
  if (random() < 0.85) lines.push("end");
  return lines.join(random() < 0.5 ? "\n" : " ") + (random() < 0.8 ? "\n" : "");
}

const dir = mkdtempSync(join(tmpdir(), "qrvm-differential-"));
let failed = 0;
try {
  for (let i = 0; i < Number(count); ++i) {
    const source = program();
    const input = Array.from({ length: int(0, 6) }, () => pick(["42", "-7", "3.5", "q", "hello there", "1e3", "x"])).join(
      pick(["\n", " "]),
    ) + "\n";
    const file = join(dir, `p${i}.qa`);
    writeFileSync(file, source, "latin1");
    // Every other program is typed into qrasm instead: program and console
    // input are one stream there.
    const prompt = i % 2 === 1;
    const typed = prompt ? source + input : input;
    const native = prompt
      ? spawnSync(qrasm, [], { input: Buffer.from(typed, "latin1"), timeout: 30000 })
      : spawnSync(qrvm, [file], { input: Buffer.from(input, "latin1"), timeout: 30000 });
    const want = { out: native.stdout.toString("latin1"), err: native.stderr.toString("latin1"), status: native.status };
    const got = await runPlayground(build, {
      program: prompt ? typed : source,
      input: prompt ? "" : input,
      prompt,
      name: file,
      // Stepped, or unwatched and heard every few bytes of the program.
      pauses: i % 4 < 2,
      heard: i % 4 < 2 ? 0 : 1 + (i % 11),
    });
    for (const key of ["out", "err", "status"]) {
      if (got[key] === want[key]) continue;
      ++failed;
      console.log(`FAIL program ${i}${prompt ? " (typed into qrasm)" : ""}: ${key} differs\n--- program:\n${visible(source)}\n--- input:\n${visible(input)}`);
      console.log(`--- page:\n${visible(String(got[key]))}\n--- qrvm:\n${visible(String(want[key]))}`);
      break;
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
console.log(`${count} generated programs, ${failed} differ`);
process.exit(failed ? 1 : 0);
