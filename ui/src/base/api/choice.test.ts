// Which transport and platform object a page gets, and the texts of calling
// them too early.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBridge } from '../../test/fake_bridge';

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

async function modules() {
  const transport = await import('./transport');
  const platform = await import('./platform');
  const env = await import('./env');
  return { ...transport, ...platform, ...env };
}

describe('inside the program', () => {
  it('uses the bridge, once', async () => {
    const bridge = new FakeBridge();
    bridge.answer('api', () => ({ kind: 'unit' }));
    vi.stubGlobal('window', { __QOR__: bridge });
    vi.stubGlobal('location', { protocol: 'qorvane:', search: '' });
    const m = await modules();
    const first = await m.initTransport();
    expect(await m.initTransport()).toBe(first);
    expect(m.transport()).toBe(first);
    await first.call({ cmd: 'activity' });
    expect(bridge.commands()).toEqual(['api']);
    const platform = await m.initPlatform();
    expect(await m.initPlatform()).toBe(platform);
    expect(m.platform()).toBe(platform);
  });

  it('creates the desktop transport on first use without waiting for initTransport', async () => {
    vi.stubGlobal('window', { __QOR__: new FakeBridge() });
    const m = await modules();
    const early = m.transport();
    expect(await m.initTransport()).toBe(early);
  });

  it('reports a missing bridge instead of falling back to the demo', async () => {
    vi.stubGlobal('window', {});
    vi.stubGlobal('location', { protocol: 'qorvane:', search: '' });
    const m = await modules();
    await expect(m.initTransport()).rejects.toThrow('the bridge to the program is missing');
    await expect(m.initPlatform()).rejects.toThrow('the bridge to the program is missing');
  });
});

describe('outside the program', () => {
  it('goes to the offline demo, registered for the console', async () => {
    const page: { __qorMock?: unknown; __qorPlatform?: unknown } = {};
    vi.stubGlobal('window', page);
    vi.stubGlobal('location', { protocol: 'http:', search: '' });
    const m = await modules();
    // As the page's entry does.
    (await import('../../offline_demo')).offerOfflineDemo();
    const demo = await m.initTransport();
    expect(page.__qorMock).toBe(demo);
    expect(await demo.call({ cmd: 'vaultStatus' })).toEqual({ kind: 'vaultStatus', value: { state: 'uninitialized' } });
    const platform = await m.initPlatform();
    expect(page.__qorPlatform).toBe(platform);
    expect((await platform.info()).version).toBe('0.1.0-mock');
  });
});

describe("the program's build", () => {
  async function resolverOf(command: 'build' | 'serve', mode: string) {
    // The interface's own build configuration, beside src/.
    const configFile = new URL('../../../vite.config.ts', import.meta.url).href;
    const config = (await import(/* @vite-ignore */ configFile)).default as unknown as (env: { command: string; mode: string }) => { plugins: unknown[] };
    const plugin = config({ command, mode }).plugins.flat().find((p) => (p as { name?: string }).name === 'qor-without-demo') as
      | { resolveId(source: string, importer?: string): string | null }
      | undefined;
    return plugin;
  }
  const srcDir = new URL('../../', import.meta.url).pathname;

  it('resolves the lazy demo of the transport and platform to the module that refuses', async () => {
    const plugin = await resolverOf('build', 'program');
    expect(plugin).toBeDefined();
    expect(plugin!.resolveId('./demo', `${srcDir}offline_demo.ts`)).toBe(`${srcDir}demo_absent.ts`);
    // Only that import: a feature's own ./demo stays what it is.
    expect(plugin!.resolveId('./demo', `${srcDir}files/pane.ts`)).toBeNull();
  });

  it.each([
    ['build', 'demo'],
    ['serve', 'development'],
  ] as const)('keeps the demo for %s in the %s mode', async (command, mode) => {
    expect(await resolverOf(command, mode)).toBeUndefined();
  });

  it('says there is no demo where the demo would load', async () => {
    const absent = await import('../../demo_absent');
    await expect(absent.loadDemoTransport()).rejects.toThrow('this page runs only inside the program');
    await expect(absent.loadDemoPlatform()).rejects.toThrow('this page runs only inside the program');
  });
});

describe('too early', () => {
  it.each([
    ['transport', (m: Awaited<ReturnType<typeof modules>>) => m.transport(), 'transport() called before initTransport()'],
    ['platform', (m: Awaited<ReturnType<typeof modules>>) => m.platform(), 'platform() called before initPlatform()'],
    ['env', (m: Awaited<ReturnType<typeof modules>>) => m.env(), 'env() called before setEnv()'],
  ])('%s() throws its text', async (_name, call, text) => {
    vi.stubGlobal('window', {});
    const m = await modules();
    expect(() => call(m)).toThrow(text);
  });

  it('env() answers what setEnv() was given', async () => {
    const m = await modules();
    const info = {
      os: 'linux',
      version: '0.8.1',
      windowLabel: 'main',
      isMainWindow: true,
      capabilities: {
        multiWindow: false,
        updater: false,
        resizeSnapping: false,
        localFiles: true,
        nativeDialogs: false,
        windowPositions: true,
      },
    };
    m.setEnv(info);
    expect(m.env()).toBe(info);
  });
});
