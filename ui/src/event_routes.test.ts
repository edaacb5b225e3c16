// The routing table as the page composes it from its features: every
// feature's routes installed once, their order where several follow one
// event, and the vault state gating them. Each feature's own routes are
// tested beside them.

import ts from 'typescript';
import { describe, expect, it, vi } from 'vitest';

import { createDesktopTransport } from './base/api/desktop_transport';
import { featureRoutes } from './event_routes';
import { type EventRoute, installEventRouter, registeredRoutes } from './events/router';
import type { FileEventTargets } from './files/routes';
import { readListNames } from './test/cpp_records';
import { FakeBridge, settle } from './test/fake_bridge';
import { LOCKED, type RouteSetup, routeSetup, UNLOCKED } from './test/route_harness';
import { lockedCounts } from './vault/routes';

// Every feature's routes, as the page adds them; the targets a test names
// are those of the features it follows.
const setup = (options: RouteSetup<FileEventTargets> = {}) =>
  routeSetup(
    featureRoutes.map((routes) => (targets: FileEventTargets) => routes(targets as never)),
    options,
  );

describe('installed routes', () => {
  it("are every feature's, each once", () => {
    const modules = import.meta.glob<Record<string, unknown>>('./*/routes.ts', { eager: true });
    const declared = Object.entries(modules).flatMap(([path, module]) =>
      Object.entries(module)
        .filter(([name, value]) => name.endsWith('Routes') && typeof value === 'function')
        .map(([name, value]) => ({ name: `${path} ${name}`, routes: value })),
    );
    expect(declared.filter((d) => !featureRoutes.includes(d.routes as never)).map((d) => d.name)).toEqual([]);
    expect(featureRoutes).toHaveLength(declared.length);

    const perEvent = (tables: Array<Record<string, EventRoute>>) => {
      const counts = new Map<string, number>();
      for (const table of tables) for (const event of Object.keys(table)) counts.set(event, (counts.get(event) ?? 0) + 1);
      return counts;
    };
    const installed = new Map([...registeredRoutes()].map(([event, actions]) => [event, actions.length]));
    expect(installed).toEqual(perEvent(featureRoutes.map((routes) => routes())));
  });
});

describe('engine events', () => {
  // Events the page has no route for, each with its reason.
  const UNROUTED: Record<string, string> = {
    // The session-logging dialogs read the switches when they open.
    sessionLoggingChanged: 'nothing on screen follows it',
    // The queue publishes its changes coalesced as transfersChanged.
    transferChanged: 'no longer sent',
    transferRemoved: 'no longer sent',
  };

  // Sent to the page by the desktop shell, not by the engine.
  const SHELL_EVENTS = ['eventsMissed'];

  it('each have a route in some feature, but those listed as unrouted', () => {
    const list = ts.sys.readFile(new URL('../../core/include/qor/events/events.def', import.meta.url).pathname) ?? '';
    const engine = readListNames(list);
    expect(engine.length).toBeGreaterThan(40);
    const routed = new Set(featureRoutes.flatMap((routes) => Object.keys(routes())));
    const missing = engine.filter((event) => !routed.has(event) && !(event in UNROUTED));
    // A listed event that gained a route, or left the engine, is listed no longer.
    const stale = Object.keys(UNROUTED).filter((event) => routed.has(event) || !engine.includes(event));
    // A route for a name the engine never sends is a typing mistake, but for
    // the events the shell itself sends the page.
    const unknown = [...routed].filter((event) => !engine.includes(event) && !SHELL_EVENTS.includes(event));
    expect({ missing, stale, unknown }).toEqual({ missing: [], stale: [], unknown: [] });
  });
});

describe('event targets', () => {
  // Each feature's routes reach the page through the targets they are given;
  // a member its default targets leave out would make the event do nothing
  // in the running page while a test that passes its own targets still
  // passes. Read with the type checker, so spread targets count too.
  it("are each provided by the feature's default targets", () => {
    const dir = new URL('.', import.meta.url).pathname;
    const files = Object.keys(import.meta.glob('./*/routes.ts')).map((path) => `${dir}${path.slice(2)}`);
    const config = ts.parseJsonConfigFileContent(ts.readConfigFile(`${dir}../tsconfig.json`, ts.sys.readFile).config, ts.sys, `${dir}..`);
    const program = ts.createProgram(files, { ...config.options, noEmit: true });
    const checker = program.getTypeChecker();
    const unprovided: string[] = [];
    let checked = 0;
    for (const file of files) {
      const source = program.getSourceFile(file)!;
      for (const statement of source.statements) {
        if (!ts.isFunctionDeclaration(statement) || !statement.name?.text.endsWith('Routes')) continue;
        const param = statement.parameters[0];
        if (!param?.type || !param.initializer) continue;
        let given: ts.Expression = param.initializer;
        if (ts.isIdentifier(given)) {
          const declaration = checker.getSymbolAtLocation(given)?.valueDeclaration;
          if (declaration && ts.isVariableDeclaration(declaration) && declaration.initializer) given = declaration.initializer;
        }
        const provided = new Set(checker.getTypeAtLocation(given).getProperties().map((p) => p.name));
        for (const member of checker.getTypeFromTypeNode(param.type).getProperties()) {
          if (!provided.has(member.name)) unprovided.push(`${statement.name.text}: ${member.name}`);
        }
        checked += 1;
      }
    }
    expect(checked).toBe(featureRoutes.length);
    expect(unprovided).toEqual([]);
  }, 60_000);
});

describe('routing', () => {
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
    bridge.fire('core://event', { event: 'transfersChanged', data: { transfers: [{ id: 't', to: 'local', toPath: '/x/y', state: { state: 'running' } }], removed: [] } });
    remove();
    await vi.advanceTimersByTimeAsync(1000);
    expect(named('reloadPane')).toEqual([]);
    vi.useRealTimers();
    await settle();
    expect(bridge.listenerCount('core://event')).toBe(0);
  });
});
