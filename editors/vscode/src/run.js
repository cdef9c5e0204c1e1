// Running a program: the task type "qrvm" (a program, its console input)
// runs qrvm in a terminal of the extension's own, with no shell between,
// so that no name needs quoting; "Run this file" runs such a task for the
// file in the editor. qrvm's reports on standard error are read by the
// problem matcher "$qrvm".
'use strict';
const vscode = require('vscode');
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const programs = require('./programs');

const TYPE = 'qrvm';

// The console input beside a program: prog.in for prog.qa, NAME.in for
// any other NAME.
function inputBeside(program) {
  const base = /.\.qa$/.test(path.basename(program)) ? program.slice(0, -3) : program;
  return base + '.in';
}

// What the terminal shows of a program's bytes: line ends as a terminal
// needs them.
function forTerminal(text) {
  return text.replace(/\r?\n/g, '\r\n');
}

// A terminal running `qrvm [--lint] -- program`, its standard input the file
// `input`, or else the keys typed into the terminal (a line at a time,
// Ctrl-D ends the input, Ctrl-C stops the program).
class ProgramTerminal {
  constructor(qrvm, program, input, cwd) {
    Object.assign(this, { qrvm, program, input, cwd });
    this.writer = new vscode.EventEmitter();
    this.closer = new vscode.EventEmitter();
    this.onDidWrite = this.writer.event;
    this.onDidClose = this.closer.event;
    this.line = '';
  }

  open() {
    const write = (text) => this.writer.fire(text);
    const lint = vscode.workspace.getConfiguration('quorine').get('lint') !== false ? ['--lint'] : [];
    const from = this.input ? ` < ${path.basename(this.input)}` : '';
    write(`\x1b[2mqrvm ${lint.join('')}${lint.length ? ' ' : ''}${path.basename(this.program)}${from}\x1b[0m\r\n`);
    const child = spawn(this.qrvm, [...lint, '--', this.program], { cwd: this.cwd, stdio: 'pipe' });
    this.child = child;
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    // A report begins a line of its own, even after output that ended
    // without a line break, so that the problem matcher sees it.
    let atLineStart = true;
    const show = (text, report) => {
      if (!text) return;
      write((report && !atLineStart ? '\r\n' : '') + forTerminal(text));
      atLineStart = text.endsWith('\n');
    };
    child.stdout.on('data', (text) => show(text, false));
    child.stderr.on('data', (text) => show(text, true));
    child.stdin.on('error', () => {}); // a program that ends before reading it all
    if (this.input) {
      fs.createReadStream(this.input).on('error', (error) => {
        write(`Cannot read the console input ${this.input}: ${error.message}\r\n`);
        child.stdin.end();
      }).pipe(child.stdin);
    }
    child.on('error', (error) => {
      write(`Cannot start ${this.qrvm}: ${error.message}\r\n`);
      this.closer.fire(1);
    });
    child.on('close', (code, signal) => {
      this.child = undefined;
      write(`${atLineStart ? '' : '\r\n'}\x1b[2mqrvm ${signal ? `was stopped by ${signal}` : `exited with status ${code}`}\x1b[0m\r\n`);
      this.closer.fire(code === null ? 1 : code);
    });
  }

  handleInput(keys) {
    const child = this.child;
    if (!child) return;
    if (keys === '\x03') return void child.kill('SIGINT');
    if (this.input) return;
    // The keys that send sequences (arrows, function keys) edit nothing.
    for (const key of keys.replace(/\x1b(\[[0-9;?]*[ -\/]*[@-~]|O.|.)?/g, '')) {
      if (key === '\r') {
        this.writer.fire('\r\n');
        child.stdin.write(this.line + '\n');
        this.line = '';
      } else if (key === '\x04') {
        if (this.line) child.stdin.write(this.line);
        this.line = '';
        child.stdin.end();
      } else if (key === '\x7f') {
        if (this.line) {
          this.line = this.line.slice(0, -1);
          this.writer.fire('\b \b');
        }
      } else if (key >= ' ') {
        this.line += key;
        this.writer.fire(key);
      }
    }
  }

  close() {
    if (this.child) this.child.kill();
  }
}

// The task that runs `definition` (its program and input resolved
// against the folder).
function taskFor(definition, scope, folderPath) {
  const program = definition.program;
  const name = `run ${program.includes('${') ? 'the file in the editor' : path.basename(program)}`;
  const execution = new vscode.CustomExecution(async (resolved) => {
    const program = path.resolve(folderPath || '', resolved.program);
    let input = resolved.input ? path.resolve(folderPath || '', resolved.input) : inputBeside(program);
    if (!resolved.input && !fs.existsSync(input)) input = undefined;
    const qrvm = vscode.workspace.isTrusted ? programs.find('qrvm') : undefined;
    return qrvm ? new ProgramTerminal(qrvm, program, input, path.dirname(program)) : new RefusedTerminal();
  });
  return new vscode.Task(definition, scope, name, TYPE, execution, ['$qrvm']);
}

// A terminal that only says why nothing was run.
class RefusedTerminal {
  constructor() {
    this.writer = new vscode.EventEmitter();
    this.closer = new vscode.EventEmitter();
    this.onDidWrite = this.writer.event;
    this.onDidClose = this.closer.event;
  }

  open() {
    const why = vscode.workspace.isTrusted ? 'qrvm cannot start' : 'this workspace is not trusted (Restricted Mode)';
    this.writer.fire(`Nothing was run: ${why}.\r\n`);
    this.closer.fire(1);
  }

  close() {}
}

const taskProvider = {
  // One task: the program in the editor.
  provideTasks() {
    const editor = vscode.window.activeTextEditor;
    if (!vscode.workspace.isTrusted || !editor || editor.document.languageId !== 'quorine') return [];
    const folder = vscode.workspace.getWorkspaceFolder(editor.document.uri);
    return [taskFor({ type: TYPE, program: '${file}' }, folder || vscode.TaskScope.Workspace, folder && folder.uri.fsPath)];
  },
  // A task of tasks.json.
  resolveTask(task) {
    if (!task.definition.program) return undefined;
    const folder = typeof task.scope === 'object' ? task.scope : undefined;
    return taskFor(task.definition, task.scope, folder && folder.uri.fsPath);
  },
};

// "Run this file": the program in the editor, saved first.
async function runThisFile(uri) {
  if (!vscode.workspace.isTrusted) {
    vscode.window.showWarningMessage('Quorine: programs are not run in Restricted Mode. Trust this workspace to run them.');
    return;
  }
  const document = uri ? await vscode.workspace.openTextDocument(uri)
    : vscode.window.activeTextEditor && vscode.window.activeTextEditor.document;
  if (!document || document.languageId !== 'quorine') {
    vscode.window.showWarningMessage('Quorine: open a .qa program to run it.');
    return;
  }
  if (document.isUntitled || document.uri.scheme !== 'file') {
    vscode.window.showWarningMessage('Quorine: save the program as a file to run it.');
    return;
  }
  if (document.isDirty && !(await document.save())) return;
  if (!programs.find('qrvm')) return;
  const file = document.uri.fsPath;
  const folder = vscode.workspace.getWorkspaceFolder(document.uri);
  const task = taskFor({ type: TYPE, program: file }, folder || vscode.TaskScope.Workspace, path.dirname(file));
  task.presentationOptions = { reveal: vscode.TaskRevealKind.Always, focus: true, clear: true };
  return vscode.tasks.executeTask(task);
}

module.exports = { TYPE, inputBeside, forTerminal, ProgramTerminal, taskFor, taskProvider, runThisFile };
