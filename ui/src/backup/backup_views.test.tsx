// @vitest-environment jsdom
// The Backup page and the import dialog against a stand-in engine: an
// export with its checks and the file chosen in the save dialog, an import
// through a wrong and a right passphrase to the preview, choices per entry
// and the decisions sent, a replace asked first, the report, the automatic
// backups' schedule and passphrase, and the lock clearing it all.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { BackupCounts, BackupInfo, BackupStatus, ImportPreview } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ZERO: BackupCounts = {
  groups: 0, hosts: 0, accounts: 0, credentials: 0, keyDeployments: 0, knownHosts: 0, profiles: 0, highlightSets: 0,
  clips: 0, dashboards: 0, forwards: 0, syncPairs: 0, settings: 0, activity: 0, workspaces: 0,
};
const INFO: BackupInfo = {
  path: '/b/old.qor', formatVersion: 3, createdAt: 1_700_000_000_000, appVersion: '0.8.1', encrypted: true, secretsIncluded: true,
  categories: ['hosts', 'settings'], automatic: false,
};
const PREVIEW: ImportPreview = {
  file: INFO,
  counts: { ...ZERO, hosts: 3, settings: 1 },
  items: [
    { kind: 'host', id: 'h1', name: 'web-01', detail: 'root@10.0.0.1:22', status: 'conflict', existingName: 'web-1', differences: ['Address', 'Port'], keepBoth: true },
    { kind: 'host', id: 'h2', name: 'db-01', detail: null, status: 'new', existingName: null, differences: [], keepBoth: true },
    { kind: 'host', id: 'h3', name: 'mail', detail: null, status: 'same', existingName: 'mail', differences: [], keepBoth: true },
    { kind: 'settings', id: 'settings', name: 'App settings', detail: null, status: 'conflict', existingName: 'App settings', differences: ['Font size'], keepBoth: false },
  ],
  replaceDeletes: { ...ZERO, hosts: 5, settings: 1 },
  notes: ['1 clip was left out: it names a missing host.'],
};
const STATUS: BackupStatus = {
  schedule: { enabled: false, folder: null, frequency: 'daily', keep: 7 }, passphraseSet: false, lastBackupAt: null,
  lastBackupPath: null, lastError: null, lastErrorAt: null, nextDueAt: null, running: false,
};
const RIGHT = 'the right passphrase';

const bridge = new FakeBridge();
let status: BackupStatus;
let info: BackupInfo;
let chosen: { save: string | null; open: string | null };
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;
let root: Root;
let container: HTMLElement;
let page: typeof import('./backup_page');
let dialog: typeof import('./import_dialog');
let passphrase: typeof import('./passphrase_dialog');
let store: typeof import('./backup_store');
let hosts: typeof import('../base/ui/hosts');
let toasts: typeof import('../base/ui/toasts');
let slots: typeof import('../base/main_view_slots');

function engine(req: ApiRequest): unknown {
  switch (req.cmd) {
    case 'getBackupStatus':
      return { kind: 'backupStatus', value: status };
    case 'setBackupSchedule':
      status = { ...status, schedule: req.schedule as BackupStatus['schedule'] };
      return { kind: 'backupStatus', value: status };
    case 'setBackupPassphrase':
      status = { ...status, passphraseSet: true };
      return { kind: 'backupStatus', value: status };
    case 'runBackupNow':
      status = { ...status, lastBackupAt: 1_700_000_000_000, lastBackupPath: '/b/auto.qor' };
      return { kind: 'backupStatus', value: status };
    case 'exportBackup': {
      const input = req.input as { path: string };
      return { kind: 'backupExported', value: { file: { ...INFO, path: input.path }, counts: { ...ZERO, hosts: 2, groups: 1 }, bytes: 900 } };
    }
    case 'inspectBackup':
      return { kind: 'backupInfo', value: info };
    case 'previewImport': {
      const source = req.source as { passphrase: string | null };
      if (info.encrypted && source.passphrase !== RIGHT) throw { code: 'wrongPassword', message: 'wrong passphrase' };
      return { kind: 'importPreview', value: { ...PREVIEW, file: info } };
    }
    case 'importBackup':
      return { kind: 'backupImported', value: { added: { ...ZERO, hosts: 1 }, replaced: { ...ZERO, hosts: 1 }, unchanged: 1, deleted: ZERO, skipped: ['Clip c1: its host is missing'] } };
    default:
      throw { code: 'internal', message: `no ${req.cmd}` };
  }
}

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi((req) => answer(req));
  bridge.answer('plugin:dialog|save', () => chosen.save);
  bridge.answer('plugin:dialog|open', () => chosen.open);
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  await (await import('../base/api/platform')).initPlatform();
  page = await import('./backup_page');
  dialog = await import('./import_dialog');
  passphrase = await import('./passphrase_dialog');
  store = await import('./backup_store');
  hosts = await import('../base/ui/hosts');
  toasts = await import('../base/ui/toasts');
  slots = await import('../base/main_view_slots');
  await import('./register');
  await import('../discovery/register');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  bridge.calls.splice(0);
  answer = engine;
  status = STATUS;
  info = INFO;
  chosen = { save: '/b/new.qor', open: '/b/old.qor' };
  store.resetBackupOnLock();
  toasts.toastStore.setState({ toasts: [] });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const button = (text: string, within = 'body') =>
  [...document.querySelectorAll(`${within} button`)].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const checkBox = (name: string) => container.querySelector<HTMLInputElement>(`.backup-categories input[name=${name}]`)!;
const passwordBoxes = () => [...container.querySelectorAll<HTMLInputElement>('.backup-export input[type=password]')];
const alertText = () => document.querySelector('[role=alert]')?.textContent;
const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => t.message);
const requests = (cmd: string) => sent.filter((r) => r.cmd === cmd);

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    input.focus();
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(element: Element | undefined) {
  expect(element).toBeDefined();
  await act(async () => (element as HTMLElement).click());
  await settle();
}

async function renderPage() {
  await act(async () =>
    root.render(
      <>
        <page.BackupPage />
        <dialog.ImportDialogHost />
        <passphrase.PassphraseDialogHost />
        <hosts.ChoiceDialogHost />
      </>,
    ),
  );
  await settle();
}

describe('the Backup page', () => {
  it('stands first in "Backup and import", before the host import', () => {
    const pages = slots.listSettingsPages().filter((p) => p.section === 'Backup and import');
    expect(pages.map((p) => p.id)).toEqual(['backup', 'import']);
    expect(pages[0]!.tooltip).toBe('Back up or restore the vault, and import hosts from OpenSSH, PuTTY, CSV or the network.');
  });

  it('exports the ticked categories with the passphrase to the file chosen in the save dialog', async () => {
    await renderPage();
    await click(checkBox('knownHosts'));
    await click(button('Export…'));
    expect(alertText()).toBe('Use a passphrase of at least 8 characters.');
    const [first, repeat] = passwordBoxes();
    type(first!, 'aaaaaaaa');
    type(repeat!, 'aaaaaaab');
    expect(container.querySelector('.backup-export .field-hint.error')?.textContent).toBe('The passphrases do not match.');
    type(repeat!, 'aaaaaaaa');
    await click(button('Export…'));
    expect(alertText()).toBe('This passphrase is weak. Choose a stronger one, or confirm that you want to use it.');
    expect(requests('exportBackup')).toEqual([]);
    type(first!, RIGHT);
    type(repeat!, RIGHT);
    await click(button('Export…'));
    const save = bridge.calls.find((c) => c.command === 'plugin:dialog|save')!;
    expect(save.args.options).toMatchObject({
      title: 'Export a backup',
      defaultPath: expect.stringMatching(/^qor-export-\d{4}-\d{2}-\d{2}\.qor$/),
      filters: [{ name: 'Qorvane backup', extensions: ['qor'] }],
    });
    expect(requests('exportBackup')).toEqual([
      {
        cmd: 'exportBackup',
        input: {
          path: '/b/new.qor',
          categories: ['hosts', 'credentials', 'profiles', 'clips', 'dashboards', 'forwards', 'syncPairs', 'settings', 'workspaces'],
          passphrase: RIGHT,
        },
      },
    ]);
    expect(container.querySelector('.backup-done')?.textContent).toBe('Saved 2 hosts and 1 group to /b/new.qor.');
    expect(toastTexts()).toContain('Exported to /b/new.qor.');
    expect(passwordBoxes().map((b) => b.value)).toEqual(['', '']);
  });

  it('writes a plain file without credentials, and asks for nothing when no category is left', async () => {
    await renderPage();
    await click(container.querySelectorAll<HTMLInputElement>('input[name=backup-protection]')[1]);
    expect([checkBox('credentials').checked, checkBox('credentials').disabled]).toEqual([false, true]);
    expect(passwordBoxes()).toEqual([]);
    // Without hosts, forwards and sync pairs go too.
    await click(checkBox('hosts'));
    expect([checkBox('forwards').disabled, checkBox('syncPairs').checked]).toEqual([true, false]);
    for (const name of ['knownHosts', 'profiles', 'clips', 'dashboards', 'settings', 'workspaces']) await click(checkBox(name));
    await click(button('Export…'));
    expect(alertText()).toBe('Choose what to export.');
    expect(bridge.commands()).not.toContain('plugin:dialog|save');
    await click(checkBox('clips'));
    await click(button('Export…'));
    expect(requests('exportBackup')[0]!.input).toEqual({ path: '/b/new.qor', categories: ['clips'], passphrase: null });
    expect(container.querySelector('.backup-done')?.textContent).toBe('Saved 2 hosts and 1 group to /b/new.qor, without passwords or keys.');
    // Back to a passphrase: credentials come back ticked.
    await click(container.querySelectorAll<HTMLInputElement>('input[name=backup-protection]')[0]);
    expect([checkBox('credentials').checked, checkBox('credentials').disabled]).toEqual([true, false]);
  });

  it('offers no file work where this computer\'s files cannot be reached', async () => {
    const envModule = await import('../base/api/env');
    const before = envModule.env();
    envModule.setEnv({ ...before, capabilities: { ...before.capabilities, localFiles: false } });
    try {
      await renderPage();
      for (const label of ['Export…', 'Import from a file…']) {
        expect([button(label)?.disabled, button(label)?.title]).toEqual([true, 'Not available in this mode.']);
      }
    } finally {
      envModule.setEnv(before);
    }
  });

  it('sends nothing when the save dialog is cancelled', async () => {
    chosen.save = null;
    await renderPage();
    const [first, repeat] = passwordBoxes();
    type(first!, RIGHT);
    type(repeat!, RIGHT);
    await click(button('Export…'));
    expect(requests('exportBackup')).toEqual([]);
    expect(container.querySelector('.backup-done')).toBeNull();
  });
});

describe('an import', () => {
  async function openToPreview() {
    await renderPage();
    await click(button('Import from a file…'));
    const open = bridge.calls.find((c) => c.command === 'plugin:dialog|open')!;
    expect(open.args.options).toMatchObject({ title: 'Choose a backup file', filters: [{ name: 'Qorvane or Tavimox backup', extensions: ['qor', 'tavimox'] }] });
    const box = document.querySelector<HTMLInputElement>('.backup-passphrase-step input[type=password]')!;
    type(box, 'not it');
    await click(button('Continue'));
    expect(alertText()).toBe('That passphrase is not right.');
    type(box, RIGHT);
    await click(button('Continue'));
  }

  it('reads an encrypted file with its passphrase, takes a choice per differing entry and sends them', async () => {
    await openToPreview();
    const modal = document.querySelector('.backup-import-dialog')!;
    expect(modal.querySelector('h2')?.textContent).toBe('Import a backup');
    expect(modal.querySelector('.backup-file-card')?.textContent).toContain('Encrypted, with passwords and keys.');
    expect(modal.querySelector('.backup-summary')?.textContent).toBe('In this file: 3 hosts and app settings.');
    expect(modal.textContent).toContain('1 clip was left out: it names a missing host.');
    const rows = [...modal.querySelectorAll('.backup-kinds tbody tr')].map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['Hosts', '1', '1', '1'],
      ['App settings', '–', '–', '1'],
    ]);
    expect(modal.querySelector('.backup-conflicts h4')?.textContent).toBe('Different from what you have (2)');
    const web = modal.querySelector('[data-item="host:h1"]')!;
    expect(web.textContent).toContain('Matches “web-1”');
    expect(web.textContent).toContain('Address, Port');
    // Settings cannot be kept twice.
    const settingsChoices = [...modal.querySelectorAll('[data-item="settings:settings"] label')].map((l) => l.textContent);
    expect(settingsChoices).toEqual(['Skip (keep mine)', "Replace with the file's"]);
    expect(modal.textContent).toContain('1 new entry');
    expect(modal.textContent).toContain('1 already here and unchanged.');
    await click(button('Keep both'));
    await click(button('Import'));
    expect(requests('importBackup')).toEqual([
      {
        cmd: 'importBackup',
        input: {
          path: '/b/old.qor',
          passphrase: RIGHT,
          mode: 'merge',
          decisions: [
            { kind: 'host', id: 'h1', choice: 'keepBoth' },
            { kind: 'settings', id: 'settings', choice: 'skip' },
          ],
          defaultChoice: 'skip',
        },
      },
    ]);
    const report = document.querySelector('.backup-report')!;
    expect(report.textContent).toContain('Import finished. Added 1 host. Replaced 1 host. 1 unchanged.');
    expect(report.textContent).toContain('Skipped (1)');
    expect(store.backupStore.getState().flow?.passphrase).toBeNull();
    await click(button('Done'));
    expect(store.backupStore.getState().flow).toBeNull();
  });

  it('asks before replacing everything, and sends no decisions', async () => {
    await openToPreview();
    await click(document.querySelectorAll<HTMLInputElement>('input[name=import-mode]')[1]);
    expect(document.querySelector('.backup-deletes')?.textContent).toBe(
      'Deleted first: 5 hosts. Your app settings are replaced. The activity log is kept and added to.',
    );
    await click(button('Replace everything…'));
    const choice = document.querySelector('.layer-choice .choice-message')!;
    expect(choice.textContent).toBe(
      'This deletes 5 hosts from Qorvane and replaces your app settings, then imports the backup. This cannot be undone: export a backup first if you might want them back.',
    );
    await click(button('Cancel', '.layer-choice'));
    // The confirmation's Cancel leaves the import as it was.
    expect(requests('importBackup')).toEqual([]);
    expect(document.querySelector('.backup-import-dialog')).not.toBeNull();
    await click(button('Replace everything…'));
    await click(button('Delete and import'));
    expect(requests('importBackup')[0]!.input).toMatchObject({ mode: 'replaceAll', decisions: [], defaultChoice: 'skip' });
  });

  it('does not name the new vault\'s defaults as deleted by a restore', async () => {
    await renderPage();
    await act(async () => store.startImport(true));
    await settle();
    const box = document.querySelector<HTMLInputElement>('.backup-passphrase-step input[type=password]')!;
    type(box, RIGHT);
    await click(button('Continue'));
    expect(document.querySelector('.backup-import-dialog')?.textContent).toContain('In this file:');
    expect(document.querySelector('.backup-deletes')).toBeNull();
    expect(document.querySelector('.backup-import-dialog')?.textContent).not.toContain('Deleted first');
    expect(button('Restore')).not.toBeNull();
  });

  it('holds the dialog open while the import runs, and returns to the preview with a failure', async () => {
    let finish: (value: unknown) => void = () => undefined;
    answer = (req) => {
      if (req.cmd !== 'importBackup') return engine(req);
      return new Promise((resolve) => {
        finish = resolve;
      });
    };
    await openToPreview();
    await click(button('Import'));
    const modal = document.querySelector('.backup-import-dialog')!;
    expect(button('Importing…')?.disabled).toBe(true);
    expect(button('Cancel', '.backup-import-dialog')?.disabled).toBe(true);
    expect(modal.querySelector('.modal-close')).toBeNull();
    await act(async () => modal.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(store.backupStore.getState().flow?.stage).toBe('running');
    await act(async () => finish(Promise.reject({ code: 'internal', message: 'the store is full' })));
    await settle();
    expect(store.backupStore.getState().flow?.stage).toBe('preview');
    expect(alertText()).toBe('The store is full');
    expect(button('Import')?.disabled).toBe(false);
  });

  it('goes straight to the preview for a plain file, and says an unreadable file in a toast', async () => {
    info = { ...INFO, encrypted: false, secretsIncluded: false };
    await renderPage();
    await click(button('Import from a file…'));
    expect(requests('previewImport')).toEqual([{ cmd: 'previewImport', source: { path: '/b/old.qor', passphrase: null } }]);
    expect(document.querySelector('.backup-file-card')?.textContent).toContain('Not encrypted: it holds no passwords or keys.');
    await click(button('Import'));
    expect(document.querySelector('.backup-report')?.textContent).toContain(
      'This file had no passwords or keys: add logins to the imported hosts where they need one.',
    );
    await click(button('Done'));
    sent.splice(0);
    answer = (req) => {
      if (req.cmd === 'inspectBackup') throw { code: 'invalidInput', message: 'this is not a Qorvane backup' };
      return engine(req);
    };
    await click(button('Import from a file…'));
    expect(toastTexts()).toContain('This is not a Qorvane backup');
    expect(store.backupStore.getState().flow).toBeNull();
  });
});

describe('automatic backups', () => {
  const keepBox = () => container.querySelector<HTMLInputElement>('.backup-keep input')!;

  it('is ready once a folder and a passphrase are set, and backs up now', async () => {
    chosen.open = '/b/auto';
    await renderPage();
    const auto = container.querySelector('.backup-auto')!;
    const enable = auto.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    expect(enable.disabled).toBe(true);
    expect(auto.textContent).toContain('Choose a folder and set a passphrase first.');
    expect(button('Back up now')!.disabled).toBe(true);
    await click(button('Choose folder…'));
    expect(bridge.calls.find((c) => c.command === 'plugin:dialog|open')!.args.options).toMatchObject({
      title: 'Choose a folder for automatic backups',
      directory: true,
    });
    expect(requests('setBackupSchedule')).toEqual([
      { cmd: 'setBackupSchedule', schedule: { enabled: false, folder: '/b/auto', frequency: 'daily', keep: 7 } },
    ]);
    await click(button('Set passphrase…'));
    const boxes = [...document.querySelectorAll<HTMLInputElement>('.modal input[type=password]')];
    type(boxes[0]!, RIGHT);
    type(boxes[1]!, RIGHT);
    await click(button('Save passphrase'));
    expect(requests('setBackupPassphrase')).toEqual([{ cmd: 'setBackupPassphrase', passphrase: RIGHT }]);
    expect(toastTexts()).toContain('The backup passphrase is kept in the vault.');
    expect(auto.textContent).toContain('Kept in the vault.');
    expect(enable.disabled).toBe(false);
    await click(enable);
    expect(requests('setBackupSchedule').at(-1)!.schedule).toEqual({ enabled: true, folder: '/b/auto', frequency: 'daily', keep: 7 });
    await click(button('Back up now'));
    expect(requests('runBackupNow')).toHaveLength(1);
    expect(toastTexts()).toContain('Backup written.');
    expect(auto.querySelector('.backup-status')?.textContent).toContain('/b/auto.qor');
  });

  it.each([
    ['0', null],
    ['101', null],
    ['7', null],
    ['12', 12],
  ])('keep %j', async (text, sentKeep) => {
    await renderPage();
    type(keepBox(), text);
    await act(async () => keepBox().blur());
    await settle();
    expect(requests('setBackupSchedule').map((r) => (r.schedule as { keep: number }).keep)).toEqual(sentKeep === null ? [] : [sentKeep]);
    expect(keepBox().value).toBe(String(sentKeep ?? 7));
  });

  it('says in the section when the status cannot be read', async () => {
    answer = (req) => {
      if (req.cmd === 'getBackupStatus') throw { code: 'internal', message: 'the store is busy' };
      return engine(req);
    };
    await renderPage();
    expect(container.querySelector('.backup-auto [role=alert]')?.textContent).toBe('The store is busy');
    expect(button('Back up now')).toBeUndefined();
  });

  it('keeps an engine refusal in the section', async () => {
    await renderPage();
    answer = (req) => {
      if (req.cmd === 'setBackupSchedule') throw { code: 'invalidInput', message: 'the backup folder /x does not exist' };
      return engine(req);
    };
    const select = container.querySelector<HTMLSelectElement>('.backup-auto select')!;
    await act(async () => {
      select.value = 'weekly';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(container.querySelector('.backup-auto [role=alert]')?.textContent).toBe('The backup folder /x does not exist');
  });

  it('lets go of the status, the import and the passphrase dialog at lock', async () => {
    store.backupStore.setState({ status, passphraseDialog: true, setupOffer: true });
    store.resetBackupOnLock();
    expect(store.backupStore.getState()).toEqual({ status: null, flow: null, passphraseDialog: false, setupOffer: false });
  });
});
