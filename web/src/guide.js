// The language guide as a page: its Markdown (docs/language.md, served as
// guide.md) rendered by marked, each example program with a link that opens
// it in the playground (as a link does: a draft of its own, nothing lost),
// with the console input the guide gives it.
import { marked } from "marked";
import { toLink } from "./bytes.js";

const main = document.getElementById("guide");

// The guide's own text, rendered; raw HTML in it is shown as text.
const renderer = {
  html: ({ text }) => text.replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]),
};
marked.use({ renderer });

// Each "qa" block, with the "input" block that follows it before the next
// program, if any.
function examples(tokens) {
  const found = [];
  let last = null;
  for (const t of tokens) {
    if (t.type !== "code") continue;
    if (t.lang === "qa") found.push((last = { token: t, input: "" }));
    else if (t.lang === "input" && last) last.input = t.text + "\n";
  }
  return found;
}

async function show() {
  const text = await (await fetch("guide.md")).text();
  const tokens = marked.lexer(text);
  const programs = examples(tokens);
  main.innerHTML = marked.parser(tokens);
  const blocks = [...main.querySelectorAll("pre > code.language-qa")];
  for (const [i, code] of blocks.entries()) {
    const example = programs[i];
    if (!example) continue;
    const a = document.createElement("a");
    a.className = "open-example";
    a.href = "./" + toLink({ program: example.token.text + "\n", input: example.input });
    a.textContent = "Open in the playground";
    // Run here: the playground embedded in its place, made when asked.
    const here = document.createElement("button");
    here.type = "button";
    here.className = "run-here";
    here.textContent = "Run it here";
    here.onclick = () => {
      const frame = document.createElement("iframe");
      frame.className = "snippet";
      frame.title = `Example ${i + 1} of the guide, runnable`;
      frame.src = "./?embed" + toLink({ program: example.token.text + "\n", input: example.input });
      here.replaceWith(frame);
      frame.focus();
    };
    code.parentElement.after(a, here);
  }
  for (const h of main.querySelectorAll("h2, h3")) {
    h.id = h.textContent.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
  }
  if (location.hash) document.getElementById(location.hash.slice(1))?.scrollIntoView();
}
show().catch((e) => {
  main.textContent = `The guide could not be loaded (${e.message}).`;
});
