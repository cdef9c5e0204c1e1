// Starts qrvm-lsp for Quorine Assembly files: diagnostics from the run,
// hovers, completion and semantic tokens.
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration('quorine').get('server.path') || 'qrvm-lsp';
  const server = { command, args: ['--stdio'] };
  client = new LanguageClient(
    'quorine',
    'Quorine Assembly (qrvm-lsp)',
    { run: server, debug: server },
    { documentSelector: [{ language: 'quorine' }] },
  );
  context.subscriptions.push({ dispose: () => client && client.stop() });
  return client.start().catch((error) => {
    vscode.window.showErrorMessage(`Cannot start ${command}: ${error.message}. Install qrvm, or set quorine.server.path.`);
  });
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
