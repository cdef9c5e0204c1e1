// Gathers the examples into one JSON file for the page's menu: name, the
// first comment line as a title, the program, and its console input (the
// "nop in:" lines the tests feed it).
import { readFileSync, writeFileSync } from "node:fs";
import { basename } from "node:path";

const [out, ...files] = process.argv.slice(2);
const examples = files.sort().map((file) => {
  const text = readFileSync(file, "utf8");
  const input = [...text.matchAll(/^nop in: (.*)$/gm)].map((m) => m[1] + "\n").join("");
  const title = (text.match(/^nop [^:]*: (.*)$/m) || [, ""])[1];
  return { name: basename(file), title, program: text, input };
});
writeFileSync(out, JSON.stringify(examples));
