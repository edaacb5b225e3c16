import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import type { WebglAddon } from '@xterm/addon-webgl';

import { createRendererController } from './renderer_controller';
import type { RendererChoice } from './terminal_rules';

// The emulator and the GPU addon are the seams here: the machine running
// the tests has no WebGL, so the addon's behaviour is scripted.
class FakeAddon {
  disposed = false;
  lose: (() => void) | undefined;
  onContextLoss(fn: () => void) {
    this.lose = fn;
    return { dispose() {} };
  }
  activate() {}
  dispose() {
    this.disposed = true;
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

let reports: RendererChoice[];
let loaded: FakeAddon[];
const term = { loadAddon: (a: FakeAddon) => loaded.push(a) } as unknown as Terminal;

beforeEach(() => {
  reports = [];
  loaded = [];
  vi.stubGlobal('requestAnimationFrame', (fn: () => void) => {
    fn();
    return 0;
  });
});

describe('renderer controller', () => {
  it('falls back when WebGL cannot start and tries again after the setting changes', async () => {
    let works = false;
    const make = async () => {
      if (!works) throw new Error('no webgl2 context');
      return new FakeAddon() as unknown as WebglAddon;
    };
    const c = createRendererController(term, () => false, (r) => reports.push(r), () => undefined, make);
    c.apply('webgl');
    await flush();
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'WebGL could not start in this terminal' });
    c.apply('webgl');
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'The GPU renderer failed in this terminal' });
    works = true;
    c.apply('auto');
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'WebGL 2 is not available' });
    c.apply('webgl');
    await flush();
    expect(reports.at(-1)).toEqual({ renderer: 'webgl', reason: '' });
    expect(loaded).toHaveLength(1);
  });

  it('drops a lost GPU context for the DOM renderer and keeps it there', async () => {
    const c = createRendererController(term, () => true, (r) => reports.push(r), () => undefined, async () => new FakeAddon() as unknown as WebglAddon);
    c.apply('auto');
    await flush();
    const addon = loaded[0]!;
    addon.lose!();
    expect(addon.disposed).toBe(true);
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'The GPU renderer lost its context' });
    c.apply('auto');
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'The GPU renderer failed in this terminal' });
    expect(loaded).toHaveLength(1);
  });

  it('loads the GPU addon once while it keeps working', async () => {
    const c = createRendererController(term, () => true, (r) => reports.push(r), () => undefined, async () => new FakeAddon() as unknown as WebglAddon);
    c.apply('auto');
    await flush();
    c.apply('auto');
    await flush();
    expect(loaded).toHaveLength(1);
    c.apply('dom');
    expect(loaded[0]!.disposed).toBe(true);
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'Compatibility renderer chosen in Settings' });
  });

  it('drops an addon that arrives after the setting moved on', async () => {
    let release!: (a: WebglAddon) => void;
    const c = createRendererController(term, () => true, (r) => reports.push(r), () => undefined, () => new Promise((r) => (release = r)));
    c.apply('auto');
    c.apply('dom');
    const late = new FakeAddon();
    release(late as unknown as WebglAddon);
    await flush();
    expect(loaded).toHaveLength(0);
    expect(late.disposed).toBe(true);
    expect(reports.at(-1)).toEqual({ renderer: 'dom', reason: 'Compatibility renderer chosen in Settings' });
  });
});
