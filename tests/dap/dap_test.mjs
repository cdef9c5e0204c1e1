// qrvm-dap driven by the Debug Adapter Protocol's own test client
// (@vscode/debugadapter-testsupport's DebugClient), as an editor drives it:
//   node --test dap_test.mjs   with QRVM_DAP naming the adapter.
import { DebugClient } from '@vscode/debugadapter-testsupport';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, beforeEach, describe, test } from 'node:test';

const adapter = process.env.QRVM_DAP;
assert.ok(adapter, 'QRVM_DAP names qrvm-dap');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrvm-dap-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A program in the scratch directory (with its console input beside it).
function program(name, text, input) {
  const file = path.join(work, name + '.qa');
  fs.writeFileSync(file, text);
  if (input !== undefined) fs.writeFileSync(path.join(work, name + '.in'), input);
  return file;
}

let dc;
let stderr;
beforeEach(async () => {
  dc = new DebugClient(adapter, '--stdio', 'qrvm');
  dc.defaultTimeout = 20000;
  await dc.start();
  stderr = '';
  dc._adapterProcess.stderr.on('data', (d) => (stderr += d));
});
afterEach(async () => {
  await dc.stop();
  // A sanitizer's report (the suite runs under ASan and UBSan too).
  assert.doesNotMatch(stderr, /Sanitizer|runtime error/);
});

// Launches with the breakpoints given (lines), the configuration done.
async function launch(args, lines = [], extra = {}) {
  await Promise.all([
    dc.waitForEvent('initialized').then(async () => {
      if (lines.length || extra.breakpoints)
        await dc.setBreakpointsRequest({
          source: { path: args.program },
          breakpoints: extra.breakpoints ?? lines.map((line) => ({ line })),
        });
      return dc.configurationDoneRequest();
    }),
    dc.launch(args),
  ]);
}

async function top() {
  const st = await dc.stackTraceRequest({ threadId: 1 });
  return st.body.stackFrames;
}

async function cells(reference) {
  const v = await dc.variablesRequest({ variablesReference: reference });
  return Object.fromEntries(v.body.variables.map((x) => [x.name, x.value.replace(/ {2}\(.*\)$/, '')]));
}

// Does what is asked and waits for the stop it makes (waiting from before
// the request: the event may come before its response).
async function expectStop(action, reason) {
  const stop = dc.waitForEvent('stopped');
  await action();
  const e = await stop;
  assert.equal(e.body.reason, reason);
  return e;
}

// The output of a category until the run ends.
function collect(category) {
  const parts = [];
  dc.on('output', (e) => {
    if (e.body.category === category) parts.push(e.body.output);
  });
  return () => parts.join('');
}

const banner =
  'Quorine Assembly on QrVM v0.1.1 Release 2\nWritten by the QrVM developers\n' +
  'Copyright (c) 2026 the QrVM developers, under the MIT License\n';

describe('running', () => {
  test('the capabilities include stepping back', async () => {
    const r = await dc.initializeRequest();
    for (const c of ['supportsStepBack', 'supportsConditionalBreakpoints', 'supportsLogPoints',
      'supportsSetVariable', 'supportsEvaluateForHovers', 'supportsRestartRequest', 'supportsTerminateRequest',
      'supportsConfigurationDoneRequest'])
      assert.equal(r.body[c], true, c);
  });

  test('standard output as output events, byte for byte, and the exit status', async () => {
    const file = program('out', 'get 0 1\nput 0 1\nsset 130 Hello, world!\nsput 130\nend\n', '42\n');
    const out = collect('stdout');
    const exited = dc.waitForEvent('exited');
    const terminated = dc.waitForEvent('terminated');
    await launch({ program: file });
    assert.equal((await exited).body.exitCode, 0);
    await terminated;
    assert.equal(out(), banner + '42\n Hello, world!\nQrVM Stopped\n');
  });

  test('a failure stops with the report, then ends with status 255', async () => {
    const file = program('fails', 'set 0 1 1\nset 1 0 1\ndivide 0 1 2 1\nend\n');
    const err = collect('stderr');
    const e = await expectStop(() => launch({ program: file }), 'exception');
    assert.match(e.body.text, /fails\.qa:3:1: .*divide/);
    const [frame] = await top();
    assert.equal(frame.line, 3);
    assert.equal(frame.name, 'divide');
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    assert.equal((await exited).body.exitCode, 255);
    assert.match(err(), /fails\.qa:3:1:/);
  });

  test('exec runs nothing unless the launch asks', async () => {
    const file = program('exec', 'sset 130 echo ran\nexec 130 5\nput 5 1\nend\n');
    const out = collect('stdout');
    const exited = dc.waitForEvent('exited');
    await launch({ program: file });
    await exited;
    assert.match(out(), /\n-1\nQrVM Stopped\n$/);
  });

  test('console input typed into the debug console', async () => {
    const file = program('typed', 'get 0 1\nput 0 1\nend\n');
    const out = collect('stdout');
    await expectStop(() => launch({ program: file, input: 'console', stopOnEntry: true }), 'entry');
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    await dc.evaluateRequest({ expression: '42', context: 'repl' });
    await exited;
    assert.equal(out(), banner + '42\nQrVM Stopped\n');
  });

  test('pause while the program waits for typed input stops it in its get', async () => {
    const file = program('waits', 'set 1 5 1\nget 0 1\nput 0 1\nend\n');
    const out = collect('stdout');
    // Stopped before the get, let go into its read, paused there.
    await expectStop(() => launch({ program: file, input: 'console' }, [2]), 'breakpoint');
    await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
    await dc.continueRequest({ threadId: 1 });
    await expectStop(() => dc.pauseRequest({ threadId: 1 }), 'pause');
    assert.deepEqual((await top()).map((f) => [f.name, f.line]), [['get', 2]]);
    assert.deepEqual(await cells(1), { 'int 1': '5' });
    await expectStop(() => dc.stepBackRequest({ threadId: 1 }), 'step');
    assert.equal((await top())[0].name, 'set');
    await expectStop(() => dc.nextRequest({ threadId: 1 }), 'step'); // to the get again, still waiting
    assert.equal((await top())[0].name, 'get');
    await expectStop(async () => {
      await dc.nextRequest({ threadId: 1 });
      await dc.evaluateRequest({ expression: '7', context: 'repl' });
    }, 'step');
    assert.equal((await top())[0].name, 'put');
    assert.deepEqual(await cells(1), { 'int 0': '7', 'int 1': '5' });
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    await exited;
    assert.equal(out(), banner + '7\nQrVM Stopped\n');
  });

  test('a program that prints without end is stopped at the output bound', async () => {
    let text = 'sset 130 ' + 'x'.repeat(1000) + '\nwhile 1 0 equ 0 sput';
    text += ' 130'.repeat(3000);
    const file = program('loud', text + '\n');
    const err = collect('stderr');
    const terminated = dc.waitForEvent('terminated');
    await launch({ program: file });
    await terminated;
    assert.match(err(), /printed more than 1048576 bytes/);
  });
});

describe('stopping', () => {
  test('stopOnEntry, then line breakpoints at the command word there', async () => {
    const file = program('lines', 'set 0 5 1\n  set 1 3 1\nplus 0 1 2 1\n\nput 2 1\nset 3\n 4 1\nend\n');
    const entry = dc.waitForEvent('stopped');
    await Promise.all([
      dc.waitForEvent('initialized').then(async () => {
        const r = await dc.setBreakpointsRequest({
          source: { path: file },
          breakpoints: [{ line: 2 }, { line: 4 }, { line: 5 }, { line: 7 }],
        });
        // A blank line, and one of operands only, have no command.
        assert.deepEqual(r.body.breakpoints.map((b) => [b.verified, b.column]),
          [[true, 3], [false, undefined], [true, 1], [false, undefined]]);
        return dc.configurationDoneRequest();
      }),
      dc.launch({ program: file, stopOnEntry: true }),
    ]);
    assert.equal((await entry).body.reason, 'entry');
    assert.equal((await top())[0].line, 1);
    await expectStop(() => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepEqual([(await top())[0].line, (await top())[0].column], [2, 3]);
    await expectStop(() => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.equal((await top())[0].line, 5);
    assert.deepEqual(await cells(1), { 'int 0': '5', 'int 1': '3', 'int 2': '8' });
  });

  test('a line of a while\'s operand group stops at that pass, under the while and its pass', async () => {
    const file = program('loop', 'set 1 3 1\nset 2 1 1\nwhile 1 0 les 1 plus\n 0 2 0 1\n 0 2 0 1\n 0 2 0 1\nput 0 1\nend\n');
    await expectStop(() => launch({ program: file }, [5]), 'breakpoint');
    const frames = await top();
    assert.deepEqual(frames.map((f) => [f.name, f.line]), [['plus', 5], ['while, pass 2', 3]]);
    assert.deepEqual(await cells(1), { 'int 0': '1', 'int 1': '3', 'int 2': '1' });
  });

  test('conditional breakpoints on a cell, and logpoints', async () => {
    const file = program('cond', 'set 1 5 1\nset 2 1 1\nwhile 1 0 les 1 plus\n' + ' 0 2 0 1\n'.repeat(5) + 'end\n');
    const log = collect('console');
    await expectStop(() => launch({ program: file }, [], {
      breakpoints: [{ line: 3, logMessage: 'start at {int 0}' }, { line: 6, condition: 'int 0 > 1' },
        { line: 8, condition: 'int 0 > 10' }],
    }), 'breakpoint');
    assert.equal((await top())[0].line, 6);
    assert.equal((await cells(1))['int 0'], '2');
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    await exited;
    assert.equal(log(), 'start at 0\n');
  });

  test('next, stepIn into the command an if runs, stepOut of it', async () => {
    const file = program('steps', 'set 0 1 1\nif 1 0 equ 0\n  put 0 1\nif 1 0 equ 0 if 1 0 equ 0\n  set 3 3 1\nend\n');
    await expectStop(() => launch({ program: file, stopOnEntry: true }), 'entry');
    await expectStop(() => dc.nextRequest({ threadId: 1 }), 'step');
    assert.deepEqual((await top()).map((f) => [f.name, f.line]), [['if', 2]]);
    await expectStop(() => dc.stepInRequest({ threadId: 1 }), 'step');
    assert.deepEqual((await top()).map((f) => [f.name, f.line]), [['put', 3], ['if', 2]]);
    await expectStop(() => dc.nextRequest({ threadId: 1 }), 'step');
    assert.deepEqual((await top()).map((f) => [f.name, f.line]), [['if', 4]]);
    await expectStop(() => dc.stepInRequest({ threadId: 1 }), 'step');
    await expectStop(() => dc.stepInRequest({ threadId: 1 }), 'step');
    assert.deepEqual((await top()).map((f) => f.name), ['set', 'if', 'if']);
    await expectStop(() => dc.stepOutRequest({ threadId: 1 }), 'step');
    assert.deepEqual((await top()).map((f) => [f.name, f.line]), [['end', 6]]);
  });

  test('pause stops a long loop where it is', async () => {
    // Every pass's operand group is on line 3: a breakpoint there stops in
    // the loop, then the loop runs on with none, until the pause.
    const file = program('long', 'set 1 1 1\nput 1 1\nwhile 1 0 les 1 set' + ' 5 1 1'.repeat(1000000) + '\nend\n');
    await expectStop(() => launch({ program: file }, [3]), 'breakpoint');
    await expectStop(() => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.equal((await top())[1].name, 'while, pass 1');
    await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
    await dc.continueRequest({ threadId: 1 });
    await expectStop(() => dc.pauseRequest({ threadId: 1 }), 'pause');
    const frames = await top();
    assert.equal(frames.length, 2);
    assert.match(frames[1].name, /^while, pass \d+$/);
    assert.ok(Number(frames[1].name.match(/\d+/)[0]) < 1000000);
  });

  test('restart runs the program again from its start; terminate ends it', async () => {
    const file = program('again', 'set 0 7 1\nput 0 1\nend\n');
    await expectStop(() => launch({ program: file, stopOnEntry: true }), 'entry');
    await expectStop(() => dc.nextRequest({ threadId: 1 }), 'step');
    await expectStop(() => dc.restartRequest({}), 'entry');
    assert.equal((await top())[0].line, 1);
    assert.deepEqual(await cells(1), {});
    const terminated = dc.waitForEvent('terminated');
    await dc.terminateRequest({});
    await terminated;
  });
});

describe('looking back', () => {
  test('stepBack shows every step as it was, and forward again', async () => {
    const file = program('back',
      'set 0 65 2\nset 1 2 1\nset 2 1 1\nsset 130 Hi\nwhile 1 0 les 1 plus\n 0 2 0 1\n 0 2 0 1\nsplus 130 130 131\nconvert 0 2 4 3\nend\n');
    await expectStop(() => launch({ program: file, stopOnEntry: true }), 'entry');
    const seen = [];
    const state = async () => JSON.stringify([await top(), await cells(1), await cells(2), await cells(3), await cells(4)]);
    for (;;) {
      seen.push(await state());
      if ((await top())[0].name === 'end') break;
      await expectStop(() => dc.stepInRequest({ threadId: 1 }), 'step');
    }
    assert.equal(seen.length, 10);
    for (let k = seen.length - 2; k >= 0; --k) {
      await expectStop(() => dc.stepBackRequest({ threadId: 1 }), 'step');
      assert.equal(await state(), seen[k], `back to step ${k}`);
    }
    for (let k = 1; k < seen.length; ++k) {
      await expectStop(() => dc.stepInRequest({ threadId: 1 }), 'step');
      assert.equal(await state(), seen[k], `forward to step ${k}`);
    }
    const [chars, strings] = [await cells(2), await cells(4)];
    assert.equal(chars['char 0'], "'A' 65");
    assert.equal(strings['string 131'], '" Hi Hi" (6)');
  });

  test('reverseContinue to the last breakpoint; changed cells are marked', async () => {
    const file = program('rev', 'set 0 1 1\nset 0 2 1\nset 0 3 1\nset 0 4 1\nend\n');
    await expectStop(() => launch({ program: file }, [2, 5]), 'breakpoint');
    await expectStop(() => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.equal((await top())[0].line, 5);
    await expectStop(() => dc.reverseContinueRequest({ threadId: 1 }), 'breakpoint');
    assert.equal((await top())[0].line, 2);
    const v = await dc.variablesRequest({ variablesReference: 1 });
    assert.deepEqual(v.body.variables.map((x) => [x.name, x.value]), [['int 0', '1  (was 4)']]);
  });

  test('setVariable on a cell, and evaluate of int, float, cell', async () => {
    const file = program('set', 'set 0 2 1\nset 7 3 3\nsset 130 text\nput 0 1\nend\n');
    const out = collect('stdout');
    await expectStop(() => launch({ program: file }, [4]), 'breakpoint');
    const r = await dc.setVariableRequest({ variablesReference: 1, name: 'int 0', value: '99' });
    assert.equal(r.body.value, '99');
    const ev = async (expression) => (await dc.evaluateRequest({ expression, context: 'hover' })).body.result;
    assert.equal(await ev('int 0'), '99');
    assert.equal(await ev('float 7'), '3');
    assert.equal(await ev('cell 130'), '" text" (5)');
    assert.equal(await ev('7'), 'int 7 = 0, char 7 = \'\\x00\' 0, float 7 = 3');
    await assert.rejects(dc.evaluateRequest({ expression: 'int 300' }));
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    await exited;
    assert.match(out(), /\n99\nQrVM Stopped\n$/);
  });
});

// Past the oldest step the recorder keeps, the program runs again from its
// start to the step asked for: the adapter keeps here only some 30 steps.
describe('looking back past the steps kept', () => {
  let small;
  beforeEach(async () => {
    await dc.stop();
    small = new DebugClient(adapter, '--recorder-bytes=2048', 'qrvm');
    small.defaultTimeout = 20000;
    await small.start();
    dc = small;
    stderr = '';
    dc._adapterProcess.stderr.on('data', (d) => (stderr += d));
  });

  const text = 'set 1 60 1\nset 2 1 1\nput 1 1\nwhile 1 0 les 1 plus\n' + ' 0 2 0 1\n'.repeat(60) + 'put 0 1\nend\n';

  test('stepBack to every step, the program run again where the ring ends', async () => {
    const file = program('ring', text);
    const out = collect('stdout');
    const console = collect('console');
    await expectStop(() => launch({ program: file, stopOnEntry: true }), 'entry');
    const state = async () => JSON.stringify([await top(), await cells(1)]);
    const seen = [];
    for (;;) {
      seen.push(await state());
      if ((await top())[0].name === 'end') break;
      await expectStop(() => dc.stepInRequest({ threadId: 1 }), 'step');
    }
    assert.equal(seen.length, 66);
    assert.match(console(), /^The recorder keeps the last steps in 2048 bytes: step back reaches step \d+ now; before it, the program runs again from its start\.\n$/);
    for (let k = seen.length - 2; k >= 0; --k) {
      await expectStop(() => dc.stepBackRequest({ threadId: 1 }), 'step');
      assert.equal(await state(), seen[k], `back to step ${k}`);
    }
    assert.match(console(), /runs again from its start/);
    const exited = dc.waitForEvent('exited');
    await dc.continueRequest({ threadId: 1 });
    await exited;
    assert.equal(out(), banner + '60\n60\nQrVM Stopped\n'); // each line once, however often it ran
  });

  test('reverseContinue finds the last breakpoint before the steps kept', async () => {
    const file = program('ring2', text);
    await expectStop(() => launch({ program: file }, [6, 66]), 'breakpoint');
    assert.equal((await top())[0].line, 6);
    await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 6 }, { line: 66 }] });
    await expectStop(() => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.equal((await top())[0].line, 66);
    await expectStop(() => dc.reverseContinueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepEqual((await top()).map((f) => [f.name, f.line]), [['plus', 6], ['while, pass 2', 4]]);
    assert.deepEqual(await cells(1), { 'int 0': '1', 'int 1': '60', 'int 2': '1' });
  });

  test('a run that exec could change is not run again', async () => {
    const file = program('ring3', text);
    const console = collect('console');
    await expectStop(() => launch({ program: file, exec: true }, [65]), 'breakpoint');
    for (let i = 0; i < 40; ++i) await expectStop(() => dc.stepBackRequest({ threadId: 1 }), 'step');
    assert.match(console(), /cannot be repeated exactly \(exec ran host commands\)/);
  });
});

// The adapter's input as a stream of bytes that no client would send.
describe('hostile input', () => {
  function raw(bytes) {
    return new Promise((resolve) => {
      const p = spawn(adapter, [], { stdio: ['pipe', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      p.stdout.on('data', (d) => (out += d));
      p.stderr.on('data', (d) => (err += d));
      p.on('close', (status, signal) => resolve({ status, signal, out, err }));
      p.stdin.end(bytes);
    });
  }
  const message = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  const init = message(JSON.stringify({ seq: 1, type: 'request', command: 'initialize', arguments: {} }));

  test('bad headers, deep JSON, wrong shapes: each refused, the adapter goes on', async () => {
    const input =
      'Content-Length: nine\r\n\r\n' + 'X-Nothing: 1\r\n\r\n' + message('['.repeat(100000)) +
      message('{"seq":2,"type":"request","command":"launch","arguments":{"program":{"a":[]}}}') +
      message('{"seq":3,"type":"request","command":"variables","arguments":{}}') +
      message('{"seq":4,"type":"request","command":"stackTrace"}') + message('"just a string"') + init;
    const r = await raw(input);
    assert.equal(r.signal, null);
    assert.doesNotMatch(r.err, /Sanitizer|runtime error/);
    assert.equal(r.status, 1); // the input ended before "disconnect"
    assert.match(r.err, /Content-Length/);
    const answers = r.out.split(/Content-Length: \d+\r\n\r\n/).slice(1).map((b) => JSON.parse(b));
    assert.deepEqual(answers.map((a) => [a.command, a.success]), [['', false], ['launch', false],
      ['variables', false], ['stackTrace', false], ['', false], ['initialize', true]]);
    assert.equal(answers[5].body.supportsStepBack, true);
  });
});
