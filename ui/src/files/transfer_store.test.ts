// @vitest-environment jsdom

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { TransferInfo, TransferRequest, TransferState } from './transfer_types';

let bridge: FakeBridge;
let store: typeof import('./transfer_store');
let files: typeof import('./sftp_store');
let routes: typeof import('./routes');
let router: typeof import('../events/router');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

function t(id: string, state: TransferState, to = 's1'): TransferInfo {
  return {
    id, batch: 'b', name: `${id}.bin`, from: { kind: 'local' }, fromPath: `/home/me/${id}.bin`, fromLabel: 'This computer',
    to: { kind: 'sftp', id: to }, toPath: `/srv/${id}.bin`, toLabel: 'web', size: 10, transferred: 0, bytesPerSec: 0, state, resumable: false, revision: 0,
  };
}

const ITEM: TransferRequest = { from: { kind: 'local' }, fromPath: '/home/me/a.bin', to: { kind: 'sftp', id: 's1' }, toDir: '/srv', deleteSourceAfter: false };
const messages = () => toasts.toastStore.getState().toasts.map((x) => `${x.kind}: ${x.message}`);
const ids = () => store.transfersStore.getState().list.map((x) => x.id);
const closed = () => sent.filter((r) => r.cmd === 'sftpClose').map((r) => (r as unknown as { id: string }).id);

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  Object.defineProperty(window, 'innerHeight', { value: 1000, configurable: true });
  localStorage.clear();
  answer = () => ({ kind: 'unit' });
  sent = bridge.answerApi((req) => answer(req));
  store = await import('./transfer_store');
  files = await import('./sftp_store');
  routes = await import('./routes');
  router = await import('../events/router');
  toasts = await import('../base/ui/toasts');
});

afterEach(() => {
  for (const x of toasts.toastStore.getState().toasts) toasts.dismissToast(x.id);
});

describe('queuing', () => {
  it('sends nothing for an empty list', async () => {
    expect(await store.enqueueTransfers([])).toBe(true);
    expect(sent).toEqual([]);
  });

  it('adds what the engine queued and opens the drawer', async () => {
    store.putTransfer(t('a', { state: 'running' }));
    answer = () => ({ kind: 'transfers', value: [t('a', { state: 'done' }), t('b', { state: 'queued' })] });
    expect(await store.enqueueTransfers([ITEM])).toBe(true);
    expect(sent).toEqual([{ cmd: 'transferEnqueue', items: [ITEM], options: null }]);
    expect(store.transfersStore.getState()).toMatchObject({ open: true });
    // Applied with the frame's other changes.
    await vi.waitFor(() => expect(store.transfersStore.getState().list.map((x) => [x.id, x.state.state])).toEqual([['a', 'done'], ['b', 'queued']]));
  });

  it.each<[string, () => unknown, boolean, string]>([
    ['an empty reply', () => ({ kind: 'transfers', value: [] }), true, 'info: Nothing to transfer: the selected folders are empty.'],
    ['a refusal', () => { throw { code: 'notFound', message: 'not found: SFTP session s9' }; }, false,
      'error: Could not queue the transfer: not found: SFTP session s9'],
  ])('tells about %s', async (_name, reply, ok, toast) => {
    answer = reply;
    expect(await store.enqueueTransfers([ITEM])).toBe(ok);
    expect(messages()).toEqual([toast]);
  });
});

describe('actions and clearing', () => {
  it.each(['pause', 'resume', 'cancel', 'retry'] as const)('names the transfer when %s fails', async (action) => {
    answer = () => {
      throw { code: 'notFound', message: 'not found: transfer a' };
    };
    await store.runTransferAction(action, t('a', { state: 'running' }));
    const cmd = { pause: 'transferPause', resume: 'transferResume', cancel: 'transferCancel', retry: 'transferRetry' }[action];
    expect(sent).toEqual([{ cmd, id: 'a' }]);
    expect(messages()).toEqual([`error: Could not ${action} a.bin: not found: transfer a`]);
  });

  it('clears done, skipped and cancelled ones but keeps failed and active ones', async () => {
    for (const [id, state] of [['d', 'done'], ['s', 'skipped'], ['c', 'cancelled'], ['f', 'failed'], ['q', 'queued'], ['p', 'paused']] as const) {
      store.putTransfer(t(id, state === 'failed' ? { state, error: 'x' } : { state }));
    }
    await store.clearFinishedTransfers();
    expect(ids()).toEqual(['f', 'q', 'p']);
  });

  it('clears the finished transfers of one group only', async () => {
    const of = (id: string, batch: string, state: TransferState) => ({ ...t(id, state), batch });
    for (const x of [of('a', 'b1', { state: 'done' }), of('b', 'b1', { state: 'running' }), of('c', 'b1', { state: 'skipped' }), of('d', 'b2', { state: 'done' })]) {
      store.putTransfer(x);
    }
    await store.clearFinishedTransfers({ batch: 'b1', name: 'photos' });
    expect(sent).toEqual([{ cmd: 'transfersClearFinished', id: 'b1' }]);
    expect(ids()).toEqual(['b', 'd']);
    answer = () => {
      throw { code: 'notFound', message: 'not found: b9' };
    };
    await store.clearFinishedTransfers({ batch: 'b9', name: 'music' });
    expect(messages()).toEqual(['error: Could not clear music: not found: b9']);
  });

  it('keeps the list when the engine refuses to clear', async () => {
    store.putTransfer(t('d', { state: 'done' }));
    answer = () => {
      throw { code: 'locked', message: 'vault is locked' };
    };
    await store.clearFinishedTransfers();
    expect(ids()).toEqual(['d']);
    expect(messages()).toEqual(['error: Could not clear finished transfers: vault is locked']);
  });
});

describe('the list', () => {
  it('catches up with the engine whenever the drawer opens', async () => {
    store.putTransfer(t('gone', { state: 'running' }));
    answer = () => ({ kind: 'transfers', value: [t('a', { state: 'done' })] });
    store.toggleDrawer();
    await settle();
    expect(ids()).toEqual(['a']);
    store.toggleDrawer();
    await settle();
    expect(sent.map((r) => r.cmd)).toEqual(['listTransfers']);
  });

  it('follows the transfer events, the ones of a frame applied in one step', async () => {
    const r = router.createEventRouter({ vault: () => null, isMainWindow: true, routes: router.routeTable(routes.fileRoutes()) });
    let updates = 0;
    const stop = store.transfersStore.subscribe(() => (updates += 1));
    r.handle({ event: 'transfersChanged', data: { transfers: [t('a', { state: 'queued' }), t('b', { state: 'queued' })], removed: [] } });
    r.handle({ event: 'transfersChanged', data: { transfers: [t('c', { state: 'queued' }), t('a', { state: 'running' })], removed: ['b'] } });
    // Not applied yet, but what the page asks of a transfer is its latest state.
    expect(ids()).toEqual([]);
    expect([store.transferState('a'), store.transferState('b'), store.transferState('c')]).toEqual(['running', undefined, 'queued']);
    await vi.waitFor(() => expect(updates).toBe(1));
    expect(store.transfersStore.getState().list.map((x) => [x.id, x.state.state])).toEqual([['a', 'running'], ['c', 'queued']]);
    stop();
    r.dispose();
  });

  it('applies a batch of thousands over several frames, each transfer in its latest state', async () => {
    const sizes: number[] = [];
    const stop = store.transfersStore.subscribe(() => sizes.push(store.transfersStore.getState().list.length));
    const many = Array.from({ length: 5000 }, (_, i) => t(`f${i}`, { state: 'queued' }));
    store.applyTransferChanges(many, []);
    store.applyTransferChanges([t('f4999', { state: 'running' }), t('f0', { state: 'done' })], ['f1']);
    expect([store.transferState('f0'), store.transferState('f1'), store.transferState('f4999')]).toEqual(['done', undefined, 'running']);
    await vi.waitFor(() => expect(ids()).toHaveLength(4999));
    // No one update carried more than a frame's share.
    expect(sizes).toEqual([2000, 4000, 4999]);
    expect([store.findTransfer('f0')?.state.state, store.findTransfer('f4999')?.state.state]).toEqual(['done', 'running']);
    stop();
  });

  it('reads the list again when the window missed events, keeping what changed meanwhile', async () => {
    const r = router.createEventRouter({ vault: () => null, isMainWindow: true, routes: router.routeTable(routes.fileRoutes()) });
    store.putTransfer(t('stale', { state: 'queued' }));
    let reply: (value: unknown) => void = () => undefined;
    answer = () => new Promise((resolve) => { reply = resolve; });
    r.handle({ event: 'eventsMissed', data: { missed: 934 } });
    await settle();
    // Meanwhile: a newer state of one, a new one, and an old "running" for
    // one that the list will show done.
    r.handle({ event: 'transfersChanged', data: { transfers: [t('a', { state: 'done' }), t('n', { state: 'queued' }), t('d', { state: 'running' })], removed: [] } });
    reply({ kind: 'transfers', value: [t('a', { state: 'running' }), t('d', { state: 'done' })] });
    await settle();
    expect(sent.map((x) => x.cmd)).toEqual(['listTransfers']);
    expect(store.transfersStore.getState().list.map((x) => [x.id, x.state.state])).toEqual([['a', 'done'], ['d', 'done'], ['n', 'queued']]);
    r.dispose();
  });

  it('keeps of the changes heard while the list was read only those published after it', async () => {
    const r = router.createEventRouter({ vault: () => null, isMainWindow: true, routes: router.routeTable(routes.fileRoutes()) });
    const at = (id: string, state: TransferState, revision: number) => ({ ...t(id, state), revision });
    let reply: (value: unknown) => void = () => undefined;
    answer = () => new Promise((resolve) => { reply = resolve; });
    r.handle({ event: 'eventsMissed', data: { missed: 12 } });
    await settle();
    r.handle({
      event: 'transfersChanged',
      data: {
        transfers: [
          // Older than the list: a later state, and one the list no longer holds (cleared meanwhile).
          at('a', { state: 'running' }, 6), at('gone', { state: 'done' }, 7),
          // Newer than the list: a finished one queued again by a retry, and a new one.
          at('d', { state: 'queued' }, 9), at('n', { state: 'queued' }, 9),
        ],
        removed: [],
      },
    });
    reply({ kind: 'transfers', value: [at('a', { state: 'done' }, 8), at('d', { state: 'failed', error: 'x' }, 8)] });
    await settle();
    expect(store.transfersStore.getState().list.map((x) => [x.id, x.state.state])).toEqual([['a', 'done'], ['d', 'queued'], ['n', 'queued']]);
    r.dispose();
  });

  it('stores the drawer height within its bounds', () => {
    store.setDrawerHeight(50);
    expect(store.transfersStore.getState().height).toBe(120);
    store.setDrawerHeight(2000);
    expect(store.transfersStore.getState().height).toBe(700);
    expect(localStorage.getItem('qor.transferDrawerHeight')).toBe('700');
  });
});

describe('sessions that transfers still use', () => {
  it('closes a session no pane and no active transfer uses', async () => {
    store.putTransfer(t('a', { state: 'done' }));
    store.releaseSftpSession('s1');
    await settle();
    expect(closed()).toEqual(['s1']);
  });

  it('keeps a session a pane still shows', async () => {
    files.filesStore.setState({ paneSessions: { p2: 's1' } });
    store.releaseSftpSession('s1');
    await settle();
    expect(closed()).toEqual([]);
    expect(store.transfersStore.getState().lingering).toEqual([]);
  });

  it('keeps a session open until the transfer writing to it ends', async () => {
    const r = router.createEventRouter({ vault: () => null, isMainWindow: true, routes: router.routeTable(routes.fileRoutes()) });
    store.putTransfer(t('a', { state: 'running' }, 's1'));
    store.putTransfer(t('b', { state: 'paused' }, 's2'));
    store.releaseSftpSession('s1');
    store.releaseSftpSession('s2');
    expect(closed()).toEqual([]);
    r.handle({ event: 'transfersChanged', data: { transfers: [t('a', { state: 'done' }, 's1')], removed: [] } });
    await settle();
    expect(closed()).toEqual(['s1']);
    expect(store.transfersStore.getState().lingering).toEqual(['s2']);
    r.dispose();
  });
});

describe('the speed and time left of the head', () => {
  const MiB = 1024 * 1024;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });
  afterEach(() => vi.useRealTimers());

  const file = (batch: string, n: number, size: number, state: TransferState): TransferInfo => ({
    ...t(`${batch}-${n}`, state), batch, size, transferred: state.state === 'done' ? size : 0,
  });
  const head = () => {
    const s = store.transfersStore.getState();
    return store.headSummary(s.list, s.rates);
  };
  const apply = (changed: TransferInfo[]) => {
    store.applyTransferChanges(changed, []);
    store.flushTransferChanges();
  };

  // A folder of equal files, one finished every 100 ms as the engine
  // reports them; small files carry no speed of their own. Before it, an
  // earlier copy left the list with its bytes and the page sat idle.
  it.each<[string, { earlier: number; idleMs: number; files: number; fileSize: number; stallAfter?: number }]>([
    ['a 3.1 s copy 4 s after another', { earlier: 300 * MiB, idleMs: 4000, files: 31, fileSize: 22 * MiB }],
    ['a 2.6 s upload after three idle hours', { earlier: 5 * MiB, idleMs: 3 * 3600_000, files: 26, fileSize: 2 * MiB }],
    ['a 2.6 s copy after 20 s idle', { earlier: 600 * MiB, idleMs: 20_000, files: 26, fileSize: 22 * MiB }],
    ['a copy that stalls half-way', { earlier: 0, idleMs: 2000, files: 30, fileSize: 10 * MiB, stallAfter: 15 }],
  ])('%s reads the rate the bytes move at, and nothing once they stop', (_name, trace) => {
    if (trace.earlier > 0) apply([file('before', 0, trace.earlier, { state: 'done' })]);
    vi.advanceTimersByTime(trace.idleMs);
    const files = Array.from({ length: trace.files }, (_, n) => file('copy', n, trace.fileSize, { state: 'queued' }));
    apply(files);
    const trueRate = trace.fileSize * 10;
    const last = trace.stallAfter ?? trace.files - 1;
    for (let n = 0; n < last; n++) {
      vi.advanceTimersByTime(100);
      apply([{ ...files[n]!, transferred: trace.fileSize, state: { state: 'done' } }]);
      const elapsed = (n + 1) * 100;
      if (elapsed < 1000) continue;
      const h = head();
      expect(h.speed / trueRate, `speed after ${elapsed} ms`).toBeGreaterThan(0.85);
      expect(h.speed / trueRate, `speed after ${elapsed} ms`).toBeLessThan(1.15);
      const trueLeft = (trace.files - n - 1) / 10;
      expect(Math.abs(h.secondsLeft! - trueLeft), `time left after ${elapsed} ms`).toBeLessThan(0.2 * trueLeft + 0.5);
    }
    vi.advanceTimersByTime(1100);
    expect(head().active).toBeGreaterThan(0);
    expect(head()).toMatchObject({ speed: 0, secondsLeft: null });
  });

  // One large file, reporting its bytes and its own speed ten times a
  // second, or a piece every four seconds over a slow link, until its bytes
  // stop coming while it still runs: the engine reports nothing more, so
  // the speed it last gave is all the list holds.
  it.each<[string, { everyMs: number; bytes: number; reports: number; still: number }]>([
    ['a file that stalls', { everyMs: 100, bytes: MiB, reports: 20, still: 1100 }],
    ['a slow link that stalls', { everyMs: 4000, bytes: 256 * 1024, reports: 4, still: 8100 }],
  ])('%s shows its own speed while it moves, and nothing once it stops', (_name, trace) => {
    const big = { ...t('big', { state: 'running' }), batch: 'one', size: 1000 * MiB, transferred: 0 };
    apply([big]);
    const speed = (trace.bytes * 1000) / trace.everyMs;
    for (let n = 1; n <= trace.reports; n++) {
      vi.advanceTimersByTime(trace.everyMs);
      apply([{ ...big, transferred: n * trace.bytes, bytesPerSec: speed }]);
    }
    vi.advanceTimersByTime(trace.everyMs - 100);
    expect(head().speed).toBe(speed);
    expect(head().secondsLeft).not.toBeNull();
    vi.advanceTimersByTime(trace.still);
    expect(head()).toMatchObject({ active: 1, speed: 0, secondsLeft: null });
  });

});
