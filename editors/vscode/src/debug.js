// The debugger of type "qrvm": the adapter qrvm-dap (its path a machine
// setting) on standard input and output; F5 on a .qa file with no
// launch.json debugs that file, and so does "Debug this file".
'use strict';
const vscode = require('vscode');
const programs = require('./programs');

const TYPE = 'qrvm';

const configurationProvider = {
  // No launch.json (or an empty configuration): the file in the editor.
  resolveDebugConfiguration(folder, configuration) {
    if (!configuration.type && !configuration.request && !configuration.name) {
      const editor = vscode.window.activeTextEditor;
      if (!editor || editor.document.languageId !== 'quorine') {
        vscode.window.showWarningMessage('Quorine: open a .qa program to debug it, or add a launch configuration.');
        return undefined;
      }
      return { type: TYPE, request: 'launch', name: 'Debug this file', program: '${file}', stopOnEntry: true };
    }
    return configuration;
  },
  // Checked once the variables are in: a launch that cannot start is
  // stopped here with one message, before VS Code tries the adapter.
  async resolveDebugConfigurationWithSubstitutedVariables(folder, configuration) {
    if (!vscode.workspace.isTrusted) {
      vscode.window.showWarningMessage('Quorine: programs are not run in Restricted Mode. Trust this workspace to debug them.');
      return undefined;
    }
    if (!configuration.program) {
      vscode.window.showErrorMessage('Quorine: the launch configuration names no "program" to debug.');
      return undefined;
    }
    return programs.find('adapter') ? configuration : undefined;
  },
};

// "Debug this file": the program in the editor (or the explorer's), saved
// first, stopped at its first command.
async function debugThisFile(uri) {
  const document = uri ? await vscode.workspace.openTextDocument(uri)
    : vscode.window.activeTextEditor && vscode.window.activeTextEditor.document;
  if (!document || document.languageId !== 'quorine' || document.uri.scheme !== 'file') {
    vscode.window.showWarningMessage('Quorine: open a .qa program saved as a file to debug it.');
    return false;
  }
  if (document.isDirty && !(await document.save())) return false;
  const folder = vscode.workspace.getWorkspaceFolder(document.uri);
  return vscode.debug.startDebugging(folder,
    { type: TYPE, request: 'launch', name: 'Debug this file', program: document.uri.fsPath, stopOnEntry: true });
}

const adapterFactory = {
  createDebugAdapterDescriptor() {
    return new vscode.DebugAdapterExecutable(programs.locate(programs.commandOf('adapter')) || programs.commandOf('adapter'), []);
  },
};

module.exports = { TYPE, configurationProvider, adapterFactory, debugThisFile };
