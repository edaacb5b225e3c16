// @vitest-environment jsdom

import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest, PlatformInfo } from './base/api/types';
import { FakeBridge, settle } from './test/fake_bridge';

const info: PlatformInfo = {
  os: 'linux',
  version: '0.8.1',
  windowLabel: 'main',
  isMainWindow: true,
  displayServer: 'x11',
  capabilities: {
    multiWindow: false,
    updater: false,
    resizeSnapping: false,
    localFiles: true,
    nativeDialogs: false,
    windowPositions: true,
  },
};

let container: HTMLElement;
let engine: Record<string, (command: Record<string, unknown>) => unknown>;
let sent: ApiRequest[];

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The document's location cannot be replaced, so a test that needs the page
// served by the program moves the document to the program's address, and
// every test starts back at the test environment's own.
const dom = (globalThis as unknown as { jsdom: { reconfigure(settings: { url: string }): void } }).jsdom;
const homeUrl = location.href;

function bridge(): FakeBridge {
  const b = new FakeBridge().answer('platform_info', () => info).answer('plugin:window|set_title', () => null);
  sent = b.answerApi((command) => {
    const handler = engine[command.cmd];
    if (!handler) throw { code: 'notFound', message: `no ${command.cmd}` };
    return handler(command);
  });
  return b;
}

const unit = () => ({ kind: 'unit' });
const emptyLists = {
  listTree: () => ({ kind: 'tree', value: { groups: [], hosts: [] } }),
  listCredentials: () => ({ kind: 'credentials', value: [] }),
  listProfiles: () => ({ kind: 'profiles', value: [] }),
  getSettings: () => ({ kind: 'settings', value: { autoLockMinutes: null, mutedNotices: [] } }),
  listKnownHosts: () => ({ kind: 'knownHosts', value: [] }),
  listHighlightSets: () => ({ kind: 'highlightSets', value: [] }),
  listAccounts: () => ({ kind: 'accounts', value: [] }),
  listPendingPrompts: () => ({ kind: 'pendingPrompts', value: [] }),
  activity: unit,
};

// Each test imports the page afresh; the first imports transform the whole
// interface (the page and its main view, which it loads apart), which on a
// busy machine takes longer than a test may.
beforeAll(async () => {
  await import('./start');
  await import('./shell/main_view');
}, 60_000);

beforeEach(() => {
  vi.resetModules();
  container = document.createElement('div');
  document.body.replaceChildren(container);
  localStorage.clear();
});

afterEach(() => {
  delete window.__QOR__;
  vi.unstubAllGlobals();
  dom.reconfigure({ url: homeUrl });
});

async function start(b: FakeBridge) {
  window.__QOR__ = b;
  const { startPage } = await import('./start');
  await act(async () => {
    await startPage(container);
    // The main view's code loads apart from the first screen's; a user would
    // wait for it as well.
    await import('./shell/main_view');
    await settle();
  });
}

// The restore offer's view loads apart too, once it shows.
async function offerLoaded() {
  await act(async () => {
    await import('./backup/restore_offer');
    await settle();
  });
}

function byText(text: string, selector = 'button'): HTMLElement {
  const found = Array.from(container.querySelectorAll<HTMLElement>(selector)).find((el) => el.textContent === text);
  if (!found) throw new Error(`no ${selector} "${text}" in: ${container.textContent}`);
  return found;
}

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(el: HTMLElement) {
  await act(async () => {
    el.click();
    await settle();
  });
}

describe('page start and vault gate', () => {
  it('shows only the failure when the program cannot answer', async () => {
    engine = {};
    const b = new FakeBridge().answer('platform_info', () => {
      throw 'Command platform_info not allowed by ACL';
    });
    await start(b);
    expect(container.textContent).toBe('Qorvane could not start: Command platform_info not allowed by ACL');
  });

  it('shows a missing bridge inside the program as a failure', async () => {
    dom.reconfigure({ url: 'qorvane://app/index.html' });
    const { startPage } = await import('./start');
    await act(async () => {
      await startPage(container);
      await settle();
    });
    expect(container.textContent).toBe('Qorvane could not start: the bridge to the program is missing');
  });

  it('offers the keyring on Linux and creates a password vault', async () => {
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'uninitialized' } }),
      vaultKeystore: () => ({ kind: 'keystore', value: { kind: 'secretService', available: false, reason: 'No keyring is running.' } }),
      vaultInitialize: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
    };
    await start(bridge());
    expect(document.documentElement.dataset.os).toBe('linux');
    expect(container.querySelector('h1')?.textContent).toBe('Set up your vault');
    expect(container.textContent).toContain('Use my system keyring (no app password)');
    expect(container.textContent).toContain('No keyring is running.');
    expect(container.textContent).toContain('while your keyring is more convenient');
    const [pw, confirm] = Array.from(container.querySelectorAll<HTMLInputElement>('input[type=password]'));
    const create = byText('Create vault') as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    await type(pw!, 'correct horse');
    await type(confirm!, 'correct horse');
    expect(create.disabled).toBe(false);
    await click(create);
    expect(sent.find((c) => c.cmd === 'vaultInitialize')).toEqual({ cmd: 'vaultInitialize', password: 'correct horse' });
    // A new vault first offers a restore; declining it opens the main view.
    await offerLoaded();
    expect(container.querySelector('h1')?.textContent).toBe('Your vault is ready');
    expect(container.textContent).not.toContain('No hosts yet.');
    await click(byText('Start with an empty vault'));
    expect(container.textContent).toContain('No hosts yet.');
  });

  it('restores a new vault from a backup before the main view opens', async () => {
    const counts = { groups: 0, hosts: 2, accounts: 0, credentials: 1, keyDeployments: 0, knownHosts: 0, profiles: 0, highlightSets: 0, clips: 0, dashboards: 0, forwards: 0, syncPairs: 0, settings: 0, activity: 0, workspaces: 0 };
    const file = { path: '/b/home.qor', formatVersion: 3, createdAt: 0, appVersion: '0.8.1', encrypted: true, secretsIncluded: true, categories: ['hosts', 'credentials'], automatic: true };
    const none = Object.fromEntries(Object.keys(counts).map((k) => [k, 0]));
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'uninitialized' } }),
      vaultKeystore: () => ({ kind: 'keystore', value: { kind: 'secretService', available: true, reason: null } }),
      vaultInitialize: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: false } }),
      inspectBackup: () => ({ kind: 'backupInfo', value: file }),
      previewImport: () => ({ kind: 'importPreview', value: { file, counts, items: [], replaceDeletes: none, notes: [] } }),
      importBackup: () => ({ kind: 'backupImported', value: { added: counts, replaced: none, unchanged: 0, deleted: none, skipped: [] } }),
      getBackupStatus: () => ({ kind: 'backupStatus', value: { schedule: { enabled: false, folder: null, frequency: 'daily', keep: 7 }, passphraseSet: false, lastBackupAt: null, lastBackupPath: null, lastError: null, lastErrorAt: null, nextDueAt: null, running: false } }),
    };
    const b = bridge().answer('plugin:dialog|open', () => '/b/home.qor');
    await start(b);
    // The next start waits at Unlock, so the card promises no automatic unlock.
    expect(byText('Use my system keyring (no app password)', '.radio-card-title').closest('label')!.textContent).not.toContain('automatically');
    await click(byText('Use my system keyring (no app password)', '.radio-card-title').closest('label')!);
    await click(byText('Create vault'));
    await offerLoaded();
    await click(byText('Restore from a backup…'));
    const open = b.calls.find((c) => c.command === 'plugin:dialog|open')!;
    expect(open.args.options).toMatchObject({ title: 'Choose a backup to restore', directory: false });
    expect(byText('Restore from a backup…').hasAttribute('disabled')).toBe(true);
    expect(container.querySelector('.modal h2')?.textContent).toBe('Restore from a backup');
    await type(container.querySelector<HTMLInputElement>('.modal input[type=password]')!, 'home passphrase');
    await click(byText('Continue'));
    // A restore replaces everything, and asks no more.
    expect(container.querySelector('input[name=import-mode]')).toBeNull();
    await click(byText('Restore'));
    expect(sent.find((c) => c.cmd === 'importBackup')).toEqual({
      cmd: 'importBackup',
      input: { path: '/b/home.qor', passphrase: 'home passphrase', mode: 'replaceAll', decisions: [], defaultChoice: 'skip' },
    });
    expect(container.querySelector('.backup-report')?.textContent).toContain('Restore finished. Added 2 hosts and 1 credential.');
    await click(byText('Open Qorvane'));
    expect(container.textContent).toContain('No hosts yet.');
  });

  it('keeps the unlock card usable after a wrong password', async () => {
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'locked', passwordRequired: true } }),
      vaultHelloStatus: () => ({ kind: 'helloStatus', value: { supported: false, available: false, enabled: false, passwordSet: true, keyLost: false } }),
      vaultUnlock: () => {
        throw { code: 'wrongPassword', message: 'wrong password' };
      },
    };
    await start(bridge());
    expect(container.querySelector('h1')?.textContent).toBe('Locked');
    expect(container.textContent).toContain('Enter your app password to unlock your hosts and sessions.');
    const pw = container.querySelector<HTMLInputElement>('input[type=password]')!;
    await type(pw, 'nope');
    await click(byText('Unlock'));
    expect(container.querySelector('[role=alert]')?.textContent).toBe('That password is not correct.');
    expect(pw.value).toBe('');
  });

  it('words the keyring unlock for Linux', async () => {
    engine = { vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'locked', passwordRequired: false } }) };
    await start(bridge());
    expect(container.textContent).toContain(
      'Your vault key is kept in your system keyring. If the keyring is locked, it asks for its password.',
    );
  });

  it('shows the locked card only after the engine confirms the lock', async () => {
    let confirmLock: (() => void) | undefined;
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
      vaultLock: () =>
        new Promise((resolve) => {
          confirmLock = () => resolve({ kind: 'vaultStatus', value: { state: 'locked', passwordRequired: true } });
        }),
      vaultHelloStatus: () => ({ kind: 'helloStatus', value: { supported: false, available: false, enabled: false, passwordSet: true, keyLost: false } }),
    };
    await start(bridge());
    await click(container.querySelector<HTMLElement>('button[aria-label="Lock now"]')!);
    expect(container.querySelector('h1')?.textContent).not.toBe('Locked');
    expect(container.textContent).toContain('Locking…');
    await act(async () => {
      confirmLock!();
      await settle();
    });
    expect(container.querySelector('h1')?.textContent).toBe('Locked');
  });

  it('keeps the window unlocked when the engine refuses to lock', async () => {
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
      vaultLock: () => {
        throw { code: 'internal', message: 'store busy' };
      },
    };
    await start(bridge());
    await click(container.querySelector<HTMLElement>('button[aria-label="Lock now"]')!);
    expect(container.querySelector('h1')?.textContent).not.toBe('Locked');
    expect(container.textContent).toContain('Could not lock: store busy');
  });
});

describe('host wizard', () => {
  const unlockedEngine = () => ({
    ...emptyLists,
    vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
    createCredential: () => ({ kind: 'credential', value: { id: 'c1', label: 'x' } }),
    updateCredential: () => ({ kind: 'credential', value: { id: 'c1', label: 'x' } }),
    deleteCredential: unit,
    testConnection: () => ({ kind: 'testConnection', value: { ok: true, hostKeyType: 'ssh-ed25519', fingerprint: 'SHA256:abc', serverVersion: null, error: null } }),
    createHost: (c: Record<string, unknown>) => ({ kind: 'host', value: { id: 'h1', ...(c.input as object) } }),
  });

  async function openAdd() {
    await click(byText('Add host'));
    const address = container.querySelector<HTMLInputElement>('input[placeholder="host name or IP address"]')!;
    await type(address, ' 10.0.0.5 ');
  }

  it('refuses a bad port and saves an unnamed host under its trimmed address', async () => {
    engine = unlockedEngine();
    await start(bridge());
    await openAdd();
    const port = container.querySelector<HTMLInputElement>('input[inputmode=numeric]')!;
    await type(port, '0');
    await click(byText('Next'));
    expect(container.textContent).toContain('Use a port between 1 and 65535.');
    await type(port, '22a');
    expect(port.value).toBe('22');
    await click(byText('Next'));
    for (let i = 0; i < 3; i++) await click(byText('Next'));
    expect((byText('Save host') as HTMLButtonElement).disabled).toBe(true);
    await click(byText('Save without testing'));
    const created = sent.find((c) => c.cmd === 'createHost')!.input as Record<string, unknown>;
    expect(created).toMatchObject({ name: '10.0.0.5', address: '10.0.0.5', port: 22, groupId: null });
    expect(container.textContent).toContain('Added 10.0.0.5.');
  });

  it('creates a test credential once and deletes it when cancelled', async () => {
    engine = unlockedEngine();
    await start(bridge());
    await openAdd();
    await click(byText('Next'));
    await click(byText('Create a new credential', 'span'));
    await type(container.querySelector<HTMLInputElement>('.modal input[type=password]')!, 'hunter22');
    for (let i = 0; i < 3; i++) await click(byText('Next'));
    await click(byText('Test connection'));
    await click(byText('Test connection'));
    expect(sent.filter((c) => c.cmd === 'createCredential')).toHaveLength(1);
    expect(sent.filter((c) => c.cmd === 'updateCredential')).toHaveLength(0);
    expect(sent.filter((c) => c.cmd === 'testConnection').map((c) => (c.input as { overrides: { credentialId: string } }).overrides.credentialId)).toEqual(['c1', 'c1']);
    expect(container.textContent).toContain('Connection succeeded');
    expect((byText('Save host') as HTMLButtonElement).disabled).toBe(false);
    expect([...container.querySelectorAll('.modal button')].map((b) => b.textContent)).not.toContain('Save without testing');
    await click(byText('Cancel'));
    expect(sent.at(-1)).toEqual({ cmd: 'deleteCredential', id: 'c1' });
  });
});

describe('prompt dialogs', () => {
  async function unlockedWith(events: FakeBridge) {
    await start(events);
  }

  it('trusts an unknown host key, and answers a closed password prompt with null', async () => {
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
      respondPrompt: unit,
    };
    const b = bridge();
    await unlockedWith(b);
    await act(async () => {
      b.fire('core://event', {
        event: 'prompt',
        data: { id: 'p1', kind: { kind: 'hostKeyUnknown', host: 'web', port: 2222, keyType: 'ssh-ed25519', fingerprint: 'SHA256:xyz' }, sessionId: null, origin: 'main' },
      });
      b.fire('core://event', { event: 'prompt', data: { id: 'p2', kind: { kind: 'password', username: 'root', host: 'web' }, sessionId: null, origin: null } });
      await settle();
    });
    expect(container.textContent).toContain('This is the first connection to web:2222.');
    expect(container.textContent).toContain('Connection test');
    await click(byText('Trust and connect'));
    expect(sent.at(-1)).toEqual({ cmd: 'respondPrompt', id: 'p1', response: { kind: 'hostKey', accept: true } });
    expect(container.textContent).toContain('Enter the password for root@web.');
    await click(byText('Cancel'));
    expect(sent.at(-1)).toEqual({ cmd: 'respondPrompt', id: 'p2', response: { kind: 'secret', value: null } });
    expect(container.querySelector('[data-modal]')).toBeNull();
  });

  it('says a sudo password was refused only when the question comes again', async () => {
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
      respondPrompt: unit,
    };
    const b = bridge();
    await unlockedWith(b);
    const refused = 'Sudo did not accept that password. Try again.';
    // An admin setup running from this window captions the questions it raises.
    const endCaption = (await import('./base/prompt_caption')).captionPrompts('Setting up ops on web');
    for (const [id, again] of [['s1', undefined], ['s2', true]] as const) {
      if (again) endCaption();
      await act(async () => {
        b.fire('core://event', { event: 'prompt', data: { id, kind: { kind: 'sudoPassword', username: 'ops', host: 'web', again }, sessionId: null, origin: null } });
        await settle();
      });
      expect(container.textContent).toContain('Enter the sudo password for ops on web. This change needs root.');
      expect(container.querySelector('.modal [role=alert]')?.textContent ?? null).toBe(again ? refused : null);
      expect(container.querySelector('.modal-context')?.textContent).toBe(again ? 'Connection test' : 'Setting up ops on web');
      await click(byText('Cancel'));
    }
  });

  it('shows pending prompts at unlock, oldest first, and words a lost race', async () => {
    engine = {
      ...emptyLists,
      vaultStatus: () => ({ kind: 'vaultStatus', value: { state: 'unlocked', passwordSet: true } }),
      listPendingPrompts: () => ({
        kind: 'pendingPrompts',
        value: [
          { request: { id: 'old', kind: { kind: 'keyPassphrase', keyLabel: 'deploy key' } }, raisedAt: 1 },
          { request: { id: 'new', kind: { kind: 'password', username: 'u', host: 'h' } }, raisedAt: 2 },
        ],
      }),
      respondPrompt: () => {
        throw { code: 'notFound', message: 'that prompt has already been answered or expired' };
      },
    };
    await start(bridge());
    expect(container.textContent).toContain('Enter the passphrase for deploy key.');
    await click(byText('Continue'));
    expect(sent.find((c) => c.cmd === 'respondPrompt')).toEqual({ cmd: 'respondPrompt', id: 'old', response: { kind: 'secret', value: '' } });
    expect(container.textContent).toContain('This prompt was already answered in another window.');
    expect(container.textContent).toContain('Enter the password for u@h.');
  });
});
