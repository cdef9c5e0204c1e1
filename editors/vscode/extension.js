// Quorine Assembly for VS Code: the client of qrvm-lsp (diagnostics from
// the run, hovers, completion, semantic tokens), running a file in a
// terminal, the task type and the debugger. Bundled by esbuild into
// dist/extension.js, which is what the package holds.
'use strict';
const vscode = require('vscode');
const { ServerClient, affectsServer } = require('./src/server');
const run = require('./src/run');
const debug = require('./src/debug');

let server;

function activate(context) {
  server = new ServerClient(context);
  context.subscriptions.push(
    vscode.commands.registerCommand('quorine.restartServer', () => server.restart()),
    vscode.commands.registerCommand('quorine.runFile', (uri) => run.runThisFile(uri)),
    vscode.commands.registerCommand('quorine.debugFile', (uri) => debug.debugThisFile(uri)),
    vscode.workspace.onDidChangeConfiguration((event) => {
      if (affectsServer(event)) server.restart();
    }),
    vscode.workspace.onDidGrantWorkspaceTrust(() => server.restart()),
    vscode.tasks.registerTaskProvider(run.TYPE, run.taskProvider),
    vscode.debug.registerDebugConfigurationProvider(debug.TYPE, debug.configurationProvider),
    vscode.debug.registerDebugAdapterDescriptorFactory(debug.TYPE, debug.adapterFactory),
  );
  return server.restart();
}

function deactivate() {
  return server ? server.stop() : undefined;
}

module.exports = { activate, deactivate };
