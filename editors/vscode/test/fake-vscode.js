// The part of VS Code's API that the extension uses, kept in memory: the
// tests set the settings, the trust and the editor, and read what the
// extension registered, said and started.
'use strict';
const path = require('path');

class EventEmitter {
  constructor() {
    this.listeners = [];
    this.event = (listener) => {
      this.listeners.push(listener);
      return { dispose: () => (this.listeners = this.listeners.filter((l) => l !== listener)) };
    };
  }
  fire(value) {
    for (const l of this.listeners) l(value);
  }
  dispose() {}
}

const state = {
  settings: {},
  commands: {},
  messages: [],
  executed: [],
  taskProviders: {},
  debugProviders: {},
  adapterFactories: {},
  statusItems: [],
  configurationChanged: new EventEmitter(),
  trustGranted: new EventEmitter(),
  folders: [],
};

function document(file, languageId = 'quorine') {
  return {
    uri: { fsPath: file, scheme: 'file', toString: () => 'file://' + file },
    languageId,
    isUntitled: false,
    isDirty: false,
    save: async () => true,
  };
}

const say = (severity) => async (text, ...choices) => {
  state.messages.push({ severity, text, choices });
  return undefined;
};

const vscode = {
  EventEmitter,
  LanguageStatusSeverity: { Information: 0, Warning: 1, Error: 2 },
  TaskScope: { Global: 1, Workspace: 2 },
  TaskRevealKind: { Always: 1, Silent: 2, Never: 3 },
  CustomExecution: class {
    constructor(callback) {
      this.callback = callback;
    }
  },
  Task: class {
    constructor(definition, scope, name, source, execution, problemMatchers) {
      Object.assign(this, { definition, scope, name, source, execution, problemMatchers });
    }
  },
  DebugAdapterExecutable: class {
    constructor(command, args) {
      Object.assign(this, { command, args });
    }
  },
  workspace: {
    isTrusted: true,
    getConfiguration: (section) => ({ get: (key) => state.settings[`${section}.${key}`] }),
    onDidChangeConfiguration: state.configurationChanged.event,
    onDidGrantWorkspaceTrust: state.trustGranted.event,
    getWorkspaceFolder: (uri) => state.folders.find((f) => uri.fsPath.startsWith(f.uri.fsPath + path.sep)),
    openTextDocument: async (uri) => document(uri.fsPath),
  },
  window: {
    activeTextEditor: undefined,
    showErrorMessage: say('error'),
    showWarningMessage: say('warning'),
    showInformationMessage: say('information'),
  },
  commands: {
    registerCommand: (name, f) => {
      state.commands[name] = f;
      return { dispose() {} };
    },
    executeCommand: async (...args) => state.executed.push(args),
  },
  languages: {
    createLanguageStatusItem: (id, selector) => {
      const item = { id, selector, dispose() {} };
      state.statusItems.push(item);
      return item;
    },
  },
  tasks: {
    registerTaskProvider: (type, provider) => {
      state.taskProviders[type] = provider;
      return { dispose() {} };
    },
    executeTask: async (task) => {
      state.executed.push(['task', task]);
      return { task };
    },
  },
  debug: {
    startDebugging: async (folder, configuration) => {
      state.executed.push(['debug', folder, configuration]);
      return true;
    },
    registerDebugConfigurationProvider: (type, provider) => {
      state.debugProviders[type] = provider;
      return { dispose() {} };
    },
    registerDebugAdapterDescriptorFactory: (type, factory) => {
      state.adapterFactories[type] = factory;
      return { dispose() {} };
    },
  },
};

// A setting changed, as VS Code announces it.
function change(settings) {
  Object.assign(state.settings, settings);
  const keys = Object.keys(settings);
  state.configurationChanged.fire({
    affectsConfiguration: (s) => keys.some((k) => k === s || k.startsWith(s + '.')),
  });
}

function reset() {
  Object.assign(state, { settings: {}, commands: {}, messages: [], executed: [], statusItems: [], folders: [] });
  state.configurationChanged.listeners = [];
  state.trustGranted.listeners = [];
  vscode.workspace.isTrusted = true;
  vscode.window.activeTextEditor = undefined;
}

module.exports = { vscode, state, change, reset, document };
