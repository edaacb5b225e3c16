// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let dialog: typeof import('./admin_dialog');
let store: typeof import('./admin_store');
let answer: (req: ApiRequest) => unknown = () => ({ kind: 'unit' });

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  bridge.answerApi((req) => answer(req));
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  dialog = await import('./admin_dialog');
  store = await import('./admin_store');
}, 60_000);

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith(text)) as HTMLButtonElement | undefined;

describe('the admin dialog', () => {
  it('goes from the form to a preview of every step and warns about Windows and the restricted rule', async () => {
    answer = (req) =>
      req.cmd === 'getMetrics'
        ? { kind: 'metrics', value: [{ hostId: 'w1', latest: { os: 'Windows Server 2022' }, history: [], intervalSecs: 60 }] }
        : req.cmd === 'previewAdminSetup'
          ? {
              kind: 'adminPreview',
              value: {
                hosts: [
                  { hostId: 'h1', hostName: 'web', accountId: null, actingUsername: 'ops', adminUsername: 'qadmin', error: null,
                    notes: ['If a step fails after a change, the rule file, the key and a user created by this run are removed again'],
                    allowed: ['/usr/bin/apt-get'], rulePath: '/etc/sudoers.d/90-qor-qadmin', ruleText: 'qadmin ALL=(root) NOPASSWD: QOR_QADMIN_PKG\n',
                    steps: [{ title: 'Create the user qadmin', runner: 'root', command: 'useradd qadmin' }], windows: false },
                  { hostId: 'w1', hostName: 'win', accountId: null, actingUsername: 'Admin', adminUsername: 'qadmin',
                    error: 'Windows has no restricted rule', notes: [], allowed: [], rulePath: null, ruleText: null, steps: [], windows: true },
                ],
              },
            }
          : { kind: 'unit' };
    act(() => store.openAdminSetup(['h1', 'w1']));
    await act(async () => root.render(<dialog.AdminDialogHost />));
    expect(button('Preview')?.disabled).toBe(true);
    act(() => store.setForm({ username: 'qadmin', rule: 'restricted' }));
    expect(document.body.textContent).toContain('Windows hosts have no restricted rule');
    expect(document.body.textContent).toContain('treat it as root');
    await act(async () => button('Preview')!.click());
    const text = document.body.textContent ?? '';
    expect(text).toContain('Create the user qadmin (root)');
    expect(text).toContain('Allowed: /usr/bin/apt-get');
    expect(text).toContain('Windows has no restricted rule.');
    expect(button('Set up on')?.textContent).toBe('Set up on 1 host');
  });
});
