// The fleet runs as the views hold them: the listed runs, the selected
// run's detail, its open output panels and the open "Run command" dialog.
// Two counters drop late replies of list and detail requests a newer one
// replaced; a refresh timer per output panel keeps live reloads to one a
// second.

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { tabsStore } from '../terminal';
import { fleetApi } from './api';
import type { FleetHostResult, FleetRun, FleetRunDetail, RerunScope, RunRequest } from './types';

export const FLEET_TAB_KIND = 'fleet';
export const FLEET_TAB_ID = 'fleet-runs';
const PAGE = 50;

export interface OutputPanel {
  text: string;
  bytes: number;
  truncated: boolean;
  loading: boolean;
  error: string | null;
}

export interface FleetState {
  runs: FleetRun[];
  nextBefore: number | null;
  loaded: boolean;
  loading: boolean;
  error: string | null;
  selectedId: string | null;
  detail: FleetRunDetail | null;
  detailError: string | null;
  failuresOnly: boolean;
  outputs: Record<number, OutputPanel>;
  dialog: RunRequest | null;
}

const initial = (): FleetState => ({
  runs: [],
  nextBefore: null,
  loaded: false,
  loading: false,
  error: null,
  selectedId: null,
  detail: null,
  detailError: null,
  failuresOnly: false,
  outputs: {},
  dialog: null,
});

export const fleetStore = createStore<FleetState>(initial());

let listSeq = 0;
let detailSeq = 0;
const refreshTimers = new Map<number, ReturnType<typeof setTimeout>>();

function clearTimers(): void {
  for (const timer of refreshTimers.values()) clearTimeout(timer);
  refreshTimers.clear();
}

export function resetFleetOnLock(): void {
  listSeq += 1;
  detailSeq += 1;
  clearTimers();
  fleetStore.setState(initial());
}

export function openRunDialog(request: RunRequest): void {
  fleetStore.setState({ dialog: request });
}

export function closeRunDialog(): void {
  fleetStore.setState({ dialog: null });
}

export function openFleetTab(runId?: string): void {
  tabsStore.addTab({ sessionId: FLEET_TAB_ID, kind: FLEET_TAB_KIND, title: 'Fleet runs' } as never);
  if (!fleetStore.getState().loaded) void loadRuns();
  if (runId) void selectRun(runId);
}

export async function loadRuns(): Promise<void> {
  const seq = ++listSeq;
  fleetStore.setState({ loading: true, error: null });
  try {
    const page = await fleetApi.listFleetRuns(null, PAGE);
    if (seq !== listSeq) return;
    fleetStore.setState({ runs: page.runs, nextBefore: page.nextBefore, loaded: true, loading: false });
    const s = fleetStore.getState();
    const newest = page.runs[0];
    if (s.selectedId === null && newest) void selectRun(newest.id);
  } catch (e) {
    if (seq !== listSeq) return;
    fleetStore.setState({ loading: false, error: `Could not load the runs: ${errorMessage(e)}` });
  }
}

export async function loadOlderRuns(): Promise<void> {
  const { nextBefore } = fleetStore.getState();
  if (nextBefore === null) return;
  try {
    const page = await fleetApi.listFleetRuns(nextBefore, PAGE);
    fleetStore.setState((s) => ({
      runs: [...s.runs, ...page.runs.filter((r) => !s.runs.some((x) => x.id === r.id))],
      nextBefore: page.nextBefore,
    }));
  } catch (e) {
    toast.error(`Could not load more runs: ${errorMessage(e)}`);
  }
}

export async function selectRun(id: string): Promise<void> {
  const seq = ++detailSeq;
  clearTimers();
  fleetStore.setState((s) => ({
    selectedId: id,
    outputs: {},
    detail: s.detail?.summary.id === id ? s.detail : null,
    detailError: null,
  }));
  try {
    const detail = await fleetApi.getFleetRun(id);
    if (seq !== detailSeq || fleetStore.getState().selectedId !== id) return;
    fleetStore.setState({ detail });
  } catch (e) {
    if (seq !== detailSeq) return;
    fleetStore.setState({ detailError: `Could not load the run: ${errorMessage(e)}` });
  }
}

// The run just started or rerun: at the top of the list and selected.
export function showStartedRun(detail: FleetRunDetail): void {
  detailSeq += 1;
  clearTimers();
  fleetStore.setState((s) => ({
    runs: s.loaded && !s.runs.some((r) => r.id === detail.summary.id) ? [detail.summary, ...s.runs] : s.runs,
    selectedId: detail.summary.id,
    detail,
    detailError: null,
    outputs: {},
    failuresOnly: false,
  }));
  openFleetTab();
}

export async function toggleOutput(index: number): Promise<void> {
  if (fleetStore.getState().outputs[index]) {
    fleetStore.setState((s) => {
      const outputs = { ...s.outputs };
      delete outputs[index];
      return { outputs };
    });
    return;
  }
  await loadOutput(index, false);
}

export async function loadOutput(index: number, quiet: boolean): Promise<void> {
  const runId = fleetStore.getState().selectedId;
  if (runId === null) return;
  fleetStore.setState((s) => ({
    outputs: {
      ...s.outputs,
      [index]: { ...(s.outputs[index] ?? { text: '', bytes: 0, truncated: false, error: null }), loading: !quiet || (s.outputs[index]?.loading ?? false) },
    },
  }));
  try {
    const out = await fleetApi.getFleetOutput(runId, index);
    if (fleetStore.getState().selectedId !== runId || !fleetStore.getState().outputs[index]) return;
    fleetStore.setState((s) => ({
      outputs: { ...s.outputs, [index]: { text: out.output, bytes: out.outputBytes, truncated: out.truncated, loading: false, error: null } },
    }));
  } catch (e) {
    fleetStore.setState((s) => ({
      outputs: {
        ...s.outputs,
        [index]: { ...(s.outputs[index] ?? { text: '', bytes: 0, truncated: false }), loading: false, error: `Could not load the output: ${errorMessage(e)}` },
      },
    }));
  }
}

// --- Event targets -------------------------------------------------------

export function fleetRunChanged(run: FleetRun): void {
  const s = fleetStore.getState();
  const wasRunning = s.detail?.summary.id === run.id && s.detail.summary.status === 'running';
  const tabOpen = tabsStore.getState().tabs.some((t) => t.sessionId === FLEET_TAB_ID);
  fleetStore.setState((st) => ({
    runs: st.runs.some((r) => r.id === run.id)
      ? st.runs.map((r) => (r.id === run.id ? run : r))
      : st.loaded && tabOpen
        ? [run, ...st.runs]
        : st.runs,
    detail: st.detail?.summary.id === run.id ? { ...st.detail, summary: run } : st.detail,
  }));
  if (wasRunning && run.status !== 'running') {
    for (const index of Object.keys(fleetStore.getState().outputs)) void loadOutput(Number(index), true);
  }
}

// The open output panel's index for the event's host, if any.
export function fleetHostChanged(runId: string, result: FleetHostResult): number | null {
  const s = fleetStore.getState();
  if (s.detail?.summary.id !== runId) return null;
  fleetStore.setState((st) =>
    st.detail ? { detail: { ...st.detail, results: st.detail.results.map((r) => (r.index === result.index ? result : r)) } } : {},
  );
  return fleetStore.getState().outputs[result.index] ? result.index : null;
}

export function refreshFleetOutput(runId: string, index: number): void {
  if (fleetStore.getState().selectedId === runId) void loadOutput(index, true);
}

export function fleetRunsRemoved(ids: string[]): void {
  fleetStore.setState((s) => {
    const gone = s.selectedId !== null && ids.includes(s.selectedId);
    return {
      runs: s.runs.filter((r) => !ids.includes(r.id)),
      ...(gone ? { selectedId: null, detail: null, outputs: {} } : {}),
    };
  });
}

// --- Actions -----------------------------------------------------------------

export async function cancelRun(id: string): Promise<void> {
  try {
    await fleetApi.cancelFleetRun(id);
  } catch (e) {
    toast.error(`Could not cancel the run: ${errorMessage(e)}`);
  }
}

export async function rerunRun(id: string, scope: RerunScope): Promise<void> {
  try {
    showStartedRun(await fleetApi.rerunFleetRun(id, scope, env().windowLabel));
  } catch (e) {
    toast.error(`Could not start the run: ${errorMessage(e)}`);
  }
}

export async function deleteRun(id: string): Promise<void> {
  try {
    await fleetApi.deleteFleetRun(id);
  } catch (e) {
    toast.error(`Could not delete the run: ${errorMessage(e)}`);
  }
}
