// The emulator behind a terminal pane, with its output attachment. A pane
// borrows it while it is built; when the pane goes because the vault locked,
// the emulator is kept with its screen parked out of sight and its
// attachment still writing, so the next unlock shows the terminal as it was,
// with what arrived meanwhile already appended, instead of resetting it and
// drawing the whole replay again. Any other take-down disposes it.

import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal } from '@xterm/xterm';

import { platform } from '../base/api/platform';
import { sessionsApi } from './api';
import { transport } from '../base/api/transport';
import type { AppSettings, Attachment } from '../base/api/types';
import { terminalSwitch } from '../base/terminal_switches';
import { confirmDialog } from '../base/ui/dialogs';
import { saveSettings } from '../base/core_data';
import { coreDataStore } from '../base/core_data';
import { openSettings } from '../base/ui_store';
import { toast } from '../base/ui/toasts';
import { attachHighlighter, type Highlighter } from './highlighter';
import { OutputWriter } from './output_writer';
import { setRenderer, webgl2Available } from './pane_state';
import { profileFor, profileToTerminalOptions } from './profile';
import { createRendererController, type RendererController } from './renderer_controller';
import { findTabOf, tabsStore } from './tabs_store';
import { acceptTerminalLink, parseOsc52, rendererSetting } from './terminal_rules';

const RESIZE_REPORT_MS = 60;

const OSC52_NOTICE = 'A program in this terminal tried to copy to your clipboard. Clipboard writes from hosts (OSC 52) are turned off.';

function settings(): AppSettings | null {
  return coreDataStore.getState().settings;
}

export async function openTerminalLink(text: string): Promise<void> {
  const url = acceptTerminalLink(text);
  if (!url) return;
  const ok = await confirmDialog({
    title: 'Open link?',
    message: 'This link came from terminal output. Open it in your browser?',
    detail: url,
    confirm: 'Open link',
  });
  if (ok) await platform().openExternal(url).catch(() => undefined);
}

export interface Emulator {
  readonly session: string;
  readonly term: Terminal;
  readonly fit: FitAddon;
  readonly search: SearchAddon;
  readonly highlighter: Highlighter;
  readonly renderer: RendererController;
  // The element the emulator draws in; the pane that borrows it puts it in place.
  readonly screen: HTMLDivElement;
  readonly output: OutputWriter;
  // True when it comes back from being kept over a lock.
  readonly resumed: boolean;
  // Where the view stood when it was put away: at the bottom, or on this line.
  readonly view: { atBottom: boolean; line: number } | null;
  // Fits the grid to the borrowing pane; nothing while no pane has it.
  refit(): void;
  // Tells the engine the grid's size.
  reportSize(): void;
  setRefit(fn: (() => void) | null): void;
}

interface Held extends Emulator {
  resumed: boolean;
  view: { atBottom: boolean; line: number } | null;
  kept: boolean;
  dispose(): void;
}

const held = new Map<string, Held>();

// Where kept screens wait: in the page but never drawn or read out, as the
// screens of hidden tabs are, so the emulator goes through nothing a hidden
// tab does not.
function parking(): HTMLElement {
  let box = document.getElementById('kept-terminals');
  if (!box) {
    box = document.createElement('div');
    box.id = 'kept-terminals';
    box.hidden = true;
    box.setAttribute('aria-hidden', 'true');
    box.inert = true;
    document.body.appendChild(box);
  }
  return box;
}

// A kept emulator whose session no longer has a tab (closed or ended while
// locked) is disposed as soon as the tabs say so.
let watching = false;
function watchTabs(): void {
  if (watching) return;
  watching = true;
  tabsStore.subscribe(() => {
    const tabs = tabsStore.getState().tabs;
    for (const em of [...held.values()]) if (em.kept && !findTabOf(tabs, em.session)) em.dispose();
  });
}

function create(session: string, parent: HTMLElement): Held {
  const screen = document.createElement('div');
  screen.className = 'term-screen';
  parent.appendChild(screen);
  const initial = profileFor(tabsStore.getState().sessions[session]?.profileId, coreDataStore.getState().profiles);
  const term = new Terminal({
    allowProposedApi: true,
    convertEol: false,
    rightClickSelectsWord: false,
    // Hyperlinks a program marks (OSC 8) follow the same rules as links found in the text.
    linkHandler: { activate: (_event, uri) => void openTerminalLink(uri) },
    ...profileToTerminalOptions(initial),
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  term.loadAddon(new WebLinksAddon((_event, uri) => void openTerminalLink(uri)));
  term.open(screen);

  let down = false;
  let refitNow: (() => void) | null = null;
  const refit = () => refitNow?.();
  const renderer = createRendererController(term, webgl2Available, (choice) => setRenderer(session, choice), refit);
  const highlighter = attachHighlighter(term, () => term.options.theme?.foreground);
  renderer.apply(rendererSetting(settings()?.terminalRenderer));

  const pause = (paused: boolean) => void sessionsApi.setSessionPaused(session, paused).catch(() => undefined);
  const output = new OutputWriter((bytes, done) => term.write(bytes, done), pause);
  const write = (bytes: Uint8Array) => {
    if (!down) output.push(bytes);
  };

  let attachment: Attachment | undefined;
  transport()
    .attach(session, {
      onReset: (bytes) => {
        if (down) return;
        output.discardQueued();
        term.reset();
        write(bytes);
      },
      onData: write,
    })
    .then(
      (a) => {
        if (down) void a.detach();
        else attachment = a;
      },
      (error: unknown) => console.warn('attach failed', error),
    );

  // Grid changes: recorded at once, told to the engine once they settle.
  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  const reportSize = () => void sessionsApi.resizeSession(session, term.cols, term.rows).catch(() => undefined);
  let osc52Noticed = false;
  const subs = [
    term.onData((data) => void transport().input(session, data).catch(() => undefined)),
    term.onResize(({ cols, rows }) => {
      tabsStore.setGrid(cols, rows, session);
      if (resizeTimer !== undefined) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(reportSize, RESIZE_REPORT_MS);
    }),
    // Clipboard writes from hosts.
    term.parser.registerOscHandler(52, (data) => {
      const osc = parseOsc52(data);
      if (osc.kind === 'ignore') return true;
      if (terminalSwitch(settings(), 'osc52ClipboardWrite')) {
        if (osc.text !== undefined) void platform().writeClipboard(osc.text).catch(() => undefined);
      } else if (terminalSwitch(settings(), 'osc52BlockedNotice') && !osc52Noticed && !em.kept) {
        osc52Noticed = true;
        toast.withActions('info', OSC52_NOTICE, [
          { label: 'Open settings', run: () => openSettings('terminal') },
          { label: "Don't show again", run: () => void saveSettings({ osc52BlockedNotice: false }).catch(() => undefined) },
        ]);
      }
      return true;
    }),
  ];

  const em: Held = {
    session,
    term,
    fit,
    search,
    highlighter,
    renderer,
    screen,
    output,
    resumed: false,
    view: null,
    kept: false,
    refit,
    reportSize,
    setRefit: (fn) => {
      refitNow = fn;
    },
    dispose: () => {
      if (down) return;
      down = true;
      held.delete(session);
      if (resizeTimer !== undefined) clearTimeout(resizeTimer);
      highlighter.dispose();
      for (const s of subs) s.dispose();
      void attachment?.detach();
      output.stop();
      if (output.backlog.paused) pause(false);
      renderer.dispose();
      setRenderer(session, undefined);
      term.dispose();
      screen.remove();
    },
  };
  return em;
}

// The session's emulator for a pane being built: the one kept over a lock,
// else a new one drawing inside `parent`.
export function borrowEmulator(session: string, parent: HTMLElement): Emulator {
  watchTabs();
  let em = held.get(session);
  if (em) {
    parent.appendChild(em.screen);
    em.resumed = em.kept;
    em.kept = false;
  } else {
    em = create(session, parent);
    held.set(session, em);
  }
  return em;
}

// The pane is going. While the vault is not unlocked and the session still
// has its tab, the emulator is kept, out of the page, for the next unlock;
// otherwise it is disposed with its attachment.
export function returnEmulator(em: Emulator): void {
  const h = held.get(em.session);
  if (!h || h !== em) return;
  h.setRefit(null);
  const locked = coreDataStore.getState().vault?.state !== 'unlocked';
  if (locked && findTabOf(tabsStore.getState().tabs, em.session)) {
    const buffer = h.term.buffer.active;
    h.view = { atBottom: buffer.viewportY >= buffer.baseY, line: buffer.viewportY };
    h.kept = true;
    h.resumed = false;
    parking().appendChild(h.screen);
    return;
  }
  h.dispose();
}

// Kept emulators, for tests.
export function keptSessions(): string[] {
  return [...held.values()].filter((e) => e.kept).map((e) => e.session);
}

