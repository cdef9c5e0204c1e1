// The programs the extension starts (qrvm-lsp, qrvm, qrvm-dap): each is a
// machine setting, looked up before it is started, so that a missing one
// gets one clear message instead of the errors of whatever tried to run it.
'use strict';
const vscode = require('vscode');
const fs = require('fs');
const path = require('path');

// Each program: its setting and the name it has when installed.
const PROGRAMS = {
  server: { setting: 'server.path', name: 'qrvm-lsp', what: 'the language server' },
  qrvm: { setting: 'qrvm.path', name: 'qrvm', what: 'the interpreter' },
  adapter: { setting: 'debug.adapterPath', name: 'qrvm-dap', what: 'the debugger' },
};

function isExecutable(file) {
  try {
    const stat = fs.statSync(file);
    if (!stat.isFile()) return false;
    if (process.platform !== 'win32') fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

const isPath = (command) => command.includes('/') || command.includes(path.sep);

// The file that `command` starts: itself when it names a path, else the
// first match in PATH (with PATHEXT's endings on Windows); undefined when
// there is none.
function locate(command, env = process.env) {
  if (!command) return undefined;
  if (isPath(command)) return isExecutable(command) ? command : undefined;
  const endings = process.platform === 'win32' ? ['', ...(env.PATHEXT || '.EXE;.CMD;.BAT').split(';')] : [''];
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const ending of endings) {
      const file = path.join(dir, command + ending);
      if (isExecutable(file)) return file;
    }
  }
  return undefined;
}

function commandOf(program) {
  const { setting, name } = PROGRAMS[program];
  return vscode.workspace.getConfiguration('quorine').get(setting) || name;
}

// The program to start, or undefined after saying that it is missing
// (the message is not waited for: nothing else waits on the user).
function find(program) {
  const command = commandOf(program);
  const found = locate(command);
  if (found) return found;
  const { setting, name, what } = PROGRAMS[program];
  const where = isPath(command) ? `"${command}" is not an executable file` : `"${command}" is not on PATH`;
  const install = name === 'qrvm' ? 'Install qrvm' : `Install qrvm (it brings ${name})`;
  vscode.window.showErrorMessage(`Quorine: ${what} cannot start: ${where}. ${install}, or set quorine.${setting}.`,
    'Open Settings').then((choice) => {
    if (choice === 'Open Settings') vscode.commands.executeCommand('workbench.action.openSettings', `quorine.${setting}`);
  });
  return undefined;
}

module.exports = { PROGRAMS, locate, commandOf, find };
