// Gathers the examples into one JSON file for the page's menu, in learning
// order (the tour first), each with a title written for the page, its
// program, and its console input (the "nop in:" lines the tests feed it).
// An example not named here comes last, titled by its first comment.
import { readFileSync, writeFileSync } from "node:fs";
import { basename } from "node:path";

const kOrder = [
  ["tour.qa", "A short tour: arithmetic, a condition, a string, a loop"],
  ["hello.qa", "The first program: sset, sput, end"],
  ["arithmetic.qa", "Integer wrap-around and single-precision floats"],
  ["strings.qa", "Strings: sset, splus, ssize"],
  ["greeting.qa", "Reads a line with sget, then scopy, splus, ssize"],
  ["echo_numbers.qa", "Reads an integer, a float and a character with get"],
  ["character_codes.qa", "Reads a character; convert between character and integer"],
  ["conditional_stop.qa", "Reads numbers; if runs end at the first 0"],
  ["counting_loop.qa", "while: the body takes fresh operands on every pass"],
  ["fibonacci.qa", "A loop ended by its own data"],
  ["alphabet.qa", "Several commands a pass: a body if that always holds"],
  ["factorial.qa", "Factorials: several commands a pass"],
  ["squares.qa", "Squares: several commands a pass"],
  ["sum.qa", "Reads numbers up to a 0: a loop ended by its input"],
  ["gcd.qa", "Reads two numbers; Euclid's rule with copy and mod"],
  ["fizzbuzz.qa", "A long loop written by a shell script"],
  ["exec_demo.qa", "exec: a host command and its status (none in a browser)"],
];

const [out, ...files] = process.argv.slice(2);
const rank = (file) => {
  const i = kOrder.findIndex(([name]) => name === basename(file));
  return i < 0 ? kOrder.length : i;
};
const examples = files
  .sort((a, b) => rank(a) - rank(b) || a.localeCompare(b))
  .map((file) => {
    const text = readFileSync(file, "utf8");
    const input = [...text.matchAll(/^nop in: (.*)$/gm)].map((m) => m[1] + "\n").join("");
    const known = kOrder.find(([name]) => name === basename(file));
    const title = known ? known[1] : (text.match(/^nop [^:]*: (.*)$/m) || [, ""])[1];
    return { name: basename(file), title, program: text, input };
  });
writeFileSync(out, JSON.stringify(examples));
