// The one place a window receives the engine's events: one subscription,
// one dispatch on the event name, and for each name the actions that the
// features showing that kind of data registered. Actions marked "unlocked"
// are dropped while the vault is locked: the views load fresh data once it
// is unlocked, nothing is replayed. The router knows no feature; each one
// adds its routes from its own folder.

import type { Transport } from '../base/api/transport';
import type { CoreEvent, VaultStatus } from '../base/api/types';

export type When = 'always' | 'unlocked';

// What an action may use besides the event's data.
export interface RouteContext {
  isMainWindow: boolean;
  hasFocus(): boolean;
  // True when the vault was unlocked as the event arrived (for
  // vaultChanged: before the change).
  unlocked: boolean;
  // State that lives as long as the page, shared by every router of it.
  page: RouterPageState;
  // A timer under `key` that the router stops when it goes. `restart`
  // replaces a pending one; otherwise a pending one stays and this is dropped.
  later(key: string, ms: number, run: () => void, restart: boolean): void;
}

export interface EventRoute {
  when: When;
  apply(data: unknown, context: RouteContext): void;
}

// Event name to its actions, in the order they were added.
export type RouteTable = Map<string, EventRoute[]>;

export function route(when: When, apply: (data: unknown, context: RouteContext) => void): EventRoute {
  return { when, apply };
}

export function routeTable(...groups: Array<Record<string, EventRoute>>): RouteTable {
  const table: RouteTable = new Map();
  for (const group of groups) {
    for (const [event, action] of Object.entries(group)) table.set(event, [...(table.get(event) ?? []), action]);
  }
  return table;
}

// The routes of the features this page has; each feature adds its own.
const registered: RouteTable = new Map();

export function addEventRoutes(routes: Record<string, EventRoute>): void {
  for (const [event, action] of Object.entries(routes)) registered.set(event, [...(registered.get(event) ?? []), action]);
}

export function registeredRoutes(): RouteTable {
  return registered;
}

// State that outlives the router of one root view: it lives as long as the
// page. Features keep their part under a key of their own.
export type RouterPageState = Map<string, unknown>;

export function createRouterPageState(): RouterPageState {
  return new Map();
}

export const routerPageState = createRouterPageState();

export function pageValue<T>(page: RouterPageState, key: string, create: () => T): T {
  if (!page.has(key)) page.set(key, create());
  return page.get(key) as T;
}

export interface EventRouterOptions {
  // The vault status the core data store holds.
  vault(): VaultStatus | null;
  isMainWindow: boolean;
  hasFocus?(): boolean;
  routes?: RouteTable;
  page?: RouterPageState;
}

export interface EventRouter {
  handle(event: CoreEvent): void;
  // Stops pending timers.
  dispose(): void;
}

// Helpers for reading event data, which arrives untyped.
export type Data = Record<string, unknown>;

export function fields(data: unknown): Data {
  return typeof data === 'object' && data !== null ? (data as Data) : {};
}

export function str(value: unknown): string {
  return typeof value === 'string' ? value : String(value);
}

// Ids come bare or as {id}.
export function idOf(data: unknown): string {
  return typeof data === 'string' ? data : str(fields(data).id);
}

// States come as a name or tagged by `state`.
export function stateName(state: unknown): string | undefined {
  if (typeof state === 'string') return state;
  const tagged = fields(state).state;
  return typeof tagged === 'string' ? tagged : undefined;
}

export function createEventRouter(options: EventRouterOptions): EventRouter {
  const routes = options.routes ?? registered;
  const page = options.page ?? routerPageState;
  const hasFocus = options.hasFocus ?? (() => typeof document !== 'undefined' && document.hasFocus());
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  const later = (key: string, ms: number, run: () => void, restart: boolean) => {
    const pending = timers.get(key);
    if (pending !== undefined) {
      if (!restart) return;
      clearTimeout(pending);
    }
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key);
        run();
      }, ms),
    );
  };

  return {
    handle(event: CoreEvent) {
      const actions = routes.get(event.event);
      if (!actions) return;
      // Read once, before the event applies: for vaultChanged it is the
      // state before the change.
      const unlocked = options.vault()?.state === 'unlocked';
      const context: RouteContext = { isMainWindow: options.isMainWindow, hasFocus, unlocked, page, later };
      for (const action of actions) {
        if (action.when === 'unlocked' && !unlocked) continue;
        action.apply(event.data, context);
      }
    },
    dispose() {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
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
