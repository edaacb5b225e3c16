// What a terminal pane wires to its emulator once per session, part by
// part: its size, the clipboard with Ctrl+C and pastes, the mouse's
// selection and focus, and the right-click menu. Each part adds its
// listeners with what takes them away again, and the pane takes them all
// down together.

import type { Terminal } from '@xterm/xterm';

import type { AppSettings } from '../base/api/types';
import { platform } from '../base/api/platform';
import { coreDataStore, saveSettings } from '../base/core_data';
import { terminalCopyListeners } from '../base/main_view_slots';
import { terminalSwitch, type TerminalSwitch } from '../base/terminal_switches';
import { confirmDialog } from '../base/ui/dialogs';
import { type MenuItem, openMenuAtPointer } from '../base/ui/menu';
import { dismissToastsReading, showNotice, toast } from '../base/ui/toasts';
import type { Emulator } from './emulator';
import { closePane, splitPane } from './operations';
import { highlightToggleStore, toggleHighlighting } from './pane_state';
import { findTabOf, tabsStore } from './tabs_store';
import { needsPasteConfirmation, pasteQuestion } from './terminal_rules';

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

type Timer = ReturnType<typeof setTimeout>;

export interface PaneWiring {
  session: string;
  term: Terminal;
  host: HTMLDivElement;
  outer: HTMLDivElement;
  // True once the pane is taken down: a late callback then does nothing.
  down(): boolean;
  // A timer the take-down clears, and clearing one early.
  later(ms: number, fn: () => void): Timer;
  cancel(timer: Timer | undefined): void;
  // Runs at the take-down, in the order added.
  onTakeDown(fn: () => void): void;
  takeDown(): void;
}

export function paneWiring(session: string, term: Terminal, host: HTMLDivElement, outer: HTMLDivElement): PaneWiring {
  let down = false;
  const timers = new Set<Timer>();
  const undo: Array<() => void> = [];
  return {
    session,
    term,
    host,
    outer,
    down: () => down,
    later(ms, fn) {
      const t = setTimeout(() => {
        timers.delete(t);
        fn();
      }, ms);
      timers.add(t);
      return t;
    },
    cancel(timer) {
      if (timer === undefined) return;
      clearTimeout(timer);
      timers.delete(timer);
    },
    onTakeDown: (fn) => void undo.push(fn),
    takeDown() {
      down = true;
      for (const t of timers) clearTimeout(t);
      for (const fn of undo) fn();
    },
  };
}

// The emulator's grid follows the pane's size, refitted a moment after the
// pane stops changing; answers the refit.
export function wireSize(w: PaneWiring, em: Emulator): () => void {
  const { term, host, outer, session } = w;
  // A pane in a hidden tab, or one not laid out yet, has no size of its
  // own (the host's padding alone would fit a two-column grid).
  const refit = () => {
    if (w.down() || outer.clientWidth === 0 || outer.clientHeight === 0 || host.clientWidth === 0 || host.clientHeight === 0) return;
    try {
      em.fit.fit();
    } catch {
      // A pane measured mid-layout refits on the next change.
    }
  };
  em.setRefit(refit);

  let fitTimer: Timer | undefined;
  const observer = new ResizeObserver(() => {
    w.cancel(fitTimer);
    fitTimer = w.later(REFIT_MS, refit);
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
  w.onTakeDown(() => {
    cancelAnimationFrame(firstFrame);
    observer.disconnect();
  });
  return refit;
}

export interface PaneClipboard {
  // `capture` false: a selection still growing under the mouse is copied
  // but not offered to the clips until the button is released.
  copySelection(capture?: boolean): void;
  pasteFromClipboard(): void;
}

// Copying the selection, pasting (after a confirmation for several lines),
// and Ctrl+C copying a selection instead of interrupting.
export function wireClipboard(w: PaneWiring): PaneClipboard {
  const { term, host, session } = w;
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
    if (!text || w.down()) return;
    if (needsPasteConfirmation(text, setting('confirmMultilinePaste'))) {
      const q = pasteQuestion(text);
      const ok = await confirmDialog({ title: q.title, message: q.message, detail: q.detail, confirm: q.confirm });
      if (!ok || w.down()) {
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

  // The pane's Ctrl+Shift shortcuts never get here: the window's key
  // listener takes them first.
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
  w.onTakeDown(() => {
    term.attachCustomKeyEventHandler(() => true);
    host.removeEventListener('paste', onPaste, true);
  });
  return { copySelection, pasteFromClipboard };
}

// A press in the pane focuses it; a finished selection is copied when the
// settings say so, else a mouse selection shows once how to copy it.
export function wireSelection(w: PaneWiring, clip: PaneClipboard): void {
  const { term, host, outer, session } = w;
  let lastMouseSelection = 0;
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

  let selectionTimer: Timer | undefined;
  function handleSelection() {
    if (w.down() || !term.hasSelection()) return;
    if (setting('copyOnSelect')) {
      clip.copySelection(!pressedInTerminal);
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
  const selectionChanges = term.onSelectionChange(() => {
    w.cancel(selectionTimer);
    selectionTimer = w.later(SELECTION_MS, handleSelection);
  });
  w.onTakeDown(() => {
    selectionChanges.dispose();
    outer.removeEventListener('mousedown', onMouseDown, true);
    window.removeEventListener('mouseup', onMouseUp, true);
    outer.removeEventListener('focusin', onFocusIn);
  });
}

// The right-click menu, or with "right click pastes" on, copy or paste.
export function wireMenu(w: PaneWiring, clip: PaneClipboard, openSearch: () => void): void {
  const { term, outer, session } = w;
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    tabsStore.focusPane(session);
    if (setting('rightClickPaste') && !e.shiftKey) {
      if (term.hasSelection()) {
        clip.copySelection();
        term.clearSelection();
      } else clip.pasteFromClipboard();
      return;
    }
    const inSplit = !!findTabOf(tabsStore.getState().tabs, session)?.layout;
    const off = !!highlightToggleStore.getState().off[session];
    const items: MenuItem[] = [
      { label: 'Copy', disabled: !term.hasSelection(), onSelect: clip.copySelection },
      { label: 'Paste', onSelect: clip.pasteFromClipboard },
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
  w.onTakeDown(() => outer.removeEventListener('contextmenu', onContextMenu));
}
