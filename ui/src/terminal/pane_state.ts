// Per-window state the panes share with other views: the handles through
// which keys, clips and menus reach a terminal, the renderer each pane
// uses, and which panes have highlighting switched off.

import type { Terminal } from '@xterm/xterm';

import { createStore } from '../base/store';
import type { RendererChoice } from './terminal_rules';

export interface TerminalHandle {
  term: Terminal;
  host: HTMLElement;
  copySelection(): void;
  pasteFromClipboard(): void;
  openSearch(): void;
  focus(): void;
}

export const terminalHandles = new Map<string, TerminalHandle>();

export const rendererStore = createStore<{ renderers: Record<string, RendererChoice> }>({ renderers: {} });

export function setRenderer(session: string, choice: RendererChoice | undefined): void {
  const renderers = { ...rendererStore.getState().renderers };
  if (choice) renderers[session] = choice;
  else delete renderers[session];
  rendererStore.setState({ renderers });
}

export const highlightToggleStore = createStore<{ off: Record<string, true> }>({ off: {} });

export function toggleHighlighting(session: string): void {
  const off = { ...highlightToggleStore.getState().off };
  if (off[session]) delete off[session];
  else off[session] = true;
  highlightToggleStore.setState({ off });
}

let webgl2: boolean | undefined;

// Asked once per window: a throw-away WebGL 2 context, released at once.
export function webgl2Available(): boolean {
  if (webgl2 !== undefined) return webgl2;
  try {
    const canvas = document.createElement('canvas');
    const gl = canvas.getContext('webgl2');
    webgl2 = !!gl;
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
  } catch {
    webgl2 = false;
  }
  return webgl2;
}
