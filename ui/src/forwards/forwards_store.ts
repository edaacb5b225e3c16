// The saved forwards, the running ones, and which forward view is open.
// Kept light: the event routes load this module.

import { errorMessage } from '../base/api/errors';
import { reportLoadFailure } from '../base/core_data';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { forwardsApi } from './api';
import { activeName, startErrorText } from './forward_rules';
import type { ActiveForward, PortForward } from './types';

export interface ForwardsState {
  saved: PortForward[];
  active: ActiveForward[];
  dialogHostId: string | null;
  // The forward being edited in the dialog: null for the list, "new" for a
  // new one, else its id.
  editing: string | null;
  drawerOpen: boolean;
  // A start that failed, shown under its row until the next press.
  startErrors: Record<string, string>;
  busy: Record<string, boolean>;
}

export const forwardsStore = createStore<ForwardsState>({
  saved: [],
  active: [],
  dialogHostId: null,
  editing: null,
  drawerOpen: false,
  startErrors: {},
  busy: {},
});

export async function reloadForwards(): Promise<void> {
  try {
    const saved = await forwardsApi.listForwards(null);
    forwardsStore.setState({ saved });
  } catch (error) {
    reportLoadFailure('port forwards', error);
  }
}

export async function reloadActiveForwards(): Promise<void> {
  try {
    const active = await forwardsApi.listActiveForwards();
    forwardsStore.setState({ active });
  } catch (error) {
    reportLoadFailure('running port forwards', error);
  }
}

export async function loadForwards(): Promise<void> {
  await reloadForwards();
  await reloadActiveForwards();
}

export function activeForward(forwardId: string): ActiveForward | undefined {
  return forwardsStore.getState().active.find((a) => a.forwardId === forwardId);
}

export function savedForward(forwardId: string): PortForward | undefined {
  return forwardsStore.getState().saved.find((f) => f.id === forwardId);
}

export function forwardName(forwardId: string): string | undefined {
  const active = activeForward(forwardId);
  const saved = savedForward(forwardId);
  if (active) return activeName(active, saved);
  return saved ? activeName({ description: '' } as ActiveForward, saved) : undefined;
}

export function putActiveForward(forward: ActiveForward): void {
  const active = forwardsStore.getState().active.filter((a) => a.forwardId !== forward.forwardId);
  forwardsStore.setState({ active: [...active, forward] });
}

export function removeActiveForward(forwardId: string): void {
  const active = forwardsStore.getState().active.filter((a) => a.forwardId !== forwardId);
  // The drawer has nothing left to show once the last tunnel is gone.
  forwardsStore.setState(active.length === 0 ? { active, drawerOpen: false } : { active });
}

export function openForwardsDialog(hostId: string): void {
  forwardsStore.setState({ dialogHostId: hostId, editing: null, startErrors: {} });
}

export function closeForwardsDialog(): void {
  forwardsStore.setState({ dialogHostId: null, editing: null });
}

export function toggleDrawer(): void {
  forwardsStore.setState({ drawerOpen: !forwardsStore.getState().drawerOpen });
}

function setBusy(id: string, busy: boolean): void {
  const next = { ...forwardsStore.getState().busy };
  if (busy) next[id] = true;
  else delete next[id];
  forwardsStore.setState({ busy: next });
}

export async function startForward(id: string): Promise<void> {
  const errors = { ...forwardsStore.getState().startErrors };
  delete errors[id];
  forwardsStore.setState({ startErrors: errors });
  setBusy(id, true);
  try {
    // A failed forward stays registered until stopped: a retry stops it first.
    if (activeForward(id)?.state.state === 'failed') {
      await forwardsApi.stopForward(id).catch(() => undefined);
      removeActiveForward(id);
    }
    putActiveForward(await forwardsApi.startForward(id));
  } catch (error) {
    forwardsStore.setState({ startErrors: { ...forwardsStore.getState().startErrors, [id]: startErrorText(errorMessage(error)) } });
  } finally {
    setBusy(id, false);
  }
}

export async function stopForward(id: string): Promise<void> {
  const name = forwardName(id) ?? 'port forward';
  setBusy(id, true);
  try {
    await forwardsApi.stopForward(id);
    removeActiveForward(id);
  } catch (error) {
    toast.error(`Could not stop ${name}: ${errorMessage(error)}`);
    await reloadActiveForwards();
  } finally {
    setBusy(id, false);
  }
}

export function resetForwardsOnLock(): void {
  forwardsStore.setState({ dialogHostId: null, editing: null, drawerOpen: false, startErrors: {}, busy: {} });
}
