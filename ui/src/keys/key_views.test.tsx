// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { CredentialRecord } from '../base/api/types';
import { FakeBridge } from '../test/fake_bridge';
import type { CredentialHealth } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let menu: typeof import('./key_menu');
let health: typeof import('./health_page');
let store: typeof import('./keys_store');
let core: typeof import('../base/core_data');
let report: CredentialHealth = { items: [], keyMaxAgeDays: 365 };

const credential = (over: Partial<CredentialRecord>): CredentialRecord => ({
  id: 'c1', label: 'deploy', kind: 'privateKey', keySummary: null, keyPath: null, hasPassphrase: false, hasCertificate: false,
  agentFingerprint: null, usageCount: 0, createdAt: 0, publicKey: 'ssh-ed25519 AAAA deploy', keyType: 'ssh-ed25519', keyBits: 256,
  generated: true, ...over,
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  bridge.answerApi((req) => (req.cmd === 'getCredentialHealth' ? { kind: 'credentialHealth', value: report } : { kind: 'unit' }));
  menu = await import('./key_menu');
  health = await import('./health_page');
  store = await import('./keys_store');
  core = await import('../base/core_data');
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

describe('the key menu', () => {
  it.each([
    [credential({}), ['Copy public key', 'Export key pair…', 'Install on hosts…']],
    [credential({ usageCount: 2 }), ['Copy public key', 'Export key pair…', 'Install on hosts…', 'Rotate…']],
    [credential({ kind: 'keyFile', usageCount: 1 }), ['Copy public key', 'Install on hosts…', 'Rotate…']],
  ])('offers what the credential allows', (c, labels) => {
    expect(menu.keyMenuItems(c).map((item) => (item === 'separator' ? '-' : item.label))).toEqual(labels);
  });
});

describe('the host wizard offer', () => {
  it('offers a key only after a password login, and installs on the saved host', async () => {
    core.coreDataStore.setState({ credentials: [credential({ id: 'pw', kind: 'password', publicKey: null }), credential({})] });
    await act(async () => root.render(<menu.KeyOffer hostId="h1" credentialId="c1" />));
    expect(container.textContent).toBe('');
    await act(async () => root.render(<menu.KeyOffer hostId={null} credentialId="pw" />));
    expect(container.textContent).toContain('Once it is saved');
    await act(async () => root.render(<menu.KeyOffer hostId="h1" credentialId="pw" />));
    act(() => container.querySelector('button')!.click());
    expect(store.keysStore.getState().deploy).toEqual({ hostIds: ['h1'], credentialId: null });
  });
});

describe('the health page', () => {
  it('lists each item with its fix', async () => {
    report = {
      keyMaxAgeDays: 365,
      items: [
        { issue: 'passwordLogin', fix: 'deployKey', credentialId: 'pw', credentialLabel: 'root pw', hostId: 'h1', hostName: 'web', accountId: null, accountLabel: null, username: 'root', detail: 'Logs in with a password' },
        { issue: 'weakKey', fix: 'rotate', credentialId: 'k', credentialLabel: 'old rsa', hostId: null, hostName: null, accountId: null, accountLabel: null, username: null, detail: 'RSA key of 2048 bits; use ed25519 or RSA 3072+' },
      ],
    };
    await act(async () => root.render(<health.HealthPage />));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    const rows = [...container.querySelectorAll('tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['Password login', 'web as root', 'Logs in with a password', 'Install a key…'],
      ['Weak key', 'old rsa', 'RSA key of 2048 bits; use ed25519 or RSA 3072+', 'Rotate…'],
    ]);
    expect(container.textContent).toContain('keys older than 365 days');
  });
});
