// One terminal pane: an xterm.js emulator bound to one engine session. It
// attaches to the session's output, sends keys and pastes as input, reports
// its size, throttles the engine when it falls behind, follows the profile
// and the renderer setting, and shows the session's state over the screen.

import '@xterm/xterm/css/xterm.css';

import type { FitAddon } from '@xterm/addon-fit';
import type { SearchAddon } from '@xterm/addon-search';
import type { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { terminalPaneBars } from '../base/main_view_slots';
import { useStore } from '../base/store';
import { dialogOpen } from '../base/ui/modal';
import { borrowEmulator, returnEmulator } from './emulator';
import { compileHighlightRules } from './highlight_match';
import type { Highlighter } from './highlighter';
import { closePane, reconnectTerminal, registerPaneElement } from './operations';
import { highlightToggleStore, terminalHandles } from './pane_state';
import { paneWiring, wireClipboard, wireMenu, wireSelection, wireSize } from './pane_wiring';
import { profileFor, profileToTerminalOptions } from './profile';
import type { RendererController } from './renderer_controller';
import { SearchBar } from './search_bar';
import { tabsStore } from './tabs_store';
import { closedText, reconnectingText, rendererSetting } from './terminal_rules';
import type { SessionState } from './types';

export { openTerminalLink } from './emulator';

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
    const wiring = paneWiring(session, term, host, outer);
    const refit = wireSize(wiring, em);
    live.current = { term, fit, search, highlighter, renderer, refit };
    const clip = wireClipboard(wiring);
    wireSelection(wiring, clip);
    const openSearch = () => setSearching(true);
    wireMenu(wiring, clip, openSearch);
    terminalHandles.set(session, { term, host, copySelection: clip.copySelection, pasteFromClipboard: clip.pasteFromClipboard, openSearch, focus: () => term.focus() });

    return () => {
      terminalHandles.delete(session);
      wiring.takeDown();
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
