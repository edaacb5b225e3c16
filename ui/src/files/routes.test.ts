// Where the events of SFTP sessions, transfers and remote edits go, and
// which file panes a transfer reloads, when.

import { afterEach, describe, expect, it, vi } from 'vitest';

import { itRoutesEach, LOCKED, type RouteSetup, routeSetup } from '../test/route_harness';
import { destinationFolder, type FileEventTargets, fileRoutes } from './routes';

const setup = (options: RouteSetup<FileEventTargets> = {}) => routeSetup(fileRoutes, options);

afterEach(() => {
  vi.useRealTimers();
});

describe('routing', () => {
  itRoutesEach(fileRoutes, [
    ['sftpChanged', { sftp: { id: 'f-1' } }, 'always', ['sftpChanged', { id: 'f-1' }]],
    ['sftpRemoved', { id: 'f-1' }, 'always', ['sftpRemoved', 'f-1']],
    ['transfersChanged', { transfers: [], removed: ['t-1'] }, 'always', ['applyTransfers', [], ['t-1']]],
    ['eventsMissed', { missed: 934 }, 'always', ['reloadTransfers']],
    ['remoteEditSaved', { edit: { id: 'e' }, error: null }, 'always', ['remoteEditSaved', { id: 'e' }, null]],
  ]);
});

describe('transfers', () => {
  it.each([
    ['/srv/data/a.txt', '/srv/data'],
    ['/srv/data/', '/srv'],
    ['/a.txt', '/'],
    ['/', '/'],
    ['C:\\Users\\me\\a.txt', 'C:\\Users\\me'],
    ['C:\\Users\\', 'C:\\'],
    ['C:\\a.txt', 'C:\\'],
    ['D:\\', 'D:\\'],
  ])('the destination folder of %s is %s', (path, folder) => {
    expect(destinationFolder(path)).toBe(folder);
  });

  const twoPanesOnSrvIn = (endpoint: unknown, folder: string) => (endpoint === 'sftp-1' && folder === '/srv/in' ? ['left', 'right'] : []);

  function transferSetup(panesShowing: (endpoint: unknown, folder: string) => string[] = twoPanesOnSrvIn) {
    vi.useFakeTimers();
    const states = new Map<string, string>();
    const result = setup({
      vault: LOCKED,
      targets: {
        transferState: (id) => states.get(id),
        applyTransfers: (changed) => {
          for (const t of changed as Array<{ id: string; state: { state: string } }>) states.set(t.id, t.state.state);
        },
        panesShowing,
      },
    });
    const record = (id: string, state: string, path = `/srv/in/${id}.bin`) => ({ id, to: 'sftp-1', toPath: path, state: { state } });
    const change = (id: string, state: string) => result.send('transfersChanged', { transfers: [record(id, state)], removed: [] });
    return { ...result, change, record };
  }

  it('reloads the destination panes when a copy starts and when it ends', async () => {
    const { change, named } = transferSetup();
    change('t1', 'queued');
    await vi.advanceTimersByTimeAsync(1000);
    expect(named('reloadPane')).toEqual([]);
    change('t1', 'running');
    await vi.advanceTimersByTimeAsync(299);
    expect(named('reloadPane')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(named('reloadPane')).toEqual([
      ['reloadPane', 'left'],
      ['reloadPane', 'right'],
    ]);
    change('t1', 'running');
    change('t1', 'done');
    await vi.advanceTimersByTimeAsync(300);
    expect(named('reloadPane')).toHaveLength(4);
    expect(named('releaseTransferSftp')).toHaveLength(1);
  });

  it('a repeated final state reloads nothing but still releases idle SFTP sessions', async () => {
    const { change, named } = transferSetup();
    change('t1', 'failed');
    await vi.advanceTimersByTimeAsync(300);
    change('t1', 'failed');
    await vi.advanceTimersByTimeAsync(300);
    expect(named('reloadPane')).toHaveLength(2);
    expect(named('releaseTransferSftp')).toHaveLength(2);
  });

  it('a batch is applied in one step and a folder copy ending below a pane reloads it once', async () => {
    const { send, record, named } = transferSetup();
    const files = Array.from({ length: 2000 }, (_, i) => record(`f${i}`, 'done', `/srv/in/tree/sub${i % 7}/f${i}`));
    send('transfersChanged', { transfers: files, removed: [] });
    expect(named('applyTransfers')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(300);
    expect(named('reloadPane')).toEqual([
      ['reloadPane', 'left'],
      ['reloadPane', 'right'],
    ]);
    expect(named('releaseTransferSftp')).toHaveLength(1);
  });

  it('a running folder copy reloads the panes where it goes now and then, those above it once it ends', async () => {
    const shown = new Map([['/srv/in', ['into']], ['/srv/in/tree/sub', ['landing']], ['/srv', ['above']]]);
    const { send, record, named } = transferSetup((endpoint, folder) => (endpoint === 'sftp-1' ? (shown.get(folder) ?? []) : []));
    const copy = { id: 'g1', to: 'sftp-1', toDir: '/srv/in', toPath: '/srv/in/tree', total: 100, done: 0 };
    // Ten change batches a second for three seconds, each with files
    // starting and ending below the copied folder.
    for (let i = 0; i < 30; i += 1) {
      const files = [
        { ...record(`f${i}`, 'done', `/srv/in/tree/sub/f${i}`), group: 'g1' },
        { ...record(`f${i + 1}`, 'running', `/srv/in/tree/sub/f${i + 1}`), group: 'g1' },
      ];
      send('transfersChanged', { transfers: files, removed: [], groups: [{ ...copy, done: i }], removedGroups: [], endedGroups: [], seq: i + 1 });
      await vi.advanceTimersByTimeAsync(100);
    }
    const count = (pane: string) => named('reloadPane').filter(([, p]) => p === pane).length;
    // Listed as the files land, about once a second: not after every
    // batch, and not only at the end.
    expect(count('into')).toBeGreaterThanOrEqual(2);
    expect(count('into')).toBeLessThanOrEqual(3);
    expect(count('landing')).toBeGreaterThanOrEqual(2);
    expect(count('landing')).toBeLessThanOrEqual(3);
    expect(count('above')).toBe(0);
    send('transfersChanged', {
      transfers: [{ ...record('f50', 'done', '/srv/in/tree/f50'), group: 'g1' }], removed: [], groups: [{ ...copy, done: 100 }],
      removedGroups: [], endedGroups: ['g1'], seq: 31,
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(count('above')).toBe(1);
  });

  it.each<[string, unknown[], number]>([
    ['numbers one after another', [1, 2, 3], 0],
    ['the first heard of, whatever its number', [41], 0],
    ['a number skipped', [1, 2, 4], 1],
    ['two gaps', [1, 3, 4, 9], 2],
    ['a number heard twice', [1, 1], 1],
    ['no numbers at all', [undefined, undefined], 0],
  ])('reads the list again when change batches were lost: %s', (_name, seqs, reloads) => {
    const { send, named } = transferSetup();
    for (const seq of seqs) send('transfersChanged', { transfers: [], removed: [], seq });
    expect(named('reloadTransfers')).toHaveLength(reloads);
  });

  it('transfers ending into one folder together reload each pane once', async () => {
    const { change, named } = transferSetup();
    change('t1', 'done');
    await vi.advanceTimersByTimeAsync(200);
    change('t2', 'done');
    await vi.advanceTimersByTimeAsync(200);
    change('t3', 'skipped');
    await vi.advanceTimersByTimeAsync(300);
    expect(named('reloadPane')).toEqual([
      ['reloadPane', 'left'],
      ['reloadPane', 'right'],
    ]);
  });
});
