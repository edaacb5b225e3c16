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
  it('goes to the demo, which this build does not carry', async () => {
    vi.stubGlobal('window', {});
    vi.stubGlobal('location', { protocol: 'http:', search: '' });
    const m = await modules();
    await expect(m.initTransport()).rejects.toThrow('the offline demo is not part of this build');
    await expect(m.initPlatform()).rejects.toThrow('the offline demo is not part of this build');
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
