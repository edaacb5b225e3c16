// Puts a terminal on the WebGL renderer or takes it back to the DOM one,
// falling back for good in this terminal when WebGL fails or loses its
// context, until the setting changes. The GPU addon loads only when a
// terminal first chooses it.

import type { Terminal } from '@xterm/xterm';
import type { WebglAddon } from '@xterm/addon-webgl';

import { chooseRenderer, type RendererChoice, type RendererSetting } from './terminal_rules';

export interface RendererController {
  apply(setting: RendererSetting): void;
  dispose(): void;
}

async function loadWebglAddon(): Promise<WebglAddon> {
  const { WebglAddon } = await import('@xterm/addon-webgl');
  return new WebglAddon();
}

export function createRendererController(
  term: Terminal,
  webgl2: () => boolean,
  report: (choice: RendererChoice) => void,
  refit: () => void,
  makeAddon: () => Promise<WebglAddon> = loadWebglAddon,
): RendererController {
  let addon: WebglAddon | undefined;
  let failed = false;
  let lastSetting: RendererSetting | undefined;
  // Each apply gets a number; an addon that arrives for an older one is dropped.
  let generation = 0;
  let disposed = false;

  function fallBack(reason: string) {
    const had = addon;
    addon = undefined;
    if (had) {
      try {
        had.dispose();
      } catch {
        // A broken context may fail to tear down; the DOM renderer takes over anyway.
      }
    }
    report({ renderer: 'dom', reason });
    if (had) requestAnimationFrame(refit);
  }

  function startFailed(error: unknown) {
    console.warn('WebGL renderer unavailable; using the DOM renderer', error);
    failed = true;
    fallBack('WebGL could not start in this terminal');
  }

  function install(created: WebglAddon, choice: RendererChoice) {
    try {
      term.loadAddon(created);
    } catch (error) {
      startFailed(error);
      return;
    }
    addon = created;
    created.onContextLoss(() => {
      console.warn('WebGL context lost; falling back to the DOM renderer');
      failed = true;
      if (addon === created) fallBack('The GPU renderer lost its context');
    });
    report(choice);
    requestAnimationFrame(refit);
  }

  function apply(setting: RendererSetting) {
    // Switching the setting gives a terminal that failed another try.
    if (lastSetting !== undefined && setting !== lastSetting) failed = false;
    lastSetting = setting;
    const mine = ++generation;
    const choice = chooseRenderer(setting, webgl2(), failed);
    if (choice.renderer === 'dom') {
      fallBack(choice.reason);
      return;
    }
    if (addon) {
      report(choice);
      return;
    }
    let pending: Promise<WebglAddon>;
    try {
      pending = makeAddon();
    } catch (error) {
      startFailed(error);
      return;
    }
    pending.then(
      (created) => {
        if (disposed || mine !== generation) {
          created.dispose();
          return;
        }
        install(created, choice);
      },
      (error: unknown) => {
        if (!disposed && mine === generation) startFailed(error);
      },
    );
  }

  return {
    apply,
    dispose() {
      disposed = true;
      const had = addon;
      addon = undefined;
      try {
        had?.dispose();
      } catch {
        // The terminal goes next; nothing to keep.
      }
    },
  };
}
