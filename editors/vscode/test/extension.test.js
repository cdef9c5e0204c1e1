// The extension's behaviour, in node against an in-memory VS Code
// (fake-vscode.js): the language client is replaced by one that starts
// the real qrvm-lsp with the options it was given and waits for its answer
// to "initialize"; "Run this file" and the tasks run the real qrvm in the
// extension's terminal; the bundle loads and activates on its own.
// and where the build has qrvm-dap, the debugger's first configuration
// launches it until it stops on entry.
// Usage: QRVM=... QRVM_LSP=... [QRVM_DAP=...] node --test test/extension.test.js
'use strict';
const test = require('node:test');
const assert = require('assert/strict');
const Module = require('module');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const fake = require('./fake-vscode');

const { QRVM, QRVM_LSP, QRVM_DAP } = process.env;
const manifest = require('../package.json');

// The language client: starts the server as told and records it.
const clients = [];
class LanguageClient {
  constructor(id, name, serverOptions, clientOptions) {
    Object.assign(this, { id, name, serverOptions, clientOptions, state: 'new' });
    clients.push(this);
  }
  start() {
    const { command, args } = this.serverOptions.run;
    this.process = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.received = '';
    this.lastId = 1;
    this.process.stdout.setEncoding('utf8');
    this.process.stdout.on('data', (d) => (this.received += d));
    this.send({ id: 1, method: 'initialize',
      params: { capabilities: {}, initializationOptions: this.clientOptions.initializationOptions } });
    return new Promise((resolve, reject) => {
      this.process.stdout.on('data', () => {
        if (this.state === 'new' && this.received.includes('"capabilities"')) {
          this.state = 'running';
          this.legend = this.messages()[0].result.capabilities.semanticTokensProvider.legend;
          this.send({ method: 'initialized', params: {} });
          resolve();
        }
      });
      this.process.on('exit', (code) => reject(new Error(`the server exited with status ${code}`)));
    });
  }
  send(message) {
    const body = JSON.stringify({ jsonrpc: '2.0', ...message });
    this.process.stdin.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  }
  // Sends a request and returns its result.
  request(method, params) {
    const id = ++this.lastId;
    this.send({ id, method, params });
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${method}`)), 10000);
      const look = () => {
        const answer = this.messages().find((m) => m.id === id && !m.method);
        if (!answer) return;
        clearTimeout(timer);
        this.process.stdout.off('data', look);
        resolve(answer.result);
      };
      this.process.stdout.on('data', look);
      look();
    });
  }
  messages() {
    return this.received.split(/Content-Length: \d+\r\n\r\n/).filter(Boolean).map((m) => JSON.parse(m));
  }
  // Opens a document and returns the messages of the first diagnostics the
  // server publishes for it.
  diagnosticsOf(uri, text) {
    this.send({ method: 'textDocument/didOpen', params: { textDocument: { uri, languageId: 'quorine', version: 1, text } } });
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no diagnostics')), 10000);
      const look = () => {
        const published = this.messages().find((m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === uri);
        if (!published) return;
        clearTimeout(timer);
        this.process.stdout.off('data', look);
        resolve(published.params.diagnostics.map((d) => d.message));
      };
      this.process.stdout.on('data', look);
      look();
    });
  }
  async stop() {
    this.state = 'stopped';
    this.process.kill();
  }
}

const load = Module._load;
Module._load = function (request, ...rest) {
  if (request === 'vscode') return fake.vscode;
  if (request === 'vscode-languageclient/node') return { LanguageClient };
  return load.call(this, request, ...rest);
};
const extension = require('../extension');
const run = require('../src/run');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorine-vscode-'));
test.after(() => {
  for (const c of clients) if (c.process) c.process.kill();
  fs.rmSync(scratch, { recursive: true, force: true });
});
function write(name, text) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, text);
  return file;
}
const running = () => clients.filter((c) => c.state === 'running');
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

async function activate(settings = {}, trusted = true) {
  for (const c of clients) if (c.state === 'running') c.stop();
  fake.reset();
  fake.vscode.workspace.isTrusted = trusted;
  Object.assign(fake.state.settings, { 'quorine.server.path': QRVM_LSP, 'quorine.qrvm.path': QRVM }, settings);
  await extension.activate({ subscriptions: [] });
}

// What a terminal of the extension shows until it closes, and its status;
// `keys` are typed into it once it is open.
function watch(terminal, keys = []) {
  return new Promise((resolve) => {
    let shown = '';
    terminal.onDidWrite((text) => (shown += text));
    terminal.onDidClose((status) => resolve({ shown, status }));
    terminal.open();
    for (const k of keys) terminal.handleInput(k);
  });
}
// What qrvm itself writes for a program: its standard output and error.
function qrvmWrites(program, input, options = ['--lint']) {
  const result = require('child_process').spawnSync(QRVM, [...options, '--', program], { input, cwd: path.dirname(program) });
  return { stdout: result.stdout.toString(), stderr: result.stderr.toString(), status: result.status };
}
// The same as a terminal shows it.
const terminalText = (text) => text.replace(/\n/g, '\r\n');

// The problems that the contributed matcher finds in a text.
function problems(text) {
  const [matcher] = manifest.contributes.problemMatchers;
  const pattern = new RegExp(matcher.pattern.regexp);
  const p = matcher.pattern;
  return text.split(/\r?\n/).map((line) => line.match(pattern)).filter(Boolean)
    .map((m) => ({ file: m[p.file], line: +m[p.line], column: m[p.column] && +m[p.column],
      severity: m[p.severity] || 'error', message: m[p.message] }));
}

test('the server starts with the options of the settings, and again when they change', async () => {
  await activate({ 'quorine.server.debounce': 40, 'quorine.server.timeLimit': 500 });
  assert.equal(running().length, 1);
  assert.deepEqual(running()[0].serverOptions.run, { command: QRVM_LSP, args: ['--stdio', '--debounce=40', '--time-limit=500'] });
  fake.change({ 'quorine.server.timeLimit': 900 });
  fake.change({ 'quorine.editor.unrelated': 1 });
  await settle();
  await fake.state.commands['quorine.restartServer']();
  assert.equal(running().length, 1, 'the old server was stopped');
  const last = clients.at(-1);
  assert.equal(last.state, 'running');
  assert.deepEqual(last.serverOptions.run.args, ['--stdio', '--debounce=40', '--time-limit=900']);
  const starts = clients.filter((c) => c.serverOptions.run.args.includes('--time-limit=900'));
  assert.equal(starts.length, 2, 'one start for the change, one for the command; none for another setting');
  assert.deepEqual(fake.state.messages, []);
});

test('a trace setting starts the server again', async () => {
  await activate();
  const before = clients.length;
  fake.change({ 'quorine.trace.server': 'verbose' });
  await fake.state.commands['quorine.restartServer']();
  assert.equal(clients.length, before + 2);
});

test('a missing program is one message, with its setting', async () => {
  await activate({ 'quorine.server.path': 'no-such-qrvm-lsp' });
  assert.equal(running().length, 0);
  assert.deepEqual(fake.state.messages.map((m) => [m.severity, m.choices]), [['error', ['Open Settings']]]);
  assert.equal(fake.state.messages[0].text, 'Quorine: the language server cannot start: "no-such-qrvm-lsp" is not on PATH. ' +
    'Install qrvm (it brings qrvm-lsp), or set quorine.server.path.');

  fake.state.messages = [];
  fake.state.settings['quorine.qrvm.path'] = path.join(scratch, 'nowhere', 'qrvm');
  const program = write('missing.qa', 'end\n');
  fake.vscode.window.activeTextEditor = { document: fake.document(program) };
  await fake.state.commands['quorine.runFile']();
  assert.equal(fake.state.messages.length, 1);
  assert.equal(fake.state.messages[0].text, `Quorine: the interpreter cannot start: "${scratch}/nowhere/qrvm" is not an ` +
    'executable file. Install qrvm, or set quorine.qrvm.path.');
  assert.equal(fake.state.executed.length, 0);

  fake.state.messages = [];
  fake.state.settings['quorine.debug.adapterPath'] = 'no-such-qrvm-dap';
  const debug = fake.state.debugProviders.qrvm;
  const configuration = debug.resolveDebugConfiguration(undefined, {});
  assert.equal(await debug.resolveDebugConfigurationWithSubstitutedVariables(undefined, { ...configuration, program }), undefined);
  assert.equal(fake.state.messages.length, 1);
  assert.equal(fake.state.messages[0].text, 'Quorine: the debugger cannot start: "no-such-qrvm-dap" is not on PATH. ' +
    'Install qrvm (it brings qrvm-dap), or set quorine.debug.adapterPath.');
});

test('an untrusted workspace runs nothing and says so', async () => {
  await activate({}, false);
  const [client] = running();
  assert.deepEqual(client.serverOptions.run.args, ['--stdio', '--no-run']);
  const typo = 'set 0 1 1\nplsu 0 0 1 1\nend\n';
  assert.deepEqual(await client.diagnosticsOf('file:///untrusted/typo.qa', typo), [], 'the server ran nothing');
  // Its tokens: the command table's reading, each word marked not run.
  const { data } = await client.request('textDocument/semanticTokens/full', { textDocument: { uri: 'file:///untrusted/typo.qa' } });
  const notRun = 1 << client.legend.tokenModifiers.indexOf('notRun');
  const tokens = [];
  for (let i = 0; i < data.length; i += 5) tokens.push([client.legend.tokenTypes[data[i + 3]], (data[i + 4] & notRun) !== 0]);
  assert.deepEqual(tokens, [['keyword', true], ['number', true], ['number', true], ['number', true], ['keyword', true]]);
  const [status] = fake.state.statusItems;
  assert.equal(status.severity, fake.vscode.LanguageStatusSeverity.Warning);
  assert.match(status.text, /not run \(Restricted Mode\)/);
  assert.equal(status.command.command, 'workbench.trust.manage');

  const program = write('untrusted.qa', 'set 0 1 1 put 0 1 end\n');
  fake.vscode.window.activeTextEditor = { document: fake.document(program) };
  await fake.state.commands['quorine.runFile']();
  assert.equal(fake.state.executed.length, 0);
  assert.match(fake.state.messages.pop().text, /not run in Restricted Mode/);
  assert.deepEqual(fake.state.taskProviders.qrvm.provideTasks(), []);
  const task = fake.state.taskProviders.qrvm.resolveTask({ definition: { type: 'qrvm', program }, scope: 2 });
  const { shown, status: code } = await watch(await task.execution.callback(task.definition));
  assert.match(shown, /Nothing was run: this workspace is not trusted/);
  assert.equal(code, 1);
  const debug = fake.state.debugProviders.qrvm;
  assert.equal(await debug.resolveDebugConfigurationWithSubstitutedVariables(undefined, { program }), undefined);
  assert.match(fake.state.messages.pop().text, /not run in Restricted Mode/);

  // Trusted: the server starts again, with runs.
  fake.vscode.workspace.isTrusted = true;
  fake.state.trustGranted.fire();
  await fake.state.commands['quorine.restartServer']();
  assert.deepEqual(running().map((c) => c.serverOptions.run.args), [['--stdio']]);
  assert.deepEqual(await running()[0].diagnosticsOf('file:///trusted/typo.qa', typo), ['"plsu" is not a command (did you mean "plus"?)']);
  assert.equal(status.severity, fake.vscode.LanguageStatusSeverity.Information);
});

test('"Run this file" runs qrvm in a terminal with the .in beside the program', async () => {
  await activate();
  const program = write('sum.qa', 'get 0 1\nget 1 1\nplus 0 1 2 1\nput 2 1\nend\n');
  write('sum.in', '20 22\n');
  const document = fake.document(program);
  let saved = false;
  Object.assign(document, { isDirty: true, save: async () => (saved = true) });
  fake.vscode.window.activeTextEditor = { document };
  await fake.state.commands['quorine.runFile']();
  assert.ok(saved, 'saved first');
  const [[what, task]] = fake.state.executed;
  assert.equal(what, 'task');
  assert.equal(task.name, 'run sum.qa');
  assert.deepEqual(task.problemMatchers, ['$qrvm']);
  const { shown, status } = await watch(await task.execution.callback(task.definition));
  const qrvm = qrvmWrites(program, '20 22\n');
  assert.equal(qrvm.stderr, '');
  const expected = `\x1b[2mqrvm --lint sum.qa < sum.in\x1b[0m\r\n${terminalText(qrvm.stdout)}\x1b[2mqrvm exited with status 0\x1b[0m\r\n`;
  assert.equal(shown, expected);
  assert.equal(status, 0);
});

test('without a .in file the terminal is the console: typed lines, Ctrl-D ends them', async () => {
  await activate();
  const program = write('echo.qa', 'get 0 1\nput 0 1\nget 1 1\nput 1 1\nend\n');
  const task = run.taskFor({ type: 'qrvm', program }, 2, scratch);
  const terminal = await task.execution.callback(task.definition);
  const { shown, status } = await watch(terminal, ['4', '2', '\x1b[D', '\x7f', '\x1bOA', '1', '\r', '\x04']);
  assert.ok(shown.startsWith('\x1b[2mqrvm --lint echo.qa\x1b[0m\r\n42\b \b1\r\n'), JSON.stringify(shown));
  assert.ok(shown.endsWith(`\r\n${terminalText(qrvmWrites(program, '41\n').stdout)}\x1b[2mqrvm exited with status 0\x1b[0m\r\n`),
    JSON.stringify(shown));
  assert.equal(status, 0);
});

test('a report becomes a problem at its place; a task of tasks.json reads its own input', async () => {
  await activate();
  write('typo.qa', 'set 0 1 1\nget 1 1\nplsu 0 1 2 1\nend\n');
  write('typo-input.txt', '5\n');
  fake.state.folders = [{ uri: { fsPath: scratch } }];
  const task = fake.state.taskProviders.qrvm.resolveTask({
    definition: { type: 'qrvm', program: 'typo.qa', input: 'typo-input.txt' }, scope: fake.state.folders[0],
  });
  const { shown, status } = await watch(await task.execution.callback(task.definition));
  assert.equal(status, 255);
  const lost = await watch(await task.execution.callback({ ...task.definition, input: 'no-such.in' }));
  assert.ok(lost.shown.includes(`Cannot read the console input ${path.join(scratch, 'no-such.in')}: ENOENT`), lost.shown);
  // Its output and its report, each on lines of its own, in whichever
  // order the two pipes delivered them.
  const qrvm = qrvmWrites(path.join(scratch, 'typo.qa'), '5\n');
  const report = terminalText(qrvm.stderr);
  const output = terminalText(qrvm.stdout);
  assert.ok([output + report, report + output].some((o) => shown.includes(o)), JSON.stringify(shown));
  const reports = problems(shown);
  assert.equal(reports.length, 1, shown);
  assert.deepEqual(reports[0], {
    file: path.join(scratch, 'typo.qa'), line: 3, column: 1, severity: 'error',
    message: '"plsu" is not a command (did you mean "plus"?)',
  });
});

test('the problem matcher finds each report of qrvm at its place, and no warning or note', () => {
  const cases = [
    ['no-end.qa', 'set 0 1 1\nput 0 1\n', '', [2, undefined, 'the program ends without "end"']],
    ['code.qa', 'set 0 5 x\nend\n', '', [1, 9, 'set: its type code, "x", is not a number']],
    ['input.qa', 'get 0 1\nget 1 1\ndivide 0 1 2 1\nend\n', '5 x\n', [3, 1, 'divide: the divisor, integer cell 1, holds 0']],
    ['loop.qa', 'set 0 3 1\nwhile 1 0 grt 2 minus 0 1 0 1\nput 0 1\nend\n', '', [3, 1, 'minus: pass 2 of the "while" at 2:1']],
  ];
  for (const [name, text, input, [line, column, begins]] of cases) {
    const program = write(name, text);
    const { stderr } = qrvmWrites(program, input, []);
    const found = problems(stderr);
    assert.equal(found.length, 1, stderr);
    assert.deepEqual([found[0].file, found[0].line, found[0].column, found[0].severity], [program, line, column, 'error'], stderr);
    assert.ok(found[0].message.startsWith(begins), found[0].message);
    assert.equal(stderr.split('\n')[input ? 1 : 0], `qrvm: ${program}:${line}${column ? ':' + column : ''}: ${found[0].message}`);
  }
  assert.deepEqual(problems('qrvm: warning: standard input 1:3: "x" is not an integer\nqrvm: note: standard input 1:3: x\n' +
    'qrvm: warning: "--trace" comes after the file: ignored (options go before it)\nqrvm: cannot open a.qa: No such file\n'), []);
});

test('the lint setting: the server\'s initialization option, --lint in runs, its warnings as problems', async () => {
  await activate();
  assert.deepEqual(running()[0].clientOptions.initializationOptions, { lint: true });
  const program = write('lint.qa', 'set 0 7 1\ncopy 0 1 3\nend\n');
  const text = fs.readFileSync(program, 'utf8');
  const [warning] = await running()[0].diagnosticsOf('file:///lint/on.qa', text);
  assert.ok(warning.startsWith('warning: copy reads float cell 0, which nothing wrote'), warning);
  const task = run.taskFor({ type: 'qrvm', program }, 2, scratch);
  let { shown } = await watch(await task.execution.callback(task.definition));
  const warnings = problems(shown);
  assert.equal(warnings.length, 1, shown);
  assert.deepEqual([warnings[0].file, warnings[0].line, warnings[0].column, warnings[0].severity], [program, 2, 1, 'warning']);
  assert.ok(warnings[0].message.startsWith('copy reads float cell 0, which nothing wrote'), warnings[0].message);

  fake.change({ 'quorine.lint': false });
  await fake.state.commands['quorine.restartServer']();
  assert.deepEqual(running()[0].clientOptions.initializationOptions, { lint: false });
  assert.deepEqual(await running()[0].diagnosticsOf('file:///lint/off.qa', text), [], 'the server lints no more');
  assert.equal(clients.filter((c) => c.clientOptions.initializationOptions.lint === false).length, 2, 'the change restarted it');
  ({ shown } = await watch(await task.execution.callback(task.definition)));
  assert.ok(shown.startsWith('\x1b[2mqrvm lint.qa\x1b[0m'), shown);
  assert.deepEqual(problems(shown), []);
});

test('a report after output that ends within a line begins a line of its own', async () => {
  const script = write('late-report.sh', "printf 'abc'; sleep 0.2; echo 'qrvm: late.qa:1:2: boom' >&2; exit 3\n");
  const { shown, status } = await watch(new run.ProgramTerminal('/bin/sh', script, undefined, scratch));
  assert.equal(shown.split('\r\n').slice(1).join('|'), 'abc|qrvm: late.qa:1:2: boom|\x1b[2mqrvm exited with status 3\x1b[0m|');
  assert.equal(status, 3);
  assert.deepEqual(problems(shown).map((p) => [p.file, p.line, p.column, p.message]), [['late.qa', 1, 2, 'boom']]);
});

test('F5 on a .qa file debugs it with the adapter of the setting', async () => {
  await activate({ 'quorine.debug.adapterPath': QRVM });
  const program = write('debug.qa', 'end\n');
  const debug = fake.state.debugProviders.qrvm;
  assert.equal(debug.resolveDebugConfiguration(undefined, {}), undefined, 'no .qa editor');
  assert.match(fake.state.messages.pop().text, /open a \.qa program to debug it/);
  fake.vscode.window.activeTextEditor = { document: fake.document(program) };
  const configuration = debug.resolveDebugConfiguration(undefined, {});
  assert.deepEqual(configuration, manifest.contributes.debuggers[0].initialConfigurations[0]);
  const named = { type: 'qrvm', request: 'launch', name: 'mine', program, stopOnEntry: false };
  assert.equal(debug.resolveDebugConfiguration(undefined, named), named);
  assert.equal(await debug.resolveDebugConfigurationWithSubstitutedVariables(undefined, named), named);
  const adapter = fake.state.adapterFactories.qrvm.createDebugAdapterDescriptor({ configuration: named });
  assert.equal(adapter.command, QRVM);
  assert.deepEqual(fake.state.messages, []);
  // "Debug this file": the same configuration, the file's path in it.
  assert.equal(await fake.state.commands['quorine.debugFile'](), true);
  const [[what, , started]] = fake.state.executed;
  assert.equal(what, 'debug');
  assert.deepEqual(started, { ...configuration, program });
});

test('the first launch configuration starts qrvm-dap, which stops on entry', { skip: !QRVM_DAP && 'no qrvm-dap in this build' }, async () => {
  await activate({ 'quorine.debug.adapterPath': QRVM_DAP });
  const program = write('stop.qa', 'set 0 1 1\nput 0 1\nend\n');
  fake.vscode.window.activeTextEditor = { document: fake.document(program) };
  const debug = fake.state.debugProviders.qrvm;
  const configuration = { ...debug.resolveDebugConfiguration(undefined, {}), program };
  assert.ok(await debug.resolveDebugConfigurationWithSubstitutedVariables(undefined, configuration));
  const adapter = fake.state.adapterFactories.qrvm.createDebugAdapterDescriptor({ configuration });
  // As VS Code speaks to it: initialize, launch, configurationDone.
  const child = spawn(adapter.command, adapter.args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let received = '';
  let seq = 0;
  const request = (command, args) => {
    const body = JSON.stringify({ seq: ++seq, type: 'request', command, arguments: args });
    child.stdin.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  };
  const messages = () => received.split(/Content-Length: \d+\r\n\r\n/).filter(Boolean).map((m) => JSON.parse(m));
  const until = (wanted) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${wanted.name}: ${received}`)), 10000);
    const look = () => {
      const found = messages().find(wanted);
      if (found) {
        clearTimeout(timer);
        child.stdout.off('data', look);
        resolve(found);
      }
    };
    child.stdout.on('data', look);
    look();
  });
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (received += d));
  try {
    request('initialize', { clientID: 'vscode', adapterID: 'qrvm', linesStartAt1: true, columnsStartAt1: true, pathFormat: 'path' });
    const capabilities = await until(function initialize(m) { return m.type === 'response' && m.command === 'initialize'; });
    assert.ok(capabilities.success);
    request('launch', configuration);
    await until(function initialized(m) { return m.type === 'event' && m.event === 'initialized'; });
    request('configurationDone', {});
    const stopped = await until(function stopped(m) { return m.type === 'event' && m.event === 'stopped'; });
    assert.equal(stopped.body.reason, 'entry');
  } finally {
    child.kill();
  }
});

test('the input beside a program, and line ends for the terminal', () => {
  assert.equal(run.inputBeside('/w/prog.qa'), '/w/prog.in');
  assert.equal(run.inputBeside('/w/.qa'), '/w/.qa.in');
  assert.equal(run.inputBeside('/w/script'), '/w/script.in');
  assert.equal(run.forTerminal('a\nb\r\nc'), 'a\r\nb\r\nc');
});

test('the bundle loads on its own and activates', async () => {
  // Whatever VS Code has beyond the fake: a class that does nothing.
  const anything = new Proxy(function () {}, { get: (t, k) => (k === 'prototype' ? {} : anything), construct: () => ({}) });
  const vscode = new Proxy(fake.vscode, { get: (t, k) => (k in t ? t[k] : anything) });
  const bundle = path.join(__dirname, '../dist/extension.js');
  const requires = [...fs.readFileSync(bundle, 'utf8').matchAll(/require\("([^"]+)"\)/g)].map((m) => m[1]);
  const outside = requires.filter((r) => r !== 'vscode' && !Module.builtinModules.includes(r.replace(/^node:/, '')));
  assert.deepEqual(outside, [], 'the bundle needs no package');
  Module._load = function (request, ...rest) {
    if (request === 'vscode') return vscode;
    return load.call(this, request, ...rest);
  };
  try {
    await activate({ 'quorine.server.path': 'no-such-qrvm-lsp' });
    const bundled = require(bundle);
    fake.reset();
    fake.state.settings['quorine.server.path'] = 'no-such-qrvm-lsp';
    await bundled.activate({ subscriptions: [] });
    assert.deepEqual(Object.keys(fake.state.commands).sort(), manifest.contributes.commands.map((c) => c.command).sort());
    assert.equal(fake.state.messages.length, 1);
    assert.ok(fake.state.taskProviders.qrvm && fake.state.debugProviders.qrvm && fake.state.adapterFactories.qrvm);
  } finally {
    Module._load = load;
  }
});
