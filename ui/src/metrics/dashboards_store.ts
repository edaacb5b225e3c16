// The saved dashboards, the dialogs' state, and the queue that saves
// changes one after the other.

import { errorMessage } from '../base/api/errors';
import type { Tree } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { metricsApi } from './api';
import { placeTiles } from './dashboard_layout';
import type { Dashboard, TileTarget } from './types';

export const NIL_ID = '00000000-0000-0000-0000-000000000000';

export interface DashboardsState {
  list: Dashboard[];
  loaded: boolean;
  nameDialog: { mode: 'new'; targets: TileTarget[] } | { mode: 'rename'; id: string } | null;
  addTo: { targets: TileTarget[]; label: string } | null;
  pickFor: string | null;
  thresholds: { dashboardId: string; tileId: string } | null;
}

export const dashboardsStore = createStore<DashboardsState>({
  list: [],
  loaded: false,
  nameDialog: null,
  addTo: null,
  pickFor: null,
  thresholds: null,
});

let pendingSaves = 0;
let saveChain: Promise<unknown> = Promise.resolve();

export async function reloadDashboards(): Promise<void> {
  // A reload while saves are queued would bring back what they change.
  if (pendingSaves > 0) return;
  try {
    const list = await metricsApi.listDashboards();
    dashboardsStore.setState({ list, loaded: true });
  } catch {
    // The views stay as they are.
  }
}

// A change shows at once; the save joins the queue, and the list is read
// again once the last queued save is done.
export function saveDashboard(changed: Dashboard): Promise<void> {
  const copy = structuredClone(changed);
  dashboardsStore.setState((s) => ({ list: s.list.map((d) => (d.id === copy.id ? copy : d)) }));
  pendingSaves += 1;
  const run = saveChain.then(async () => {
    try {
      await metricsApi.saveDashboard(copy);
    } catch (error) {
      toast.error(`Could not save the dashboard: ${errorMessage(error)}`);
    } finally {
      pendingSaves -= 1;
    }
    if (pendingSaves === 0) await reloadDashboards();
  });
  saveChain = run;
  return run;
}

export function updateDashboard(id: string, change: (d: Dashboard) => Dashboard): Promise<void> | undefined {
  const d = dashboardsStore.getState().list.find((x) => x.id === id);
  return d ? saveDashboard(change(structuredClone(d))) : undefined;
}

export async function createDashboard(name: string, targets: TileTarget[], tree: Tree): Promise<Dashboard | null> {
  const empty: Dashboard = { id: NIL_ID, name, view: 'tiles', tiles: [] };
  const { tiles } = placeTiles(empty, targets, tree, () => crypto.randomUUID());
  try {
    const stored = await metricsApi.saveDashboard({ ...empty, tiles });
    dashboardsStore.setState((s) => ({ list: [...s.list.filter((d) => d.id !== stored.id), stored] }));
    return stored;
  } catch (error) {
    toast.error(`Could not create the dashboard: ${errorMessage(error)}`);
    return null;
  }
}

export function tileCount(n: number): string {
  return n === 1 ? '1 tile' : `${n} tiles`;
}

// Adds targets to a dashboard and says what happened.
export function addTargets(id: string, targets: TileTarget[]): void {
  const d = dashboardsStore.getState().list.find((x) => x.id === id);
  if (!d) return;

  const { tiles, added, skipped } = placeTiles(d, targets, coreDataStore.getState().tree, () => crypto.randomUUID());
  if (added === 0) {
    toast.info(`Already on "${d.name}".`);
    return;
  }
  void saveDashboard({ ...d, tiles });
  toast.success(`Added ${tileCount(added)} to "${d.name}"${skipped > 0 ? ` (${skipped} already there)` : ''}.`);
}

export async function deleteDashboard(id: string): Promise<void> {
  try {
    await metricsApi.deleteDashboard(id);
    dashboardsStore.setState((s) => ({ list: s.list.filter((d) => d.id !== id) }));
  } catch (error) {
    toast.error(`Could not delete the dashboard: ${errorMessage(error)}`);
  }
}

export function removeTile(id: string, tileId: string): void {
  void updateDashboard(id, (d) => ({ ...d, tiles: d.tiles.filter((t) => t.id !== tileId) }));
}

export function resetDashboardsOnLock(): void {
  dashboardsStore.setState({ list: [], loaded: false, nameDialog: null, addTo: null, pickFor: null, thresholds: null });
}

// Sorted by name, comparing letters only.
export function sortedByName(list: Dashboard[]): Dashboard[] {
  return [...list].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' }));
}
