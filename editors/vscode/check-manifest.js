// Checks a built quorine.vsix: its manifest names the language, the
// grammar, the language configuration, the snippets and the client, and
// each file it names is in the package, the grammar exactly as
// editors/textmate keeps it. Usage: node check-manifest.js VSIX VERSION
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

const main = read(path.posix.join('extension', manifest.main)).toString();
assert.match(main, /'qrvm-lsp'/);
assert.match(main, /vscode-languageclient\/node/);
assert.ok(listing.includes('extension/node_modules/vscode-languageclient/package.json'), 'the client is bundled');
assert.equal(manifest.contributes.semanticTokenTypes[0].id, 'unreached');
console.log(`${vsix}: the manifest and its files check`);
