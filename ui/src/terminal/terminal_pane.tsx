// One terminal pane: an xterm.js emulator bound to one engine session. It
// attaches to the session's output, sends keys and pastes as input, reports
// its size, throttles the engine when it falls behind, follows the profile
// and the renderer setting, and shows the session's state over the screen.

import '@xterm/xterm/css/xterm.css';

import type { FitAddon } from '@xterm/addon-fit';
import type { SearchAddon } from '@xterm/addon-search';
import type { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'react';

import { platform } from '../base/api/platform';
import { dialogOpen } from '../base/ui/modal';
import { confirmDialog } from '../base/ui/dialogs';
import { openMenuAtPointer, type MenuItem } from '../base/ui/menu';
import { dismissToastsReading, showNotice, toast } from '../base/ui/toasts';
import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { terminalCopyListeners, terminalPaneBars } from '../base/main_view_slots';
import { borrowEmulator, returnEmulator } from './emulator';
import { compileHighlightRules } from './highlight_match';
import type { Highlighter } from './highlighter';
import { closePane, reconnectTerminal, registerPaneElement, splitPane } from './operations';
import { highlightToggleStore, terminalHandles, toggleHighlighting } from './pane_state';
import { profileFor, profileToTerminalOptions } from './profile';
import type { RendererController } from './renderer_controller';
import { SearchBar } from './search_bar';
import { findTabOf, tabsStore } from './tabs_store';
import { closedText, needsPasteConfirmation, pasteQuestion, reconnectingText, rendererSetting } from './terminal_rules';
import type { AppSettings } from '../base/api/types';
import { terminalSwitch, type TerminalSwitch } from '../base/terminal_switches';
import type { SessionState } from './types';

export { openTerminalLink } from './emulator';

const REFIT_MS = 60;
const SELECTION_MS = 150;

function settings(): AppSettings | null {
  return coreDataStore.getState().settings;
}

function setting(key: TerminalSwitch): boolean {
  return terminalSwitch(settings(), key);
}

const COPY_TIP = 'Selected text is not copied automatically. Press Ctrl+C (or Ctrl+Shift+C) to copy it; with nothing selected, Ctrl+C still interrupts the program.';
const COPY_TIP_NO_CTRL_C = 'Selected text is not copied automatically. Press Ctrl+Shift+C to copy it.';

function noticeHooks() {
  return {
    muted: () => settings()?.mutedNotices ?? [],
    mute: (id: string) => void saveSettings({ mutedNotices: [...(settings()?.mutedNotices ?? []), id] }).catch(() => undefined),
  };
}

export interface TerminalPaneProps {
  session: string;
  visible: boolean;
  focused: boolean;
  split: boolean;
}

interface Live {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  highlighter: Highlighter;
  renderer: RendererController;
  refit(): void;
}

export function TerminalPane({ session, visible, focused, split }: TerminalPaneProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const outerRef = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const [searching, setSearching] = useState(false);
  const info = useStore(tabsStore, (s) => s.sessions[session]);
  const profiles = useStore(coreDataStore, (s) => s.profiles);
  const sets = useStore(coreDataStore, (s) => s.highlightSets);
  const renderer = useStore(coreDataStore, (s) => rendererSetting(s.settings?.terminalRenderer));
  const highlightOff = useStore(highlightToggleStore, (s) => !!s.off[session]);
  const profile = profileFor(info?.profileId, profiles);

  // Built once per session: tab switches and profile edits never rebuild it,
  // and a lock only puts the emulator away (see emulator.ts).
  useEffect(() => {
    const host = hostRef.current!;
    const outer = outerRef.current!;
    registerPaneElement(session, outer);
    const em = borrowEmulator(session, host);
    const { term, fit, search, highlighter, renderer } = em;

    let down = false;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, fn: () => void) => {
      const t = setTimeout(() => {
        timers.delete(t);
        fn();
      }, ms);
      timers.add(t);
      return t;
    };
    let lastMouseSelection = 0;

    // A pane in a hidden tab, or one not laid out yet, has no size of its
    // own (the host's padding alone would fit a two-column grid).
    const refit = () => {
      if (down || outer.clientWidth === 0 || outer.clientHeight === 0 || host.clientWidth === 0 || host.clientHeight === 0) return;
      try {
        fit.fit();
      } catch {
        // A pane measured mid-layout refits on the next change.
      }
    };
    em.setRefit(refit);
    live.current = { term, fit, search, highlighter, renderer, refit };

    const subs: Array<{ dispose(): void }> = [];

    let fitTimer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      if (fitTimer !== undefined) {
        clearTimeout(fitTimer);
        timers.delete(fitTimer);
      }
      fitTimer = later(REFIT_MS, refit);
    });
    observer.observe(host);
    const view = em.resumed ? em.view : null;
    const firstFrame = requestAnimationFrame(() => {
      refit();
      tabsStore.setGrid(term.cols, term.rows, session);
      em.reportSize();
      // Back from a lock: the view stays where the user left it.
      if (view?.atBottom) term.scrollToBottom();
      else if (view) term.scrollToLine(view.line);
    });

    // `capture` false: a selection still growing under the mouse is copied
    // but not offered to the clips until the button is released.
    const copySelection = (capture = true) => {
      const text = term.getSelection();
      if (!text) return;
      dismissToastsReading(COPY_TIP);
      dismissToastsReading(COPY_TIP_NO_CTRL_C);
      platform()
        .writeClipboard(text)
        .catch(() => toast.error('Could not copy to the clipboard.'));
      if (capture !== false) for (const listener of terminalCopyListeners) listener(session, text);
    };

    const pasteText = async (text: string) => {
      if (!text || down) return;
      if (needsPasteConfirmation(text, setting('confirmMultilinePaste'))) {
        const q = pasteQuestion(text);
        const ok = await confirmDialog({ title: q.title, message: q.message, detail: q.detail, confirm: q.confirm });
        if (!ok || down) {
          term.focus();
          return;
        }
      }
      term.paste(text);
      term.focus();
    };

    const pasteFromClipboard = () => {
      platform()
        .readClipboard()
        .then(pasteText, () => toast.error('Could not read the clipboard.'));
    };

    const openSearch = () => setSearching(true);

    // Ctrl+C copies a selection instead of interrupting. The pane's
    // Ctrl+Shift shortcuts never get here: the window's key listener takes
    // them first.
    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== 'keydown') return true;
      const key = e.key.toLowerCase();
      if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && key === 'c' && term.hasSelection() && setting('ctrlCCopies')) {
        copySelection();
        term.clearSelection();
        e.preventDefault();
        return false;
      }
      return true;
    });

    // The pane takes pastes before the emulator, so the confirmation applies.
    const onPaste = (e: ClipboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      void pasteText(e.clipboardData?.getData('text/plain') ?? '');
    };
    host.addEventListener('paste', onPaste, true);

    // Only a press in the emulator itself selects with the mouse: a click on
    // the search bar while a match is selected is not a selection.
    let pressedInTerminal = false;
    const onMouseDown = (e: MouseEvent) => {
      pressedInTerminal = e.target instanceof Node && host.contains(e.target);
      tabsStore.focusPane(session);
    };
    const onMouseUp = (e: MouseEvent) => {
      if (e.button !== 0) return;
      if (pressedInTerminal && term.hasSelection()) lastMouseSelection = Date.now();
      pressedInTerminal = false;
      handleSelection();
    };
    const onFocusIn = () => tabsStore.focusPane(session);
    outer.addEventListener('mousedown', onMouseDown, true);
    window.addEventListener('mouseup', onMouseUp, true);
    outer.addEventListener('focusin', onFocusIn);

    let selectionTimer: ReturnType<typeof setTimeout> | undefined;
    function handleSelection() {
      if (down || !term.hasSelection()) return;
      if (setting('copyOnSelect')) {
        copySelection(!pressedInTerminal);
        return;
      }
      if (Date.now() - lastMouseSelection < 1000) {
        const ctrlC = setting('ctrlCCopies');
        showNotice(
          {
            id: 'copySelectTip',
            what: 'copy tip',
            once: 'copySelectTip',
            message: ctrlC ? COPY_TIP : COPY_TIP_NO_CTRL_C,
            actions: [{ label: 'Copy on select', run: () => void saveSettings({ copyOnSelect: true }).catch(() => undefined) }],
            durationMs: 15_000,
          },
          noticeHooks(),
        );
      }
    }
    subs.push(
      term.onSelectionChange(() => {
        if (selectionTimer !== undefined) {
          clearTimeout(selectionTimer);
          timers.delete(selectionTimer);
        }
        selectionTimer = later(SELECTION_MS, handleSelection);
      }),
    );

    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      tabsStore.focusPane(session);
      if (setting('rightClickPaste') && !e.shiftKey) {
        if (term.hasSelection()) {
          copySelection();
          term.clearSelection();
        } else pasteFromClipboard();
        return;
      }
      const inSplit = !!findTabOf(tabsStore.getState().tabs, session)?.layout;
      const off = !!highlightToggleStore.getState().off[session];
      const items: MenuItem[] = [
        { label: 'Copy', disabled: !term.hasSelection(), onSelect: copySelection },
        { label: 'Paste', onSelect: pasteFromClipboard },
        'separator',
        { label: 'Find…', onSelect: openSearch },
        { label: 'Clear scrollback', onSelect: () => term.clear() },
        { label: off ? 'Turn highlighting on' : 'Turn highlighting off', onSelect: () => toggleHighlighting(session) },
        'separator',
        { label: 'Split right', hint: 'Ctrl+Shift+D', onSelect: () => void splitPane('horizontal', session) },
        { label: 'Split down', hint: 'Ctrl+Shift+Alt+D', onSelect: () => void splitPane('vertical', session) },
      ];
      if (inSplit) items.push({ label: 'Close pane', hint: 'Ctrl+Shift+W', onSelect: () => void closePane(session) });
      openMenuAtPointer(e, 'Terminal menu', items);
    };
    outer.addEventListener('contextmenu', onContextMenu);

    terminalHandles.set(session, {
      term,
      host,
      copySelection,
      pasteFromClipboard,
      openSearch,
      focus: () => term.focus(),
    });

    return () => {
      down = true;
      cancelAnimationFrame(firstFrame);
      terminalHandles.delete(session);
      for (const t of timers) clearTimeout(t);
      observer.disconnect();
      for (const s of subs) s.dispose();
      term.attachCustomKeyEventHandler(() => true);
      host.removeEventListener('paste', onPaste, true);
      outer.removeEventListener('mousedown', onMouseDown, true);
      window.removeEventListener('mouseup', onMouseUp, true);
      outer.removeEventListener('focusin', onFocusIn);
      outer.removeEventListener('contextmenu', onContextMenu);
      registerPaneElement(session, null);
      live.current = null;
      returnEmulator(em);
    };
  }, [session]);

  // The profile applies live: every option is assigned, nothing is rebuilt.
  useEffect(() => {
    const l = live.current;
    if (!l) return;
    const options = profileToTerminalOptions(profile);
    for (const [key, value] of Object.entries(options)) (l.term.options as Record<string, unknown>)[key] = value;
    requestAnimationFrame(l.refit);
  }, [profile]);

  useEffect(() => {
    live.current?.highlighter.setRules(highlightOff ? undefined : compileHighlightRules(profile, sets));
  }, [profile, sets, highlightOff]);

  useEffect(() => {
    live.current?.renderer.apply(renderer);
  }, [renderer]);

  // Visible and focused: refit, and take the keys unless a dialog has them.
  useEffect(() => {
    const l = live.current;
    if (!l || !visible) return;
    const frame = requestAnimationFrame(() => {
      l.refit();
      const outer = outerRef.current;
      if (focused && !dialogOpen() && outer && !outer.contains(document.activeElement)) l.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, focused]);

  const closeSearch = () => {
    live.current?.search.clearDecorations();
    setSearching(false);
    live.current?.term.focus();
  };

  return (
    <div
      ref={outerRef}
      className={`term-pane${focused && split ? ' focused' : ''}`}
      data-terminal={session}
      style={{ background: profile.background }}
    >
      {terminalPaneBars.map((Bar, i) => (
        <Bar key={i} session={session} />
      ))}
      <div ref={hostRef} className="term-host" />
      {searching && live.current && <SearchBar search={live.current.search} onClose={closeSearch} />}
      {info && <StateOverlay session={session} title={info.title} state={info.state} split={split} />}
    </div>
  );
}

function ReconnectingBanner({ session, state, split }: { session: string; state: Extract<SessionState, { state: 'reconnecting' }>; split: boolean }) {
  const [now, setNow] = useState(() => Date.now());
  const [startedAt, setStartedAt] = useState(() => Date.now());
  useEffect(() => {
    setStartedAt(Date.now());
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(t);
  }, [state.attempt, state.retryInMs]);
  const remaining = Math.max(0, state.retryInMs - (now - startedAt));
  return (
    <div className="term-banner warning" role="status">
      <span className="term-banner-text">{reconnectingText(state.reason, state.attempt, remaining)}</span>
      <button type="button" className="button small" title="Skip the wait and try to reconnect straight away." onClick={() => void reconnectTerminal(session)}>
        Reconnect now
      </button>
      <button
        type="button"
        className="button small ghost"
        title={split ? 'Stop reconnecting and close this pane' : 'Stop reconnecting and close this tab'}
        onClick={() => void closePane(session)}
      >
        {split ? 'Close pane' : 'Close'}
      </button>
    </div>
  );
}

function StateOverlay({ session, title, state, split }: { session: string; title: string; state: SessionState; split: boolean }) {
  switch (state.state) {
    case 'connecting':
    case 'authenticating':
      return (
        <div className="term-overlay" role="status">
          <div className="term-overlay-card">
            <span className="term-spinner" aria-hidden="true" />
            <span>{state.state === 'connecting' ? `Connecting to ${title}…` : 'Authenticating…'}</span>
            <button type="button" className="button small" title="Stop connecting and close this terminal" onClick={() => void closePane(session)}>
              Cancel
            </button>
          </div>
        </div>
      );
    case 'reconnecting':
      return <ReconnectingBanner session={session} state={state} split={split} />;
    case 'failed':
    case 'closed':
      return (
        <div className={`term-banner ${state.state === 'failed' ? 'error' : 'info'}`} role="status">
          <span className="term-banner-text">
            {state.state === 'failed' ? `Connection failed: ${state.error}` : closedText(state.reason, state.exitStatus)}
          </span>
          <button type="button" className="button small" title="Connect to the host again in this terminal. The scrollback stays." onClick={() => void reconnectTerminal(session)}>
            Reconnect
          </button>
          <button type="button" className="button small ghost" onClick={() => void closePane(session)}>
            {split ? 'Close pane' : 'Close tab'}
          </button>
        </div>
      );
    default:
      return null;
  }
}
