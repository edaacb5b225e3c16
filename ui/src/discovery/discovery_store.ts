// The discovery dialog's state: where it was opened, the scan running or
// last run, and its results as they come in. Kept light: the event routes
// load this module.

import { createStore } from '../base/store';
import { mergeFound } from './discovery_rules';
import type { DiscoveredHost, DiscoveryProgress } from './types';

export interface DiscoveryState {
  open: boolean;
  // The group "Discover hosts here…" was chosen on; null elsewhere.
  groupId: string | null;
  scanId: string | null;
  running: boolean;
  stopping: boolean;
  cancelled: boolean;
  error: string | null;
  probed: number;
  total: number;
  results: DiscoveredHost[];
}

const CLOSED: DiscoveryState = {
  open: false, groupId: null, scanId: null, running: false, stopping: false, cancelled: false, error: null, probed: 0, total: 0, results: [],
};

export const discoveryStore = createStore<DiscoveryState>({ ...CLOSED });

export function openDiscovery(groupId: string | null): void {
  discoveryStore.setState({ ...CLOSED, open: true, groupId });
}

export function closeDiscovery(): void {
  discoveryStore.setState({ ...CLOSED });
}

export function startScan(scanId: string, total: number): void {
  discoveryStore.setState({ scanId, running: true, stopping: false, cancelled: false, error: null, probed: 0, total, results: [] });
}

// Back to the form; the results go.
export function clearScan(): void {
  const { open, groupId } = discoveryStore.getState();
  discoveryStore.setState({ ...CLOSED, open, groupId });
}

export function markStopping(stopping: boolean): void {
  if (discoveryStore.getState().running) discoveryStore.setState({ stopping });
}

// Only the progress of the scan this dialog started counts. Events can
// overtake each other, so the count never goes back.
export function applyProgress(progress: DiscoveryProgress): void {
  const state = discoveryStore.getState();
  if (!state.running || progress.scanId !== state.scanId) return;
  discoveryStore.setState({
    probed: Math.max(state.probed, progress.probed),
    total: progress.total,
    results: mergeFound(state.results, progress.found),
  });
}

export function finishScan(scanId: string, results: DiscoveredHost[], probed: number, cancelled: boolean): void {
  if (discoveryStore.getState().scanId !== scanId) return;
  discoveryStore.setState({ running: false, stopping: false, results, probed, cancelled });
}

// A failed scan keeps what it found so far.
export function failScan(scanId: string, error: string): void {
  if (discoveryStore.getState().scanId !== scanId) return;
  discoveryStore.setState({ running: false, stopping: false, error });
}
