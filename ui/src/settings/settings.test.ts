import ts from 'typescript';
import { describe, expect, it } from 'vitest';

import { numberOutcome } from '../base/ui/number_field';
import { importReportText } from './import_report';
import { newPasswordError } from './security_page';

describe('settings texts', () => {
  it.each([
    ['short', 'short', 'The new password must be at least 8 characters.'],
    ['longenough', 'different', 'The new passwords do not match.'],
    ['longenough', 'longenough', null],
  ])('new password "%s" / "%s"', (next, confirm, error) => {
    expect(newPasswordError(next, confirm)).toBe(error);
  });

  it('reports an import with only the non-zero parts and what was skipped', () => {
    expect(importReportText({ groupsCreated: 0, hostsCreated: 0, credentialsCreated: 0, knownHostsAdded: 4, skipped: ['line 7: bad key'] })).toEqual([
      'Import finished.',
      'Added 4 known host keys.',
      'Skipped or left out (1):',
      'line 7: bad key',
    ]);
    expect(importReportText({ groupsCreated: 0, hostsCreated: 0, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] })[1]).toBe('Nothing new was added.');
    expect(importReportText({ groupsCreated: 1, hostsCreated: 2, credentialsCreated: 1, knownHostsAdded: 1, skipped: [] })[1]).toBe(
      'Added 1 group, 2 hosts, 1 credential, 1 known host key.',
    );
  });
});

describe('number fields', () => {
  const refuse = { refuse: 'Keepalive interval (seconds) must be between 0 and 3600.' };
  it.each([
    ['45', 30, { save: 45 }],
    ['44.6', 30, { save: 45 }],
    [' 0 ', 30, { save: 0 }],
    ['3600', 30, { save: 3600 }],
    ['30', 30, { keep: true }],
    ['30.2', 30, { keep: true }],
    ['3601', 30, refuse],
    ['-1', 30, refuse],
    ['', 30, refuse],
    ['12a', 30, refuse],
    ['Infinity', 30, refuse],
  ])('"%s" over a stored %s', (text, stored, outcome) => {
    expect(numberOutcome(text, stored, 'Keepalive interval (seconds)', 0, 3600)).toEqual(outcome);
  });
});

// What the settings pages cover, read from the sources: the pages are the
// views given to addSettingsPage (and the dialog's own list), and a page
// controls a key when it saves it.
describe('settings coverage', () => {
  const src = new URL('..', import.meta.url).pathname;
  const read = (path: string) => ts.sys.readFile(path) ?? '';
  const join = (dir: string, path: string) => new URL(path, `file://${dir.endsWith('/') ? dir : `${dir}/`}`).pathname;
  const dirname = (path: string) => path.slice(0, path.lastIndexOf('/'));
  const viewFiles = (registerPath: string, pages: (text: string) => string[]) => {
    const text = read(registerPath);
    const views = pages(text).flatMap((page) => [...page.matchAll(/\bview:\s*([A-Z]\w*)/g)].map((m) => m[1]!));
    return views.map((view) => {
      const from = new RegExp(`import \\{[^}]*\\b${view}\\b[^}]*\\} from '(\\.[^']+)'`).exec(text)?.[1];
      expect(from, `${registerPath}: ${view}`).toBeDefined();
      const base = join(dirname(registerPath), from!);
      return [`${base}.tsx`, `${base}.ts`].find((p) => ts.sys.fileExists(p))!;
    });
  };
  const registers = ts.sys.getDirectories(src).map((d) => join(src, `${d}/register.ts`)).filter((p) => ts.sys.fileExists(p) && /addSettingsPage\(/.test(read(p)));
  const added = (text: string) => [...text.matchAll(/addSettingsPage\(\{[\s\S]*?\}\);/g)].map((m) => m[0]);
  const files = [...registers.flatMap((r) => viewFiles(r, added)), ...viewFiles(join(src, 'settings/pages.ts'), (text) => [text])];
  const pageSources = [...new Set(files)].map(read).join('\n');
  const engineKeys = [...read(join(src, '../../core/include/qor/settings/app_settings.hpp')).matchAll(/json::field\("(\w+)"/g)].map((m) => m[1]!);

  // Kept in the record for the updater and the build, never offered.
  const NOT_SHOWN = ['updateChannel', 'updateBaseUrl', 'sendInstallId'];
  // Saved through an engine method of its own rather than the settings record.
  const OWN_METHOD: Record<string, RegExp> = { syncPaused: /\bsetPaused\(/ };
  const controlled = (key: string) =>
    new RegExp(`\\b(save|saveSettings)\\(\\{[^)]*\\b${key}\\b|setting="${key}"|key: '${key}'`).test(pageSources) || !!OWN_METHOD[key]?.test(pageSources);

  it('give every key of the settings record a control, or list it as not shown', () => {
    expect(engineKeys.length).toBeGreaterThan(30);
    expect(engineKeys.filter((key) => !NOT_SHOWN.includes(key) && !controlled(key))).toEqual([]);
    // A key listed as not shown that gained a control, or left the record.
    expect(NOT_SHOWN.filter((key) => controlled(key) || !engineKeys.includes(key))).toEqual([]);
  });

  it('list every notice id the interface shows', async () => {
    const { MUTABLE_NOTICES } = await import('./notices_page');
    const listed = MUTABLE_NOTICES.map((n) => n.id);
    expect(listed).toEqual(expect.arrayContaining(['forwardAutoStart', 'clipTooLong', 'copySelectTip', 'backupFailed']));
    const shown = new Set<string>();
    for (const path of ts.sys.readDirectory(src, ['.ts', '.tsx'])) {
      if (/\.test\./.test(path)) continue;
      for (const m of read(path).matchAll(/showNotice\??\.?\(\s*\{\s*id:\s*'(\w+)'/g)) shown.add(m[1]!);
    }
    expect(shown.size).toBeGreaterThan(0);
    expect([...shown].filter((id) => !listed.includes(id))).toEqual([]);
  });
});
