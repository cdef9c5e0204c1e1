// The guided tour: a dozen short lessons, each with a program to run and a
// task checked against what the machine must print. Which lessons are done
// is kept in this browser.
import { lessons } from "./lessons.js";

const kProgress = "qrvm.tour";
const kBannerLines = 3;

function loadProgress() {
  try {
    return new Set(JSON.parse(localStorage.getItem(kProgress) || "[]"));
  } catch {
    return new Set();
  }
}

// `openLesson(i, lesson)` moves the editor to the lesson's draft (its
// program the first time), `leave()` back to the learner's own program.
// `run(prompt)` runs the editor's program (in a prompt lesson, its lines
// typed into a session) and resolves to how it ended; `session()` is the
// output of the prompt session the learner last ran to its end, if any.
export function initTour({ setProgram, openLesson, leave, run, output, session }) {
  const section = document.getElementById("tour");
  const list = document.getElementById("tour-lessons");
  const body = document.getElementById("tour-lesson");
  const opener = document.getElementById("tour-open");
  const done = loadProgress();
  let current = 0;

  function save() {
    try {
      localStorage.setItem(kProgress, JSON.stringify([...done]));
    } catch {}
  }

  function renderList() {
    list.replaceChildren(
      ...lessons.map((lesson, i) => {
        const item = document.createElement("li");
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = `${lesson.title}${done.has(i) ? " (done)" : ""}`;
        if (i === current) button.setAttribute("aria-current", "step");
        button.onclick = () => show(i);
        item.append(button);
        return item;
      }),
    );
  }

  function paragraph(text, className) {
    const p = document.createElement("p");
    p.textContent = text;
    if (className) p.className = className;
    return p;
  }

  function button(text, action) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.onclick = action;
    return b;
  }

  function show(i, { draft = true } = {}) {
    current = i;
    if (draft) openLesson(i, lessons[i]);
    const lesson = lessons[i];
    const verdict = paragraph("", "verdict");
    verdict.setAttribute("role", "status");
    const check = async () => {
      verdict.textContent = "running...";
      let printed = lesson.prompt ? session() : null;
      let how = "the session you ran";
      if (printed === null) {
        how = await run(!!lesson.prompt);
        printed = await output();
      }
      printed = printed.split("\n").slice(kBannerLines).join("\n");
      if (printed === lesson.expect) {
        done.add(i);
        save();
        renderList();
        verdict.textContent = "Done: the output is what the task asks for.";
      } else {
        verdict.textContent = `Not yet (${how}): the task asks for\n${lesson.expect}and the program printed\n${printed}`;
      }
    };
    const heading = document.createElement("h3");
    heading.textContent = `Lesson ${i + 1} of ${lessons.length}: ${lesson.title}`;
    body.replaceChildren(
      heading,
      paragraph(lesson.text),
      paragraph(`Task: ${lesson.task}`, "task"),
      button("Load the lesson's program", () => setProgram(lesson.program, lesson.input || "")),
      button("Check my program", check),
      button("Show a solution", () => setProgram(lesson.solution, lesson.input || "")),
      i + 1 < lessons.length ? button("Next lesson", () => show(i + 1)) : button("Finish the tour", finished),
      verdict,
    );
    renderList();
  }

  // The end of the tour: what was done, and where to go from here.
  function finished() {
    const heading = document.createElement("h3");
    heading.textContent = "The end of the tour";
    heading.tabIndex = -1;
    const guide = document.createElement("a");
    guide.href = "guide.html";
    guide.textContent = "the language guide";
    const next = document.createElement("p");
    next.append("From here: the examples (the Example menu above, in learning order, from the tour's own to the larger programs), and ", guide, ", whose examples each open in the playground.");
    body.replaceChildren(
      heading,
      paragraph(`You have done ${done.size} of the ${lessons.length} lessons${done.size < lessons.length ? "; those not done yet are marked in the list above" : ""}.`),
      next,
      button("Open the examples", () => {
        close();
        document.getElementById("examples").focus();
      }),
      button("Back to my program", close),
    );
    heading.focus();
  }

  function open(i, { draft = true } = {}) {
    section.hidden = false;
    opener.setAttribute("aria-expanded", "true");
    show(i, { draft });
  }
  function close() {
    section.hidden = true;
    opener.setAttribute("aria-expanded", "false");
    leave();
  }
  opener.onclick = () => (section.hidden ? open(current) : close());
  opener.setAttribute("aria-expanded", "false");
  opener.setAttribute("aria-controls", "tour");
  // The page reopens the lesson whose draft it holds (already in the editor).
  return { open: (i) => open(i, { draft: false }), close };
}
