// The one place a window receives the engine's events: one subscription,
// one dispatch on the event name, and for each name one action on the part
// of the interface that shows that kind of data. Events about inventory and
// other vault contents are dropped while the vault is locked: the views load
// fresh data once it is unlocked, nothing is replayed.

import { errorMessage, isApiError } from '../base/api/errors';
import type { Transport } from '../base/api/transport';
import type { CoreEvent, VaultStatus } from '../base/api/types';
import type { Notice, ToastAction, ToastKind } from '../base/ui/toasts';

export interface LockedCounts {
  updates: number;
  sync: number;
}

// What the router acts on. Each view supplies the operations on the state it
// owns; an event whose view is not part of the window has no effect.
export interface RouterTargets {
  // Vault gate and core data.
  setVault?(status: VaultStatus): void;
  showLockedSummary?(counts: LockedCounts): void;
  resetOnLock?(): void;
  setSettings?(settings: unknown): void;
  refreshTree?(): Promise<unknown> | void;
  retitleFileTabs?(): void;
  refreshCredentials?(): void;
  refreshProfiles?(): void;
  refreshHighlightSets?(): void;
  refreshKnownHosts?(): void;

  // Toasts and notices.
  toast?(kind: ToastKind, message: string, actions?: ToastAction[]): void;
  dismissToast?(message: string): void;
  showNotice?(notice: Notice): boolean;
  forgetNotice?(once: string): void;

  // Accounts (a failing reload rejects with the engine's error).
  reloadAccounts?(): Promise<unknown>;

  // Key operations and admin set-up.
  keyDeploymentsChanged?(): void;
  keyOperationProgress?(operationId: string, result: unknown): void;
  adminSetupProgress?(operationId: string, result: unknown): void;

  // Terminal tabs, prompts, sudo assistance and sending text.
  setSession?(session: unknown): void;
  removeSession?(id: string): void;
  setSudoOffer?(sessionId: string, offered: boolean): void;
  forgetSessionSending?(sessionId: string): void;
  enqueuePrompt?(prompt: unknown): void;
  removePrompt?(id: string): void;

  // Activity log.
  activityAdded?(entry: unknown): void;
  activityCleared?(): void;

  // Port forwards.
  hostName?(hostId: string): string | undefined;
  openForwardsDialog?(hostId: string): void;
  reloadForwards?(): Promise<unknown> | void;
  activeForward?(forwardId: string): { state?: unknown } | undefined;
  putActiveForward?(forward: ActiveForwardData): void;
  removeActiveForward?(forwardId: string): void;
  forwardName?(forwardId: string): string | undefined;

  // File panes, transfers and remote edits.
  sftpChanged?(sftp: unknown): void;
  sftpRemoved?(id: string): void;
  transferState?(id: string): string | undefined;
  putTransfer?(transfer: unknown): void;
  removeTransfer?(id: string): void;
  // Ids of the file panes that show `folder` on `endpoint`.
  panesShowing?(endpoint: unknown, folder: string): string[];
  reloadPane?(paneId: string): void;
  releaseTransferSftp?(): void;
  remoteEditSaved?(edit: unknown, error: unknown): void;

  // Metrics, health and dashboards.
  metricsUpdated?(sample: unknown, point: unknown): void;
  healthUpdated?(health: unknown): void;
  dashboardsChanged?(): void;

  // Clips.
  clipsChanged?(hostId: string | null): void;

  // Folder sync.
  syncPairsChanged?(): void;
  syncStatusChanged?(status: unknown): void;
  openSyncReview?(pairId: string): void;

  // Backups and settings.
  backupStatus?(): BackupStatusData | null | undefined;
  setBackupStatus?(status: unknown): void;
  openSettings?(page: string): void;

  // Discovery.
  discoveryProgress?(progress: unknown): void;

  // Fleet runs. `fleetHostChanged` answers the host index whose output
  // panel is open in that run's detail, if any.
  fleetRunChanged?(run: unknown): void;
  fleetHostChanged?(runId: string, result: unknown): number | null | undefined;
  refreshFleetOutput?(runId: string, index: number): void;
  fleetRunsRemoved?(ids: string[]): void;

  // Host updates and workspaces.
  hostUpdatesChanged?(info: unknown): void;
  updateSettingsChanged?(): void;
  openUpdatesView?(): void;
  workspacesChanged?(): void;
}

export interface ActiveForwardData {
  forwardId: string;
  description?: string;
  state: { state: string; error?: string };
  [key: string]: unknown;
}

export interface BackupStatusData {
  lastError?: string | null;
  lastErrorAt?: number | null;
  [key: string]: unknown;
}

// What outlives the router of one root view: it lives as long as the page.
export interface RouterPageState {
  counts: LockedCounts;
  announcedBackupFailure: number | null;
  alertLevels: Map<string, string>;
}

export function createRouterPageState(): RouterPageState {
  return { counts: { updates: 0, sync: 0 }, announcedBackupFailure: null, alertLevels: new Map() };
}

export const routerPageState = createRouterPageState();

export interface EventRouterOptions {
  // The vault status the core data store holds.
  vault(): VaultStatus | null;
  isMainWindow: boolean;
  hasFocus?(): boolean;
  targets: RouterTargets;
  page?: RouterPageState;
}

export interface EventRouter {
  handle(event: CoreEvent): void;
  // Stops pending reload timers.
  dispose(): void;
}

// Reloads wait this long so that several transfers into one folder cause
// one listing.
const PANE_RELOAD_MS = 300;
const FLEET_OUTPUT_REFRESH_MS = 1000;

const ACTIVE_TRANSFER_STATES = new Set(['queued', 'running', 'paused']);

type Data = Record<string, unknown>;

function fields(data: unknown): Data {
  return typeof data === 'object' && data !== null ? (data as Data) : {};
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : String(value);
}

// Ids come bare or as {id}.
function idOf(data: unknown): string {
  return typeof data === 'string' ? data : str(fields(data).id);
}

// States come as a name or tagged by `state`.
function stateName(state: unknown): string | undefined {
  if (typeof state === 'string') return state;
  const tagged = fields(state).state;
  return typeof tagged === 'string' ? tagged : undefined;
}

function upperFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// The folder a transfer writes into. Windows paths cut at backslashes and
// keep a drive root whole; others cut at slashes and keep the root.
export function destinationFolder(path: string): string {
  if (/^[A-Za-z]:/.test(path) || path.includes('\\')) {
    const trimmed = path.replace(/\\+$/, '');
    const cut = trimmed.lastIndexOf('\\');
    const parent = cut < 0 ? trimmed : trimmed.slice(0, cut);
    return /^[A-Za-z]:$/.test(parent) ? `${parent}\\` : parent;
  }
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  if (cut <= 0) return '/';
  return trimmed.slice(0, cut);
}

type When = 'always' | 'unlocked';

export function createEventRouter(options: EventRouterOptions): EventRouter {
  const { targets, isMainWindow } = options;
  const page = options.page ?? routerPageState;
  const hasFocus = options.hasFocus ?? (() => typeof document !== 'undefined' && document.hasFocus());
  const paneTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const fleetTimers = new Map<number, ReturnType<typeof setTimeout>>();
  let unlocked = false;

  const toast = (kind: ToastKind, message: string, actions?: ToastAction[]) => targets.toast?.(kind, message, actions);

  function vaultChanged(data: unknown) {
    const status = data as VaultStatus;
    targets.setVault?.(status);
    if (status.state !== 'unlocked') {
      targets.resetOnLock?.();
      return;
    }
    if (unlocked) return;
    // Notices counted while locked are summed up once, in the main window.
    const counts = { ...page.counts };
    page.counts.updates = 0;
    page.counts.sync = 0;
    if (isMainWindow && (counts.updates > 0 || counts.sync > 0)) targets.showLockedSummary?.(counts);
  }

  function treeChanged() {
    const loading = targets.refreshTree?.();
    void Promise.resolve(loading)
      .catch(() => undefined)
      .then(() => targets.retitleFileTabs?.());
  }

  function accountsChanged() {
    targets.reloadAccounts?.().catch((error: unknown) => {
      // The gate covers the window already.
      if (isApiError(error) && error.code === 'locked') return;
      toast('error', `Could not load accounts: ${errorMessage(error)}`);
    });
  }

  function forwardAutoStartFailed(data: unknown) {
    if (!isMainWindow) return;
    const d = fields(data);
    const forwardId = str(d.forwardId);
    const hostId = str(d.hostId);
    const host = targets.hostName?.(hostId) ?? 'this host';
    targets.showNotice?.({
      id: 'forwardAutoStart',
      what: 'port forward',
      once: `forward:${forwardId}`,
      kind: 'warning',
      message: `Port forward "${str(d.name)}" did not start with the terminal to ${host}: ${str(d.message)}`,
      actions: [
        { label: 'Port forwards…', ariaLabel: `Port forwards of ${host}`, run: () => targets.openForwardsDialog?.(hostId) },
      ],
    });
  }

  function activeForwardChanged(data: unknown) {
    const forward = fields(data).forward as ActiveForwardData;
    const before = stateName(targets.activeForward?.(forward.forwardId)?.state);
    targets.putActiveForward?.(forward);
    const now = stateName(forward.state);
    if (now === 'failed' && before !== 'failed') {
      const name = targets.forwardName?.(forward.forwardId) ?? forward.description ?? forward.forwardId;
      toast('error', `Tunnel failed: ${name}: ${str(forward.state.error)}`);
    }
    // A later failure is news again once the forward has run.
    if (now === 'active') targets.forgetNotice?.(`forward:${forward.forwardId}`);
  }

  function schedulePaneReloads(endpoint: unknown, toPath: string) {
    for (const pane of targets.panesShowing?.(endpoint, destinationFolder(toPath)) ?? []) {
      const pending = paneTimers.get(pane);
      if (pending !== undefined) clearTimeout(pending);
      paneTimers.set(
        pane,
        setTimeout(() => {
          paneTimers.delete(pane);
          targets.reloadPane?.(pane);
        }, PANE_RELOAD_MS),
      );
    }
  }

  function transferChanged(data: unknown) {
    const transfer = fields(fields(data).transfer);
    const before = targets.transferState?.(str(transfer.id));
    targets.putTransfer?.(transfer);
    const state = stateName(transfer.state);
    if (state === undefined) return;
    const final = !ACTIVE_TRANSFER_STATES.has(state);
    const toPath = str(transfer.toPath);
    if (final && state !== before) schedulePaneReloads(transfer.to, toPath);
    if (final) targets.releaseTransferSftp?.();
    // A partial file shows up as soon as the copy starts.
    if (state === 'running' && before !== 'running') schedulePaneReloads(transfer.to, toPath);
  }

  function metricsAlert(data: unknown) {
    const alert = fields(data);
    const key = `${str(alert.hostId)}\n${str(alert.metric)}`;
    const previous = page.alertLevels.get(key);
    const level = str(alert.level);
    page.alertLevels.set(key, level);
    if (!isMainWindow && !hasFocus()) return;
    const message = str(alert.message);
    if (level === 'critical') toast('error', message);
    else if (level === 'warning') toast('warning', message);
    else if (alert.metric === 'status') toast('success', message);
    else if (previous === 'critical') toast('success', `${message}, back to normal`);
  }

  function syncNotice(data: unknown) {
    if (!unlocked) {
      page.counts.sync += 1;
      return;
    }
    const d = fields(data);
    const pairName = str(d.pairName);
    const pairId = str(d.pairId);
    const text = `Folder sync, ${pairName}: ${upperFirst(str(d.message))}`;
    // A repeated notice replaces its twin instead of stacking.
    targets.dismissToast?.(text);
    toast('info', text, [{ label: 'Review', ariaLabel: `Review ${pairName}`, run: () => targets.openSyncReview?.(pairId) }]);
  }

  function updatesNotice(data: unknown) {
    if (!unlocked) {
      page.counts.updates += 1;
      return;
    }
    const d = fields(data);
    toast(d.failed === true ? 'error' : 'info', str(d.message), [
      { label: 'Show', ariaLabel: 'Show in the Updates view', run: () => targets.openUpdatesView?.() },
    ]);
  }

  function backupStatusChanged(data: unknown) {
    const status = fields(data) as BackupStatusData;
    const previous = targets.backupStatus?.();
    const { lastError, lastErrorAt } = status;
    if (
      isMainWindow &&
      lastError &&
      typeof lastErrorAt === 'number' &&
      previous &&
      previous.lastErrorAt !== lastErrorAt &&
      page.announcedBackupFailure !== lastErrorAt
    ) {
      page.announcedBackupFailure = lastErrorAt;
      targets.showNotice?.({
        id: 'backupFailed',
        what: 'backup failure',
        once: `backup:${lastErrorAt}`,
        kind: 'error',
        message: `The automatic backup failed: ${lastError}`,
        actions: [{ label: 'Backup settings', run: () => targets.openSettings?.('backup') }],
      });
    }
    targets.setBackupStatus?.(status);
  }

  function fleetHostChanged(data: unknown) {
    const d = fields(data);
    const runId = str(d.runId);
    const openIndex = targets.fleetHostChanged?.(runId, d.result);
    if (typeof openIndex !== 'number' || fleetTimers.has(openIndex)) return;
    fleetTimers.set(
      openIndex,
      setTimeout(() => {
        fleetTimers.delete(openIndex);
        targets.refreshFleetOutput?.(runId, openIndex);
      }, FLEET_OUTPUT_REFRESH_MS),
    );
  }

  const routes: Record<string, [When, (data: unknown) => void]> = {
    vaultChanged: ['always', vaultChanged],
    treeChanged: ['unlocked', treeChanged],
    credentialsChanged: ['unlocked', () => targets.refreshCredentials?.()],
    accountsChanged: ['unlocked', accountsChanged],
    keyDeploymentsChanged: ['always', () => targets.keyDeploymentsChanged?.()],
    keyOperationProgress: ['always', (d) => targets.keyOperationProgress?.(str(fields(d).operationId), fields(d).result)],
    adminSetupProgress: ['always', (d) => targets.adminSetupProgress?.(str(fields(d).operationId), fields(d).result)],
    sudoPrompt: ['always', (d) => targets.setSudoOffer?.(str(fields(d).sessionId), fields(d).offered === true)],
    activityAdded: ['unlocked', (d) => targets.activityAdded?.(fields(d).entry)],
    activityCleared: ['unlocked', () => targets.activityCleared?.()],
    profilesChanged: ['unlocked', () => targets.refreshProfiles?.()],
    highlightSetsChanged: ['unlocked', () => targets.refreshHighlightSets?.()],
    knownHostsChanged: ['unlocked', () => targets.refreshKnownHosts?.()],
    settingsChanged: ['always', (d) => targets.setSettings?.(d)],
    sessionChanged: ['always', (d) => targets.setSession?.(fields(d).session)],
    sessionRemoved: [
      'always',
      (d) => {
        const id = idOf(d);
        targets.removeSession?.(id);
        targets.setSudoOffer?.(id, false);
        targets.forgetSessionSending?.(id);
      },
    ],
    prompt: ['always', (d) => targets.enqueuePrompt?.(d)],
    promptCancelled: ['always', (d) => targets.removePrompt?.(idOf(d))],
    promptAnswered: ['always', (d) => targets.removePrompt?.(idOf(d))],
    forwardAutoStartFailed: ['unlocked', forwardAutoStartFailed],
    sftpChanged: ['always', (d) => targets.sftpChanged?.(fields(d).sftp)],
    sftpRemoved: ['always', (d) => targets.sftpRemoved?.(idOf(d))],
    transferChanged: ['always', transferChanged],
    transferRemoved: ['always', (d) => targets.removeTransfer?.(idOf(d))],
    remoteEditSaved: ['always', (d) => targets.remoteEditSaved?.(fields(d).edit, fields(d).error)],
    forwardsChanged: [
      'unlocked',
      () => void Promise.resolve(targets.reloadForwards?.()).catch(() => undefined),
    ],
    activeForwardChanged: ['always', activeForwardChanged],
    activeForwardRemoved: ['always', (d) => targets.removeActiveForward?.(idOf(d))],
    metricsUpdated: ['unlocked', (d) => targets.metricsUpdated?.(fields(d).sample, fields(d).point)],
    metricsAlert: ['unlocked', metricsAlert],
    dashboardsChanged: ['unlocked', () => targets.dashboardsChanged?.()],
    clipsChanged: [
      'unlocked',
      (d) => {
        const hostId = fields(d).hostId;
        targets.clipsChanged?.(typeof hostId === 'string' ? hostId : null);
      },
    ],
    syncPairsChanged: ['unlocked', () => targets.syncPairsChanged?.()],
    syncStatusChanged: ['unlocked', (d) => targets.syncStatusChanged?.(fields(d).status)],
    syncNotice: ['always', syncNotice],
    backupStatusChanged: ['unlocked', backupStatusChanged],
    discoveryProgress: ['unlocked', (d) => targets.discoveryProgress?.(d)],
    healthUpdated: ['unlocked', (d) => targets.healthUpdated?.(fields(d).health)],
    fleetRunChanged: ['unlocked', (d) => targets.fleetRunChanged?.(fields(d).run)],
    fleetHostChanged: ['unlocked', fleetHostChanged],
    fleetRunsRemoved: [
      'unlocked',
      (d) => {
        const ids = fields(d).ids;
        targets.fleetRunsRemoved?.(Array.isArray(ids) ? ids.map(str) : []);
      },
    ],
    hostUpdatesChanged: ['unlocked', (d) => targets.hostUpdatesChanged?.(fields(d).info)],
    updateSettingsChanged: ['unlocked', () => targets.updateSettingsChanged?.()],
    updatesNotice: ['always', updatesNotice],
    workspacesChanged: ['unlocked', () => targets.workspacesChanged?.()],
    // sessionLoggingChanged has no route: the views read logging state when they open.
  };

  return {
    handle(event: CoreEvent) {
      const route = Object.prototype.hasOwnProperty.call(routes, event.event) ? routes[event.event] : undefined;
      if (!route) return;
      // Read once, before the event applies: for vaultChanged it is the
      // state before the change.
      unlocked = options.vault()?.state === 'unlocked';
      const [when, apply] = route;
      if (when === 'unlocked' && !unlocked) return;
      apply(event.data);
    },
    dispose() {
      for (const timer of paneTimers.values()) clearTimeout(timer);
      for (const timer of fleetTimers.values()) clearTimeout(timer);
      paneTimers.clear();
      fleetTimers.clear();
    },
  };
}

// Subscribes the router to the engine's events; the returned function
// unsubscribes and stops its timers.
export function installEventRouter(source: Transport, router: EventRouter): () => void {
  const unsubscribe = source.onEvent((event) => router.handle(event));
  return () => {
    unsubscribe();
    router.dispose();
  };
}
