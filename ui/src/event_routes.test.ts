// The whole routing table as the page composes it from its features: which
// action each event triggers, and under which vault state.

import { afterEach, describe, expect, it, vi } from 'vitest';

import { createDesktopTransport } from './base/api/desktop_transport';
import type { VaultStatus } from './base/api/types';
import type { ToastAction } from './base/ui/toasts';
import { featureRoutes } from './event_routes';
import { createEventRouter, createRouterPageState, installEventRouter, routeTable } from './events/router';
import type { ActivityEventTargets } from './activity/routes';
import type { AdminEventTargets } from './admin/routes';
import type { BackupEventTargets } from './backup/routes';
import type { ClipsEventTargets } from './clips/routes';
import type { DashboardEventTargets } from './dashboards/routes';
import type { DiscoveryEventTargets } from './discovery/routes';
import { destinationFolder, type FileEventTargets } from './files/routes';
import type { FleetEventTargets } from './fleet/routes';
import type { ForwardEventTargets } from './forwards/routes';
import type { KeyEventTargets } from './keys/routes';
import { alertLevels, type MetricEventTargets } from './metrics/routes';
import type { PromptEventTargets } from './prompts/routes';
import type { SettingsEventTargets } from './settings/routes';
import type { SyncEventTargets } from './sync/routes';
import type { TerminalEventTargets } from './terminal/routes';
import { FakeBridge, settle } from './test/fake_bridge';
import type { TreeEventTargets } from './tree/routes';
import type { UpdateEventTargets } from './updates/routes';
import { lockedCounts, type VaultEventTargets } from './vault/routes';
import type { WorkspaceEventTargets } from './workspaces/routes';

type Call = [string, ...unknown[]];

const LOCKED: VaultStatus = { state: 'locked', passwordRequired: true };
const UNLOCKED: VaultStatus = { state: 'unlocked', passwordSet: true };

// The targets of every feature's routes at once.
type Targets = VaultEventTargets &
  SettingsEventTargets &
  TreeEventTargets &
  KeyEventTargets &
  AdminEventTargets &
  ActivityEventTargets &
  TerminalEventTargets &
  ClipsEventTargets &
  PromptEventTargets &
  FileEventTargets &
  ForwardEventTargets &
  MetricEventTargets &
  DashboardEventTargets &
  SyncEventTargets &
  BackupEventTargets &
  DiscoveryEventTargets &
  FleetEventTargets &
  UpdateEventTargets &
  WorkspaceEventTargets;

interface Setup {
  vault?: VaultStatus | null;
  main?: boolean;
  focus?: boolean;
  targets?: Targets;
}

// A router whose targets record every call; `targets` replaces the ones a
// test needs answers from. setVault keeps the status the router reads.
function setup(options: Setup = {}) {
  const calls: Call[] = [];
  let vault = options.vault === undefined ? UNLOCKED : options.vault;
  const given: Targets = {
    setVault: (status) => {
      calls.push(['setVault', status]);
      vault = status;
    },
    ...options.targets,
  };
  const targets = new Proxy(given, {
    get(target, name: string) {
      const own = (target as Record<string, unknown>)[name];
      if (typeof own === 'function') {
        return (...args: unknown[]) => {
          if (name !== 'setVault') calls.push([name, ...args]);
          return own(...args);
        };
      }
      return (...args: unknown[]) => {
        calls.push([name, ...args]);
        return undefined;
      };
    },
  });
  const page = createRouterPageState();
  const router = createEventRouter({
    vault: () => vault,
    isMainWindow: options.main ?? true,
    hasFocus: () => options.focus ?? false,
    routes: routeTable(...featureRoutes.map((routes) => routes(targets as never))),
    page,
  });
  const send = (event: string, data?: unknown) => router.handle(data === undefined ? { event } : { event, data });
  const named = (name: string) => calls.filter((call) => call[0] === name);
  return { calls, send, named, router, page };
}

afterEach(() => {
  vi.useRealTimers();
});

// Event, data, when it applies, and the call it makes.
const routes: Array<[string, unknown, 'always' | 'unlocked', Call]> = [
  ['treeChanged', undefined, 'unlocked', ['refreshTree']],
  ['credentialsChanged', undefined, 'unlocked', ['refreshCredentials']],
  ['keyDeploymentsChanged', undefined, 'always', ['keyDeploymentsChanged']],
  ['keyOperationProgress', { operationId: 'op-1', result: { ok: 1 } }, 'always', ['keyOperationProgress', 'op-1', { ok: 1 }]],
  ['adminSetupProgress', { operationId: 'op-2', result: { host: 'h' } }, 'always', ['adminSetupProgress', 'op-2', { host: 'h' }]],
  ['sudoPrompt', { sessionId: 's-1', offered: true }, 'always', ['setSudoOffer', 's-1', true]],
  ['activityAdded', { entry: { id: 4 } }, 'unlocked', ['activityAdded', { id: 4 }]],
  ['activityCleared', undefined, 'unlocked', ['activityCleared']],
  ['profilesChanged', undefined, 'unlocked', ['refreshProfiles']],
  ['highlightSetsChanged', undefined, 'unlocked', ['refreshHighlightSets']],
  ['knownHostsChanged', undefined, 'unlocked', ['refreshKnownHosts']],
  ['settingsChanged', { autoLockMinutes: 5 }, 'always', ['setSettings', { autoLockMinutes: 5 }]],
  ['sessionChanged', { session: { id: 's-1' } }, 'always', ['setSession', { id: 's-1' }]],
  ['prompt', { id: 'p-1', kind: 'password' }, 'always', ['enqueuePrompt', { id: 'p-1', kind: 'password' }]],
  ['promptCancelled', { id: 'p-1' }, 'always', ['removePrompt', 'p-1']],
  ['promptAnswered', 'p-2', 'always', ['removePrompt', 'p-2']],
  ['sftpChanged', { sftp: { id: 'f-1' } }, 'always', ['sftpChanged', { id: 'f-1' }]],
  ['sftpRemoved', { id: 'f-1' }, 'always', ['sftpRemoved', 'f-1']],
  ['transferRemoved', { id: 't-1' }, 'always', ['removeTransfer', 't-1']],
  ['remoteEditSaved', { edit: { id: 'e' }, error: null }, 'always', ['remoteEditSaved', { id: 'e' }, null]],
  ['forwardsChanged', undefined, 'unlocked', ['reloadForwards']],
  ['activeForwardRemoved', { id: 'fw-1' }, 'always', ['removeActiveForward', 'fw-1']],
  ['metricsUpdated', { sample: { cpu: 3 }, point: [1, 2] }, 'unlocked', ['metricsUpdated', { cpu: 3 }, [1, 2]]],
  ['dashboardsChanged', undefined, 'unlocked', ['dashboardsChanged']],
  ['clipsChanged', { hostId: null }, 'unlocked', ['clipsChanged', null]],
  ['syncPairsChanged', undefined, 'unlocked', ['syncPairsChanged']],
  ['syncStatusChanged', { status: { pairId: 'p' } }, 'unlocked', ['syncStatusChanged', { pairId: 'p' }]],
  ['discoveryProgress', { scanId: 'x', probed: 1, total: 9, found: [] }, 'unlocked', ['discoveryProgress', { scanId: 'x', probed: 1, total: 9, found: [] }]],
  ['healthUpdated', { health: { hostId: 'h' } }, 'unlocked', ['healthUpdated', { hostId: 'h' }]],
  ['fleetRunChanged', { run: { id: 'r' } }, 'unlocked', ['fleetRunChanged', { id: 'r' }]],
  ['fleetRunsRemoved', { ids: ['r1', 'r2'] }, 'unlocked', ['fleetRunsRemoved', ['r1', 'r2']]],
  ['hostUpdatesChanged', { info: { hostId: 'h' } }, 'unlocked', ['hostUpdatesChanged', { hostId: 'h' }]],
  ['updateSettingsChanged', undefined, 'unlocked', ['updateSettingsChanged']],
  ['workspacesChanged', undefined, 'unlocked', ['workspacesChanged']],
];

describe('routing', () => {
  it.each(routes)('%s reaches its view while unlocked', (event, data, _when, call) => {
    const { calls, send } = setup();
    send(event, data);
    expect(calls[0]).toEqual(call);
  });

  it.each(routes)('%s while locked: applied only when it always applies', (event, data, when, call) => {
    const { calls, send } = setup({ vault: LOCKED });
    send(event, data);
    expect(calls[0]).toEqual(when === 'always' ? call : undefined);
  });

  it('treats a missing vault status as locked', () => {
    const { calls, send } = setup({ vault: null });
    send('treeChanged');
    expect(calls).toEqual([]);
  });

  it.each([['sessionLoggingChanged'], ['noSuchEvent'], ['toString'], ['constructor']])('%s has no effect', (event) => {
    const { calls, send } = setup();
    send(event, {});
    expect(calls).toEqual([]);
  });

  it('a removed session leaves its tab, its sudo offer and its sending flag', () => {
    const { calls, send } = setup({ vault: LOCKED });
    send('sessionRemoved', { id: 's-4' });
    send('sessionRemoved', 's-5');
    expect(calls).toEqual([
      ['removeSession', 's-4'],
      ['setSudoOffer', 's-4', false],
      ['forgetSessionSending', 's-4'],
      ['removeSession', 's-5'],
      ['setSudoOffer', 's-5', false],
      ['forgetSessionSending', 's-5'],
    ]);
  });

  it('retitles file tabs once the tree has loaded', async () => {
    let loaded!: () => void;
    const { calls, send } = setup({ targets: { refreshTree: () => new Promise<void>((r) => (loaded = r)) } });
    send('treeChanged');
    await settle();
    expect(calls).toEqual([['refreshTree']]);
    loaded();
    await settle();
    expect(calls).toEqual([['refreshTree'], ['retitleFileTabs']]);
  });

  it.each([
    [{ code: 'locked', message: 'the vault is locked' }, []],
    [{ code: 'database', message: 'disk I/O error' }, [['toast', 'error', 'Could not load accounts: disk I/O error', undefined]]],
  ])('a failed accounts reload (%o) is told unless locked', async (failure, toasts) => {
    const { send, named } = setup({ targets: { reloadAccounts: () => Promise.reject(failure) } });
    send('accountsChanged');
    await settle();
    expect(named('toast')).toEqual(toasts);
  });
});

describe('vault changes', () => {
  it('counts notices while locked and sums them up once at unlock', () => {
    const { send, named, page } = setup({ vault: LOCKED });
    send('syncNotice', { pairId: 'p', pairName: 'Docs', message: 'conflict' });
    send('syncNotice', { pairId: 'p', pairName: 'Docs', message: 'conflict' });
    send('updatesNotice', { hostId: 'h', message: '3 updates', failed: false });
    send('updatesNotice', { hostId: 'h', message: 'failed', failed: true });
    expect(named('toast')).toEqual([]);
    send('vaultChanged', UNLOCKED);
    expect(named('showLockedSummary')).toEqual([['showLockedSummary', { updates: 2, sync: 2 }]]);
    expect(lockedCounts(page)).toEqual({ updates: 0, sync: 0 });
    // A change while already unlocked (a new password) sums nothing up.
    send('vaultChanged', UNLOCKED);
    expect(named('showLockedSummary')).toHaveLength(1);
    expect(named('resetOnLock')).toEqual([]);
  });

  it('shows no summary without counted notices or outside the main window', () => {
    const quiet = setup({ vault: LOCKED });
    quiet.send('vaultChanged', UNLOCKED);
    expect(quiet.named('showLockedSummary')).toEqual([]);

    const other = setup({ vault: LOCKED, main: false });
    other.send('syncNotice', { pairId: 'p', pairName: 'Docs', message: 'x' });
    other.send('vaultChanged', UNLOCKED);
    expect(other.named('showLockedSummary')).toEqual([]);
    expect(lockedCounts(other.page)).toEqual({ updates: 0, sync: 0 });
  });

  it('resets on every change to a state other than unlocked', () => {
    const { send, named, calls } = setup({ vault: LOCKED });
    send('vaultChanged', LOCKED);
    send('vaultChanged', { state: 'uninitialized' });
    expect(named('resetOnLock')).toHaveLength(2);
    expect(calls[0]).toEqual(['setVault', LOCKED]);
  });
});

describe('metric alerts', () => {
  const alert = (metric: string, level: string) => ({ hostId: 'h-1', metric, level, message: 'web-1: CPU at 97 %' });

  it.each([
    [null, 'cpu', 'critical', ['error', 'web-1: CPU at 97 %']],
    [null, 'cpu', 'warning', ['warning', 'web-1: CPU at 97 %']],
    [null, 'status', 'ok', ['success', 'web-1: CPU at 97 %']],
    ['critical', 'cpu', 'ok', ['success', 'web-1: CPU at 97 %, back to normal']],
    ['warning', 'cpu', 'ok', null],
    [null, 'cpu', 'ok', null],
  ])('after %s, %s at %s shows %o', (previous, metric, level, toast) => {
    const { send, named } = setup();
    if (previous) send('metricsAlert', alert(metric, previous));
    const before = named('toast').length;
    send('metricsAlert', alert(metric, level));
    const shown = named('toast').slice(before);
    expect(shown).toEqual(toast ? [['toast', ...toast, undefined]] : []);
  });

  it('a window in the background keeps the level but shows nothing', () => {
    const background = setup({ main: false, focus: false });
    background.send('metricsAlert', alert('cpu', 'critical'));
    expect(background.named('toast')).toEqual([]);
    expect(alertLevels(background.page).get('h-1\ncpu')).toBe('critical');
  });

  it('a focused session window shows alerts', () => {
    const focused = setup({ main: false, focus: true });
    focused.send('metricsAlert', alert('cpu', 'warning'));
    expect(focused.named('toast')).toHaveLength(1);
  });
});

describe('notices', () => {
  it('a sync notice replaces its twin and offers a review', () => {
    const { send, named, calls } = setup();
    send('syncNotice', { pairId: 'pair-1', pairName: 'Docs', message: 'conflict in a.txt' });
    const text = 'Folder sync, Docs: Conflict in a.txt';
    expect(calls.slice(0, 1)).toEqual([['dismissToast', text]]);
    const [, kind, message, actions] = named('toast')[0]!;
    expect([kind, message]).toEqual(['info', text]);
    const [review] = actions as ToastAction[];
    expect([review?.label, review?.ariaLabel]).toEqual(['Review', 'Review Docs']);
    review?.run();
    expect(named('openSyncReview')).toEqual([['openSyncReview', 'pair-1']]);
  });

  it.each([
    [true, 'error'],
    [false, 'info'],
  ])('an updates notice (failed %s) is an %s toast that shows the Updates view', (failed, kind) => {
    const { send, named } = setup();
    send('updatesNotice', { hostId: 'h', message: 'web-1: 4 updates', failed });
    const [, shownKind, message, actions] = named('toast')[0]!;
    expect([shownKind, message]).toEqual([kind, 'web-1: 4 updates']);
    const [show] = actions as ToastAction[];
    expect([show?.label, show?.ariaLabel]).toEqual(['Show', 'Show in the Updates view']);
    show?.run();
    expect(named('openUpdatesView')).toHaveLength(1);
  });

  it.each([
    ['a known host', 'web-1', 'web-1'],
    ['an unknown host', undefined, 'this host'],
  ])('a forward that did not start with its terminal, to %s', (_case, hostName, host) => {
    const { send, named } = setup({ targets: { hostName: () => hostName, showNotice: () => true } });
    send('forwardAutoStartFailed', { forwardId: 'fw-1', hostId: 'h-1', name: 'Admin UI', message: 'port in use' });
    const [, notice] = named('showNotice')[0]!;
    const { actions, ...rest } = notice as { actions: ToastAction[] };
    expect(rest).toEqual({
      id: 'forwardAutoStart',
      what: 'port forward',
      once: 'forward:fw-1',
      kind: 'warning',
      message: `Port forward "Admin UI" did not start with the terminal to ${host}: port in use`,
    });
    expect([actions[0]?.label, actions[0]?.ariaLabel]).toEqual(['Port forwards…', `Port forwards of ${host}`]);
    actions[0]?.run();
    expect(named('openForwardsDialog')).toEqual([['openForwardsDialog', 'h-1']]);
  });

  it('only the main window tells of a forward that did not start', () => {
    const { send, calls } = setup({ main: false });
    send('forwardAutoStartFailed', { forwardId: 'fw-1', hostId: 'h-1', name: 'x', message: 'y' });
    expect(calls).toEqual([]);
  });

  it('a tunnel failure is told once, and a forward that runs again may be told again', () => {
    const running = new Map<string, { state: unknown }>();
    const { send, named } = setup({
      targets: {
        activeForward: (id) => running.get(id),
        putActiveForward: (forward) => void running.set(forward.forwardId, forward),
        forwardName: () => 'Admin UI',
      },
    });
    const forward = (state: object) => ({ forward: { forwardId: 'fw-1', description: 'L 8080', state } });
    send('activeForwardChanged', forward({ state: 'active' }));
    send('activeForwardChanged', forward({ state: 'failed', error: 'connection refused' }));
    send('activeForwardChanged', forward({ state: 'failed', error: 'connection refused' }));
    expect(named('toast')).toEqual([['toast', 'error', 'Tunnel failed: Admin UI: connection refused', undefined]]);
    expect(named('forgetNotice')).toEqual([['forgetNotice', 'forward:fw-1']]);
  });

  describe('backup failures', () => {
    const failed = { lastError: 'disk full', lastErrorAt: 5000 };
    it.each([
      ['a new failure', { lastErrorAt: null }, failed, true, true],
      ['no stored status', null, failed, true, false],
      ['the same failure', { lastErrorAt: 5000 }, failed, true, false],
      ['no error', { lastErrorAt: null }, { lastError: null, lastErrorAt: null }, true, false],
      ['a session window', { lastErrorAt: null }, failed, false, false],
    ])('%s', (_case, previous, status, main, shown) => {
      const { send, named } = setup({ main, targets: { backupStatus: () => previous } });
      send('backupStatusChanged', status);
      const notices = named('showNotice');
      expect(notices).toHaveLength(shown ? 1 : 0);
      if (shown) {
        expect(notices[0]![1]).toMatchObject({
          id: 'backupFailed',
          what: 'backup failure',
          once: 'backup:5000',
          kind: 'error',
          message: 'The automatic backup failed: disk full',
        });
      }
      expect(named('setBackupStatus')).toEqual([['setBackupStatus', status]]);
    });

    it('announces one failure once even when the stored status lags', () => {
      const { send, named } = setup({ targets: { backupStatus: () => ({ lastErrorAt: null }) } });
      send('backupStatusChanged', failed);
      send('backupStatusChanged', failed);
      expect(named('showNotice')).toHaveLength(1);
      const [{ actions }] = [named('showNotice')[0]![1] as { actions: ToastAction[] }];
      actions[0]?.run();
      expect(named('openSettings')).toEqual([['openSettings', 'backup']]);
    });
  });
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

  function transferSetup() {
    vi.useFakeTimers();
    const states = new Map<string, string>();
    const result = setup({
      vault: LOCKED,
      targets: {
        transferState: (id) => states.get(id),
        putTransfer: (t) => void states.set((t as { id: string }).id, (t as { state: { state: string } }).state.state),
        panesShowing: (endpoint, folder) => (endpoint === 'sftp-1' && folder === '/srv/in' ? ['left', 'right'] : []),
      },
    });
    const change = (id: string, state: string) =>
      result.send('transferChanged', { transfer: { id, to: 'sftp-1', toPath: `/srv/in/${id}.bin`, state: { state } } });
    return { ...result, change };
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

describe('fleet output', () => {
  it('refreshes an open output panel once, a second after the first change', async () => {
    vi.useFakeTimers();
    let open: number | null = 2;
    const { send, named } = setup({ targets: { fleetHostChanged: () => open } });
    send('fleetHostChanged', { runId: 'run-1', result: { index: 2 } });
    await vi.advanceTimersByTimeAsync(500);
    send('fleetHostChanged', { runId: 'run-1', result: { index: 2 } });
    await vi.advanceTimersByTimeAsync(500);
    expect(named('refreshFleetOutput')).toEqual([['refreshFleetOutput', 'run-1', 2]]);
    open = null;
    send('fleetHostChanged', { runId: 'run-1', result: { index: 2 } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(named('refreshFleetOutput')).toHaveLength(1);
  });
});

describe('installEventRouter', () => {
  it('routes the transport events until removed, then drops pending reloads', async () => {
    const bridge = new FakeBridge();
    const { router, named } = setup({
      targets: { panesShowing: () => ['p'], transferState: () => undefined },
    });
    const remove = installEventRouter(createDesktopTransport(bridge), router);
    await settle();
    bridge.fire('core://event', { event: 'credentialsChanged' });
    expect(named('refreshCredentials')).toHaveLength(1);
    vi.useFakeTimers();
    bridge.fire('core://event', { event: 'transferChanged', data: { transfer: { id: 't', to: 'local', toPath: '/x/y', state: { state: 'running' } } } });
    remove();
    await vi.advanceTimersByTimeAsync(1000);
    expect(named('reloadPane')).toEqual([]);
    vi.useRealTimers();
    await settle();
    expect(bridge.listenerCount('core://event')).toBe(0);
  });
});
