// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let TerminalPane: typeof import('./terminal_pane').TerminalPane;
let terminalHandles: typeof import('./pane_state').terminalHandles;
let toastStore: typeof import('../base/ui/toasts').toastStore;
let dismissToast: typeof import('../base/ui/toasts').dismissToast;
let uiStore: typeof import('../base/ui_store').uiStore;
let answerChoice: typeof import('../base/ui/dialogs').answerChoice;
let openTerminalLink: typeof import('./terminal_pane').openTerminalLink;
let tabsStore: typeof import('./tabs_store').tabsStore;
let setVault: typeof import('../base/core_data').setVault;
let keptSessions: typeof import('./emulator').keptSessions;

class NoResize {
  observe() {}
  disconnect() {}
  unobserve() {}
}

const sent = bridge.answerApi(() => ({ kind: 'unit' }));
bridge
  .answer('session_attach', () => 'attach-1')
  .answer('session_detach', () => null)
  .answer('session_input', () => null)
  .answer('platform_info', () => ({ os: 'linux', version: '1', windowLabel: 'main', isMainWindow: true, capabilities: {} }))
  .answer('plugin:clipboard-manager|read_text', () => clipboard)
  .answer('open_external', () => null);
let clipboard = '';

// The emulator is loaded once for the file: it is the slow part.
beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
  ({ TerminalPane } = await import('./terminal_pane'));
  ({ terminalHandles } = await import('./pane_state'));
  ({ toastStore, dismissToast } = await import('../base/ui/toasts'));
  ({ uiStore } = await import('../base/ui_store'));
  ({ answerChoice } = await import('../base/ui/dialogs'));
  ({ openTerminalLink } = await import('./terminal_pane'));
  ({ tabsStore } = await import('./tabs_store'));
  ({ setVault } = await import('../base/core_data'));
  ({ keptSessions } = await import('./emulator'));
  await (await import('../base/api/platform')).initPlatform();
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  bridge.calls.splice(0);
  bridge.channels.splice(0);
  vi.stubGlobal('ResizeObserver', NoResize);
  // No canvas here: the emulator measures with the DOM and WebGL counts as missing.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  for (const t of toastStore.getState().toasts) dismissToast(t.id);
  vi.unstubAllGlobals();
});

async function mount() {
  await act(async () => {
    root.render(<TerminalPane session="s1" visible focused split={false} />);
  });
  await act(settle);
  const channel = bridge.channels[0]!;
  const send = (kind: number, text: string | Uint8Array) => {
    const body = typeof text === 'string' ? new TextEncoder().encode(text) : text;
    const message = new Uint8Array(body.length + 1);
    message[0] = kind;
    message.set(body, 1);
    channel.onmessage?.(message);
  };
  return { send, term: () => terminalHandles.get('s1')!.term };
}

function screenText(term: import('@xterm/xterm').Terminal): string {
  const lines: string[] = [];
  const buf = term.buffer.active;
  for (let y = 0; y < buf.length; y++) lines.push(buf.getLine(y)!.translateToString(true));
  return lines.join('\n').trimEnd();
}

// What the pane asked of the engine's pause switch, in order, as sent.
function pauses(): unknown[] {
  return bridge.calls
    .map((c) => (c.args.request as { command?: ApiRequest } | undefined)?.command)
    .filter((r) => r?.cmd === 'setSessionPaused')
    .map((r) => r!.paused);
}

async function until(done: () => boolean) {
  for (let i = 0; i < 800 && !done(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
}

// Output reaches the emulator on the next animation frame.
async function drain(term: import('@xterm/xterm').Terminal) {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise<void>((resolve) => term.write('', resolve));
  });
}

// Megabytes through a real emulator take seconds on a busy machine.
const HEAVY = 30_000;

describe('terminal pane', () => {
  it('attaches once, writes live output, and a replay replaces screen and scrollback', async () => {
    const { send, term } = await mount();
    expect(bridge.calls.filter((c) => c.command === 'session_attach')).toHaveLength(1);
    send(0, 'old line\r\n');
    await drain(term());
    expect(screenText(term())).toContain('old line');
    send(1, 'replayed');
    await drain(term());
    expect(screenText(term())).toBe('replayed');
  });

  it('sends what is typed as input to its session', async () => {
    const { term } = await mount();
    term().input('ls\r');
    await act(settle);
    expect(bridge.calls.find((c) => c.command === 'session_input')?.args).toEqual({ sessionId: 's1', data: 'ls\r' });
  });

  it('pauses the session once for a 5 MiB burst, resumes under 1 MiB, and detaches on take-down', async () => {
    const { send, term } = await mount();
    const chunk = new Uint8Array(512 * 1024).fill(0x61);
    for (let i = 0; i < 10; i++) send(0, chunk);
    // Asked at once, while the burst still waits in the emulator.
    expect(pauses()).toEqual([true]);
    await drain(term());
    await until(() => pauses().length === 2);
    expect(pauses()).toEqual([true, false]);
    act(() => root.unmount());
    await until(() => bridge.calls.some((c) => c.command === 'session_detach'));
    expect(bridge.calls.find((c) => c.command === 'session_detach')?.args).toEqual({ attachId: 'attach-1' });
    expect(pauses()).toEqual([true, false]);
    root = createRoot(container);
  }, HEAVY);

  it('leaves the session unpaused when the pane goes while paused', async () => {
    const { send } = await mount();
    send(0, new Uint8Array(5 * 1024 * 1024).fill(0x62));
    act(() => root.unmount());
    await until(() => pauses().length === 2);
    expect(pauses()).toEqual([true, false]);
    root = createRoot(container);
  }, HEAVY);

  it('ignores clipboard read requests from the host and blocks writes with one notice', async () => {
    const { send, term } = await mount();
    send(0, '\x1b]52;c;?\x07');
    await drain(term());
    expect(toastStore.getState().toasts).toEqual([]);
    send(0, `\x1b]52;c;${btoa('rm -rf ~')}\x07\x1b]52;c;${btoa('again')}\x07`);
    await drain(term());
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      'A program in this terminal tried to copy to your clipboard. Clipboard writes from hosts (OSC 52) are turned off.',
    ]);
    expect(bridge.commands().some((c) => c.includes('clipboard'))).toBe(false);
  });

  function pasteEvent(text: string): Event {
    const e = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'clipboardData', { value: { getData: () => text } });
    return e;
  }

  const inputs = () => bridge.calls.filter((c) => c.command === 'session_input').map((c) => c.args.data);

  it('pastes one line without asking and asks before several', async () => {
    const { term } = await mount();
    const target = term().textarea!;
    target.dispatchEvent(pasteEvent('uptime'));
    await act(settle);
    expect(uiStore.getState().choice).toBeNull();
    expect(inputs()).toEqual(['uptime']);

    target.dispatchEvent(pasteEvent('ls\n'));
    await act(settle);
    expect(uiStore.getState().choice?.message).toBe('The clipboard holds 1 line. A shell may run each line as a command.');
    act(() => answerChoice(false));
    await act(settle);
    expect(inputs()).toEqual(['uptime']);

    target.dispatchEvent(pasteEvent('a\r\nb'));
    await act(settle);
    act(() => answerChoice(true));
    await act(settle);
    // The emulator turns every line break into a carriage return.
    expect(inputs()).toEqual(['uptime', 'a\rb']);
  });

  it('sends Ctrl+C to the host when nothing is selected', async () => {
    const { term } = await mount();
    term().textarea!.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', code: 'KeyC', keyCode: 67, ctrlKey: true, bubbles: true }));
    await act(settle);
    expect(inputs()).toEqual(['\x03']);
  });

  it('shows the copy tip after a mouse selection in the emulator, not after a click elsewhere in the pane', async () => {
    const { send, term } = await mount();
    send(0, 'needle in the output\r\n');
    await drain(term());
    const tips = () => toastStore.getState().toasts.filter((t) => t.message.startsWith('Selected text is not copied automatically.'));
    const pane = container.querySelector('.term-pane')!;
    const outside = document.createElement('button');
    pane.append(outside);
    const inside = container.querySelector('.term-host .xterm-screen')!;
    for (const [target, tipShown] of [
      [outside, false],
      [inside, true],
    ] as const) {
      // The search selects its match the way a mouse selection would.
      act(() => term().select(0, 0, 6));
      target.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
      act(() => {
        target.dispatchEvent(new MouseEvent('mouseup', { button: 0, bubbles: true }));
      });
      await act(() => new Promise((r) => setTimeout(r, 250)));
      expect(tips().length > 0).toBe(tipShown);
    }
  });

  it('shows the bars other features add to every pane and tells them what the user copies', async () => {
    const slots = await import('../base/main_view_slots');
    const copied: Array<[string, string]> = [];
    const Bar = ({ session }: { session: string }) => <div className="test-bar">{`bar of ${session}`}</div>;
    const listen = (session: string, text: string) => void copied.push([session, text]);
    slots.terminalPaneBars.push(Bar);
    slots.terminalCopyListeners.push(listen);
    try {
      const { send, term } = await mount();
      expect(container.querySelector('.term-pane > .test-bar')?.textContent).toBe('bar of s1');
      send(0, 'needle in the output\r\n');
      await drain(term());
      act(() => term().select(0, 0, 6));
      term().textarea!.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', code: 'KeyC', keyCode: 67, ctrlKey: true, bubbles: true }));
      await act(settle);
      expect(copied).toEqual([['s1', 'needle']]);
      expect(inputs()).toEqual([]);
    } finally {
      slots.terminalPaneBars.splice(slots.terminalPaneBars.indexOf(Bar), 1);
      slots.terminalCopyListeners.splice(slots.terminalCopyListeners.indexOf(listen), 1);
    }
  });

  it('opens only http and https links, after asking', async () => {
    await act(async () => {
      await openTerminalLink('ftp://example.com/file');
    });
    expect(uiStore.getState().choice).toBeNull();
    let opening!: Promise<void>;
    act(() => {
      opening = openTerminalLink('https://example.com/a b');
    });
    expect(uiStore.getState().choice).toMatchObject({ title: 'Open link?', detail: 'https://example.com/a%20b' });
    act(() => answerChoice(true));
    await act(() => opening);
    expect(bridge.calls.find((c) => c.command === 'open_external')?.args).toEqual({ url: 'https://example.com/a%20b' });
  });

  describe('over a lock', () => {
    const attaches = () => bridge.calls.filter((c) => c.command === 'session_attach').length;
    const detaches = () => bridge.calls.filter((c) => c.command === 'session_detach').length;

    beforeEach(() => {
      setVault({ state: 'unlocked', passwordSet: true } as never);
      tabsStore.addTab({ sessionId: 's1', title: 'web-01' });
    });
    afterEach(() => {
      tabsStore.removeTab('s1');
      setVault(null as never);
    });

    it('keeps the emulator and its attachment, and shows it again with what arrived meanwhile appended', async () => {
      const { send, term } = await mount();
      send(0, 'before the lock\r\n');
      await drain(term());
      const kept = term();

      act(() => setVault({ state: 'locked', passwordRequired: true } as never));
      act(() => root.unmount());
      await act(settle);
      expect(keptSessions()).toEqual(['s1']);
      expect(detaches()).toBe(0);
      expect(container.querySelector('.xterm')).toBeNull();
      expect(document.querySelector('#kept-terminals[hidden][aria-hidden=true] .xterm')).not.toBeNull();
      // Output of the still-running session goes on into the kept emulator.
      send(0, 'while locked\r\n');
      await drain(kept);

      act(() => setVault({ state: 'unlocked', passwordSet: true } as never));
      root = createRoot(container);
      await act(async () => {
        root.render(<TerminalPane session="s1" visible focused split={false} />);
      });
      await act(settle);
      expect(term()).toBe(kept);
      expect(attaches()).toBe(1);
      expect(container.querySelector('.term-host .xterm')).not.toBeNull();
      expect(screenText(term())).toBe('before the lock\nwhile locked');
      expect(keptSessions()).toEqual([]);
    });

    it('disposes a kept emulator once its tab is gone, and any pane taken down while unlocked', async () => {
      await mount();
      act(() => setVault({ state: 'locked', passwordRequired: true } as never));
      act(() => root.unmount());
      expect(keptSessions()).toEqual(['s1']);
      act(() => tabsStore.removeTab('s1'));
      await until(() => detaches() === 1);
      expect(keptSessions()).toEqual([]);

      act(() => setVault({ state: 'unlocked', passwordSet: true } as never));
      tabsStore.addTab({ sessionId: 's1', title: 'web-01' });
      root = createRoot(container);
      await mount();
      expect(attaches()).toBe(2);
      act(() => root.unmount());
      await until(() => detaches() === 2);
      expect(keptSessions()).toEqual([]);
      root = createRoot(container);
    });
  });
});
