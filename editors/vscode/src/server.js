// The client of qrvm-lsp: started with the options of the settings (the
// lint's in its initialization options), started
// anew when they change, when asked to, and when the workspace is trusted.
// In an untrusted workspace the server runs no program (--no-run): its
// tokens are the command table's reading of the text, marked notRun, and a
// language status item says so.
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');
const programs = require('./programs');

const SELECTOR = [{ language: 'quorine' }];

// The server's command-line options from the settings and the trust.
function serverArguments(configuration, trusted) {
  const args = ['--stdio'];
  const debounce = configuration.get('server.debounce');
  if (Number.isInteger(debounce) && debounce >= 0) args.push(`--debounce=${debounce}`);
  const limit = configuration.get('server.timeLimit');
  if (Number.isInteger(limit) && limit >= 0) args.push(`--time-limit=${limit}`);
  if (!trusted) args.push('--no-run');
  return args;
}

// Settings whose change needs a new server.
function affectsServer(event) {
  return ['quorine.server', 'quorine.trace', 'quorine.lint'].some((s) => event.affectsConfiguration(s));
}

class ServerClient {
  constructor(context) {
    this.context = context;
    this.client = undefined;
    this.pending = Promise.resolve();
    this.status = vscode.languages.createLanguageStatusItem('quorine.trust', SELECTOR);
    this.status.name = 'Quorine: Restricted Mode';
    context.subscriptions.push(this.status, { dispose: () => this.stop() });
    this.showTrust();
  }

  showTrust() {
    const trusted = vscode.workspace.isTrusted;
    this.status.severity = trusted ? vscode.LanguageStatusSeverity.Information : vscode.LanguageStatusSeverity.Warning;
    this.status.text = trusted ? 'qrvm-lsp runs each program' : 'Programs are not run (Restricted Mode)';
    this.status.detail = trusted
      ? 'reports, hovers and completion from the run'
      : 'no reports; colours from the command table only. Trust this workspace to run its programs.';
    this.status.command = trusted ? undefined : { title: 'Manage Workspace Trust', command: 'workbench.trust.manage' };
  }

  // Starts, or starts again: one at a time, in the order asked.
  restart() {
    this.pending = this.pending.then(() => this.stop()).then(() => this.start());
    return this.pending;
  }

  async start() {
    this.showTrust();
    const command = programs.find('server');
    if (!command) return;
    const configuration = vscode.workspace.getConfiguration('quorine');
    const server = { command, args: serverArguments(configuration, vscode.workspace.isTrusted) };
    this.client = new LanguageClient('quorine', 'Quorine Assembly (qrvm-lsp)', { run: server, debug: server },
      { documentSelector: SELECTOR, initializationOptions: { lint: configuration.get('lint') !== false } });
    try {
      await this.client.start();
    } catch {
      // The client has said why in its own message and output.
    }
  }

  async stop() {
    const client = this.client;
    this.client = undefined;
    if (client) {
      try {
        await client.stop();
      } catch {
        // A server that did not start or has gone needs no stopping.
      }
    }
  }
}

module.exports = { ServerClient, serverArguments, affectsServer };
