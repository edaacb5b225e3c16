// The discovery dialog's state: where it was opened, the scan running or
// last run, and its results as they come in. Kept light: the event routes
// load this module.

import { createStore } from '../base/store';
import { mergeFound } from './discovery_rules';
import type { DiscoveredHost, DiscoveryProgress } from './types';

export interface DiscoveryState {
  open: boolean;
  // The group "Discover hosts here…" was chosen on; null from the palette.
  groupId: string | null;
  scanId: string | null;
  running: boolean;
  probed: number;
  total: number;
  results: DiscoveredHost[];
}

const CLOSED: DiscoveryState = { open: false, groupId: null, scanId: null, running: false, probed: 0, total: 0, results: [] };

export const discoveryStore = createStore<DiscoveryState>({ ...CLOSED });

export function openDiscovery(groupId: string | null): void {
  discoveryStore.setState({ ...CLOSED, open: true, groupId });
}

export function closeDiscovery(): void {
  discoveryStore.setState({ ...CLOSED });
}

export function startScan(scanId: string, total: number): void {
  discoveryStore.setState({ scanId, running: true, probed: 0, total, results: [] });
}

// Only the progress of the scan this dialog started counts.
export function applyProgress(progress: DiscoveryProgress): void {
  const state = discoveryStore.getState();
  if (!state.running || progress.scanId !== state.scanId) return;
  discoveryStore.setState({ probed: progress.probed, total: progress.total, results: mergeFound(state.results, progress.found) });
}

export function finishScan(scanId: string, results: DiscoveredHost[], probed: number): void {
  if (discoveryStore.getState().scanId !== scanId) return;
  discoveryStore.setState({ running: false, results, probed });
}
