// Saved and running port forwards, and the notice of a forward that did not
// start with its terminal.

import { coreDataStore } from '../base/core_data';
import { type ToastTargets, toastTargets } from '../base/notices';
import { type EventRoute, fields, idOf, route, stateName, str } from '../events/router';
import {
  activeForward,
  forwardName,
  openForwardsDialog,
  putActiveForward,
  reloadForwards,
  removeActiveForward,
} from './forwards_store';
import { startErrorText } from './forward_rules';
import type { ActiveForward } from './types';

export interface ActiveForwardData {
  forwardId: string;
  description?: string;
  state: { state: string; error?: string };
  [key: string]: unknown;
}

export interface ForwardEventTargets extends ToastTargets {
  hostName?(hostId: string): string | undefined;
  openForwardsDialog?(hostId: string): void;
  reloadForwards?(): Promise<unknown> | void;
  activeForward?(forwardId: string): { state?: unknown } | undefined;
  putActiveForward?(forward: ActiveForwardData): void;
  removeActiveForward?(forwardId: string): void;
  forwardName?(forwardId: string): string | undefined;
}

const defaults: ForwardEventTargets = {
  ...toastTargets,
  hostName: (hostId) => coreDataStore.getState().tree.hosts.find((h) => h.id === hostId)?.name,
  openForwardsDialog,
  reloadForwards,
  activeForward,
  putActiveForward: (forward) => putActiveForward(forward as unknown as ActiveForward),
  removeActiveForward,
  forwardName,
};

export function forwardRoutes(targets: ForwardEventTargets = defaults): Record<string, EventRoute> {
  return {
    forwardAutoStartFailed: route('unlocked', (data, { isMainWindow }) => {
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
        message: `Port forward "${str(d.name)}" did not start with the terminal to ${host}: ${startErrorText(str(d.message))}`,
        actions: [
          { label: 'Port forwards…', ariaLabel: `Port forwards of ${host}`, run: () => targets.openForwardsDialog?.(hostId) },
        ],
      });
    }),
    forwardsChanged: route('unlocked', () => void Promise.resolve(targets.reloadForwards?.()).catch(() => undefined)),
    activeForwardChanged: route('always', (data) => {
      const forward = fields(data).forward as ActiveForwardData;
      const before = stateName(targets.activeForward?.(forward.forwardId)?.state);
      targets.putActiveForward?.(forward);
      const now = stateName(forward.state);
      if (now === 'failed' && before !== 'failed') {
        const name = targets.forwardName?.(forward.forwardId) ?? forward.description ?? forward.forwardId;
        targets.toast?.('error', `Tunnel failed: ${name}: ${str(forward.state.error)}`, undefined);
      }
      // A later failure is news again once the forward has run.
      if (now === 'active') targets.forgetNotice?.(`forward:${forward.forwardId}`);
    }),
    activeForwardRemoved: route('always', (d) => targets.removeActiveForward?.(idOf(d))),
  };
}
