// Checks a built quorine.vsix: its manifest names the language, the
// grammar, the language configuration, the snippets, the settings, the
// commands, the task type and its problem matcher, the debugger and the
// workspace trust, and each file it names is in the package (the grammar
// exactly as editors/textmate keeps it, the icon, the changelog); the
// client is one bundled file that needs no package, made by the pinned
// esbuild; no example repository. Usage: node check-manifest.js VSIX VERSION
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const assert = require('assert/strict');

const [vsix, version] = process.argv.slice(2);
const listing = execFileSync('unzip', ['-Z1', vsix], { encoding: 'utf8' }).split('\n');
const read = (name) => {
  assert.ok(listing.includes(name), `${name} is in the package`);
  return execFileSync('unzip', ['-p', vsix, name]);
};
const manifest = JSON.parse(read('extension/package.json'));
assert.equal(manifest.version, version, 'the extension has the project version');
const vsixmanifest = read('extension.vsixmanifest').toString();
assert.match(vsixmanifest, new RegExp(`<Identity [^>]*Version="${version.replace(/\./g, '\\.')}"`));

const [language] = manifest.contributes.languages;
assert.equal(language.id, 'quorine');
assert.deepEqual(language.extensions, ['.qa']);
const configuration = JSON.parse(read(path.posix.join('extension', language.configuration)));
assert.equal(configuration.comments.lineComment, 'nop');

const [grammar] = manifest.contributes.grammars;
assert.equal(grammar.language, 'quorine');
assert.equal(grammar.scopeName, 'source.quorine');
const source = fs.readFileSync(path.join(__dirname, '../textmate/quorine.tmLanguage.json'));
assert.ok(read(path.posix.join('extension', grammar.path)).equals(source), 'the grammar is editors/textmate\'s');

const [snippets] = manifest.contributes.snippets;
const prefixes = Object.values(JSON.parse(read(path.posix.join('extension', snippets.path)))).map((s) => s.prefix);
for (const p of ['while', 'if']) assert.ok(prefixes.includes(p), `a "${p}" snippet`);

// One file of code, the bundle, which needs nothing but VS Code and node.
assert.equal(manifest.main, './dist/extension.js');
const main = read('extension/dist/extension.js').toString();
assert.deepEqual(listing.filter((f) => f.endsWith('.js')), ['extension/dist/extension.js'], 'one file of code');
assert.ok(!listing.some((f) => f.includes('node_modules/')), 'no packages beside the bundle');
assert.match(main, /"qrvm-lsp"/);
assert.match(main, /createConnection|LanguageClient/, 'the client is in the bundle');
const builtins = new Set(require('module').builtinModules);
const outside = [...main.matchAll(/require\("([^"]+)"\)/g)].map((m) => m[1])
  .filter((r) => r !== 'vscode' && !builtins.has(r.replace(/^node:/, '')));
assert.deepEqual(outside, [], 'the bundle requires no package');
const own = JSON.parse(fs.readFileSync(path.join(__dirname, 'package.json')));
const lock = JSON.parse(fs.readFileSync(path.join(__dirname, 'package-lock.json')));
assert.match(own.devDependencies.esbuild, /^\d+\.\d+\.\d+$/, 'esbuild is pinned');
assert.equal(lock.packages['node_modules/esbuild'].version, own.devDependencies.esbuild);
assert.deepEqual(manifest.contributes.semanticTokenModifiers.map((m) => m.id), ['notRun']);

// The icon (a PNG of 128 by 128), the changelog, and no example repository.
const icon = read(path.posix.join('extension', manifest.icon));
assert.equal(icon.toString('latin1', 1, 4), 'PNG');
assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [128, 128]);
assert.ok(listing.some((f) => /^extension\/changelog\.md$/i.test(f)), 'the changelog is in the package');
assert.ok(!/example\.(org|com)/.test(JSON.stringify(manifest)), 'no example URL');
if (manifest.repository) assert.match(manifest.repository.url || manifest.repository, /^https:\/\//);

// Settings: the programs' paths only in user settings (a workspace cannot
// choose what runs), the server's options, the trace.
const settings = manifest.contributes.configuration.properties;
for (const key of ['quorine.server.path', 'quorine.qrvm.path', 'quorine.debug.adapterPath'])
  assert.equal(settings[key].scope, 'machine', `${key} is a machine setting`);
assert.deepEqual([settings['quorine.server.debounce'].default, settings['quorine.server.timeLimit'].default], [250, 2000]);
assert.deepEqual(settings['quorine.trace.server'].enum, ['off', 'messages', 'verbose']);
assert.equal(settings['quorine.lint'].default, true);
const commands = Object.fromEntries(manifest.contributes.commands.map((c) => [c.command, c.title]));
assert.deepEqual(commands, { 'quorine.restartServer': 'Restart the language server', 'quorine.runFile': 'Run this file',
  'quorine.debugFile': 'Debug this file' });

// The task type and its problem matcher.
const [task] = manifest.contributes.taskDefinitions;
assert.equal(task.type, 'qrvm');
assert.deepEqual(task.required, ['program']);
assert.ok(task.properties.input);
const [matcher] = manifest.contributes.problemMatchers;
assert.equal(matcher.name, 'qrvm');
const m = new RegExp(matcher.pattern.regexp).exec('qrvm: loop.qa:12:3: set: cell 300 is outside 0..127');
assert.deepEqual([m[matcher.pattern.file], m[matcher.pattern.line], m[matcher.pattern.column], m[matcher.pattern.message]],
  ['loop.qa', '12', '3', 'set: cell 300 is outside 0..127']);

// The debugger: its type, breakpoints in .qa files, its launch.
const [debuggerOf] = manifest.contributes.debuggers;
assert.equal(debuggerOf.type, 'qrvm');
assert.deepEqual(debuggerOf.languages, ['quorine']);
assert.deepEqual(manifest.contributes.breakpoints, [{ language: 'quorine' }]);
const launch = debuggerOf.configurationAttributes.launch;
assert.deepEqual(launch.required, ['program']);
for (const a of ['program', 'input', 'stopOnEntry', 'exec']) assert.ok(launch.properties[a], `launch has "${a}"`);
assert.equal(debuggerOf.initialConfigurations[0].program, '${file}');
assert.ok(debuggerOf.configurationSnippets.length >= 2);
for (const snippet of debuggerOf.configurationSnippets) assert.equal(snippet.body.type, 'qrvm');

// Workspace trust: limited, and the programs' paths restricted.
const trust = manifest.capabilities.untrustedWorkspaces;
assert.equal(trust.supported, 'limited');
assert.deepEqual(trust.restrictedConfigurations.sort(), ['quorine.debug.adapterPath', 'quorine.qrvm.path', 'quorine.server.path']);
assert.match(trust.description, /no program is run/);
console.log(`${vsix}: the manifest and its files check`);
