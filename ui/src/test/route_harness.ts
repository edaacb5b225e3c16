// A router over one or more features' routes whose targets record every
// call: `targets` gives the answers a test needs, and any other target
// records its call and answers nothing. setVault keeps the status the
// router reads, as the core data store does for the page.

import { expect, it } from 'vitest';

import type { VaultStatus } from '../base/api/types';
import { createEventRouter, createRouterPageState, type EventRoute, routeTable } from '../events/router';

export type Call = [string, ...unknown[]];

export const LOCKED: VaultStatus = { state: 'locked', passwordRequired: true };
export const UNLOCKED: VaultStatus = { state: 'unlocked', passwordSet: true };

type Routes<T> = (targets: T) => Record<string, EventRoute>;

export interface RouteSetup<T> {
  vault?: VaultStatus | null;
  main?: boolean;
  focus?: boolean;
  targets?: T;
}

export function routeSetup<T>(routes: Routes<T> | ReadonlyArray<Routes<T>>, options: RouteSetup<T> = {}) {
  const calls: Call[] = [];
  let vault = options.vault === undefined ? UNLOCKED : options.vault;
  const given: Record<string, unknown> = {
    setVault: (status: VaultStatus) => {
      calls.push(['setVault', status]);
      vault = status;
    },
    ...options.targets,
  };
  const targets = new Proxy(given, {
    get(target, name: string) {
      const own = target[name];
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
    routes: routeTable(...[routes].flat().map((feature) => feature(targets as T))),
    page,
  });
  const send = (event: string, data?: unknown) => router.handle(data === undefined ? { event } : { event, data });
  const named = (name: string) => calls.filter((call) => call[0] === name);
  return { calls, send, named, router, page };
}

// Event, data, when it applies, and the call it makes.
export type RouteCase = [string, unknown, 'always' | 'unlocked', Call];

// Each event of the table reaches its view while the vault is unlocked, and
// while it is locked only if the event always applies.
export function itRoutesEach<T>(routes: Routes<T>, cases: RouteCase[]): void {
  it.each(cases)('%s reaches its view while unlocked', (event, data, _when, call) => {
    const { calls, send } = routeSetup(routes);
    send(event, data);
    expect(calls[0]).toEqual(call);
  });

  it.each(cases)('%s while locked: applied only when it always applies', (event, data, when, call) => {
    const { calls, send } = routeSetup(routes, { vault: LOCKED });
    send(event, data);
    expect(calls[0]).toEqual(when === 'always' ? call : undefined);
  });
}
