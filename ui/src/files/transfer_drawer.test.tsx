// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { TransferInfo, TransferState } from './transfer_types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let sent: ApiRequest[] = [];
let list: TransferInfo[] = [];
let root: Root;
let container: HTMLElement;
let drawer: typeof import('./transfer_drawer');
let store: typeof import('./transfer_store');

function t(i: number, batch: string, state: TransferState, note: string | null = null): TransferInfo {
  return {
    id: `${batch}-${i}`, batch, name: `f${i}`, from: { kind: 'sftp', id: 's1' }, fromPath: `/srv/${batch}/f${i}`, fromLabel: 'web',
    to: { kind: 'local' }, toPath: `/home/me/${batch}/f${i}`, toLabel: 'This computer', size: 4096,
    transferred: state.state === 'done' ? 4096 : 0, bytesPerSec: 0, state, resumable: false, note, revision: 0,
  };
}

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi((req) => (req.cmd === 'listTransfers' ? { kind: 'transfers', value: list } : { kind: 'unit' }));
  drawer = await import('./transfer_drawer');
  store = await import('./transfer_store');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const rows = () => Array.from(container.querySelectorAll('.transfer-drawer tbody tr'));

async function show(transfers: TransferInfo[]) {
  list = transfers;
  await act(async () => {
    store.transfersStore.setState({ list: transfers, height: 300 });
    store.setDrawerOpen(true);
    root.render(
      <>
        <drawer.TransferDrawerHost />
        <drawer.TransfersButton />
      </>,
    );
    await settle();
  });
}

describe('the transfer drawer', () => {
  it('shows ten thousand files of a folder as one row, draws only the rows in view when open, and cancels them at once', async () => {
    const files = Array.from({ length: 10_000 }, (_, i) => t(i, 'big', i < 4000 ? { state: 'done' } : { state: 'queued' }));
    files.push(t(10_000, 'big', { state: 'skipped' }, 'a link: links are not followed'));
    await show(files);
    expect(rows()).toHaveLength(1);
    const group = container.querySelector('tr.transfer-group');
    expect(group?.getAttribute('data-state')).toBe('queued');
    expect(group?.querySelector('.transfer-name')?.textContent).toContain('big (10001 files)');
    expect(group?.textContent).toContain('4000 of 10001 done · 6000 queued · 1 left out (links are not followed)');
    expect(group?.querySelector('.transfer-state')?.getAttribute('title')).toBe('Left out f10000: a link: links are not followed.');
    expect(container.querySelector('.transfers-button')?.textContent).toContain('6000/10001');

    await act(async () => {
      container.querySelector<HTMLButtonElement>('button[aria-label="Open big"]')?.click();
      await settle();
    });
    const drawn = rows().length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(60);

    await act(async () => {
      container.querySelector<HTMLButtonElement>('button[aria-label="Cancel big"]')?.click();
      await settle();
    });
    expect(sent.filter((r) => r.cmd === 'transferCancel')).toEqual([{ cmd: 'transferCancel', id: 'big' }]);
  });

  it('clears the finished files of one group from its row and leaves the other groups', async () => {
    // A group with nothing finished offers no Clear, and neither does one
    // still running beside its finished files.
    await show([t(1, 'queue', { state: 'queued' }), t(2, 'queue', { state: 'running' })]);
    expect(container.querySelector('button[aria-label="Clear queue"]')).toBeNull();
    await show([t(1, 'queue', { state: 'done' }), t(2, 'queue', { state: 'running' }), t(3, 'queue', { state: 'done' })]);
    expect(container.querySelector('button[aria-label="Clear queue"]')).toBeNull();
    // A failed file stays after the clear.
    await show([
      t(1, 'photos', { state: 'done' }), t(2, 'photos', { state: 'failed', error: 'denied' }), t(3, 'photos', { state: 'skipped' }),
      t(1, 'music', { state: 'done' }), t(2, 'music', { state: 'done' }),
    ]);
    await act(async () => {
      container.querySelector<HTMLButtonElement>('button[aria-label="Clear photos"]')?.click();
      await settle();
    });
    expect(sent.filter((r) => r.cmd === 'transfersClearFinished')).toEqual([{ cmd: 'transfersClearFinished', id: 'photos' }]);
    expect(store.transfersStore.getState().list.map((x) => x.id)).toEqual(['photos-2', 'music-1', 'music-2']);
    // One transfer left of the folder: drawn as its own row.
    expect(rows().map((r) => r.getAttribute('data-transfer') ?? r.getAttribute('data-batch'))).toEqual(['photos-2', 'music']);
  });

  it('shows no progress in the head when the only transfer was cancelled part way', async () => {
    const cancelled = { ...t(1, 'one', { state: 'cancelled' }), transferred: 1761 };
    await show([cancelled]);
    const head = container.querySelector('.transfer-drawer-head')?.textContent ?? '';
    expect(head).toContain('0 active · 1 total');
    expect(head).not.toContain('%');
  });
});
