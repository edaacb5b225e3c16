// The SFTP side panel of a terminal tab: a pane on the session's host that
// follows the terminal's folder while the shell reports it, sets up the
// shell's folder reports when it does not, and changes the terminal's folder
// from the pane ("Open terminal here").

import './files.css';

import { type MouseEvent, useCallback } from 'react';

import { errorMessage } from '../base/api/errors';
import { useStore } from '../base/store';
import { choiceDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { focusedSession, hideNextCommandEcho, sessionsApi, tabsStore } from '../terminal';
import { filesApi } from './api';
import { FilePane, paneLabel } from './file_pane';
import { dropSessionEdits } from './remote_edit';
import { filesStore } from './sftp_store';
import { cdInSession } from './terminal_here';
import { releaseSftpSession } from './transfer_store';

const WIDTH_KEY = 'qor.files.sideWidth';
const DEFAULT_WIDTH = 420;
const MIN_WIDTH = 260;
const MAX_SHARE = 0.7;

// The panel keeps 260 pixels at least and leaves the terminal 30% of the
// window at least; the floor wins in a very narrow window.
export function clampSideWidth(width: number, windowWidth: number): number {
  return Math.round(Math.max(MIN_WIDTH, Math.min(width, windowWidth * MAX_SHARE)));
}

function storedWidth(): number {
  const stored = Number(localStorage.getItem(WIDTH_KEY));
  return Number.isFinite(stored) && stored > 0 ? stored : DEFAULT_WIDTH;
}

export function sidePanelOpen(tabId: string): boolean {
  return filesStore.getState().side[tabId]?.open === true;
}

export function sidePanelLabel(tabId: string): string {
  return sidePanelOpen(tabId) ? 'Close SFTP side panel' : 'Open SFTP side panel';
}

export function toggleSidePanel(tabId: string): void {
  const state = tabsStore.getState();
  const tab = state.tabs.find((t) => t.sessionId === tabId);
  if (!tab || tab.kind) return;
  const side = filesStore.getState().side[tabId];
  if (side) {
    filesStore.setState((s) => ({ side: { ...s.side, [tabId]: { ...side, open: !side.open } } }));
    return;
  }
  const info = state.sessions[focusedSession(tab)];
  if (!info) return;
  const spec = { id: crypto.randomUUID(), target: info.target, name: info.title };
  filesStore.setState((s) => ({ side: { ...s.side, [tabId]: { open: true, follow: true, spec, width: storedWidth() } } }));
}

// A closed terminal tab takes its side panel and the panel's session along.
export function dropSidePanel(tabId: string): void {
  const s = filesStore.getState();
  const side = s.side[tabId];
  if (!side) return;
  const rest = { ...s.side };
  delete rest[tabId];
  const sessionId = s.paneSessions[side.spec.id];
  const paneSessions = { ...s.paneSessions };
  delete paneSessions[side.spec.id];
  filesStore.setState({ side: rest, paneSessions });
  if (sessionId) dropSessionEdits(sessionId);
  // Transfers still using the session keep it open until they end.
  if (sessionId) releaseSftpSession(sessionId);
}

const POSIX_DETAIL =
  "For this session only: the hook is typed into this shell now and disappears when it exits.\n\n" +
  "Add to the shell's startup file: appends one line to ~/.bashrc (bash) or ~/.zshrc (zsh) on the server so every new shell reports its folder. Remove that line to undo it.";
const PROFILE_PARAGRAPH =
  'Add to my PowerShell profile: appends the hook to Microsoft.PowerShell_profile.ps1 in your Documents folder (Windows PowerShell 5.1, and PowerShell 7 when installed). Profiles only run when PowerShell\'s execution policy allows local scripts; if it does not, nothing is written. Remove the lines after the Qorvane comment to undo it.';

export async function offerShellIntegration(sessionId: string): Promise<void> {
  let info;
  try {
    info = await sessionsApi.getShellIntegrationInfo(sessionId);
  } catch (e) {
    toast.error(`Could not check the host's shell: ${errorMessage(e)}`);
    return;
  }
  let persist: boolean | null;
  let done: [string, string];
  if (!info.windows) {
    persist = await choiceDialog<boolean>({
      title: 'Enable shell integration?',
      message:
        'Follow mode needs the shell to report its working directory. Qorvane can add a small prompt hook that prints it (OSC 7) after every command. Nothing on the server changes unless you choose the startup file.',
      detail: POSIX_DETAIL,
      buttons: [
        { label: 'Cancel', value: null as unknown as boolean },
        { label: 'For this session only', value: false, variant: 'primary' },
        { label: "Add to the shell's startup file", value: true },
      ],
      defaultIndex: 1,
    });
    done = ['Shell integration enabled for this session.', 'Shell integration added to the startup file.'];
  } else if (info.defaultShell === 'cmd') {
    persist = await choiceDialog<boolean>({
      title: 'Follow mode needs PowerShell',
      message:
        "This Windows host's default shell is cmd.exe, which has no prompt hook that can report its folder. Follow mode works in PowerShell: type powershell in the terminal first, then enable it for this session; or add the hook to your PowerShell profile so every PowerShell you start reports its folder.",
      detail: `For this session (I'm at a PowerShell prompt now): the hook is typed into the terminal and disappears when PowerShell exits. Typed into cmd.exe it only prints an error.\n\n${PROFILE_PARAGRAPH}`,
      buttons: [
        { label: 'Cancel', value: null as unknown as boolean },
        { label: 'For this session (in PowerShell now)', value: false },
        { label: 'Add to my PowerShell profile', value: true, variant: 'primary' },
      ],
      defaultIndex: 2,
    });
    done = [
      'Shell integration enabled for this PowerShell session.',
      'Hook added to your PowerShell profile. Type powershell in the terminal to start a PowerShell that reports its folder.',
    ];
  } else {
    persist = await choiceDialog<boolean>({
      title: 'Enable shell integration (PowerShell)?',
      message:
        'Follow mode needs PowerShell to report its working directory. Qorvane can add a small prompt hook that prints it (OSC 7) before every prompt. Nothing on the server changes unless you choose the profile.',
      detail: `For this session only: the hook is typed into this PowerShell and disappears when it exits.\n\n${PROFILE_PARAGRAPH}`,
      buttons: [
        { label: 'Cancel', value: null as unknown as boolean },
        { label: 'For this session only', value: false, variant: 'primary' },
        { label: 'Add to my PowerShell profile', value: true },
      ],
      defaultIndex: 1,
    });
    done = ['Shell integration enabled for this PowerShell session.', 'Hook added to your PowerShell profile and enabled in this session.'];
  }
  if (persist === null) return;
  try {
    hideNextCommandEcho(sessionId);
    await filesApi.enableShellIntegration(sessionId, persist);
    toast.success(persist ? done[1] : done[0]);
  } catch (e) {
    toast.error(`Could not enable shell integration: ${errorMessage(e)}`);
  }
}

export function SftpSidePanel({ tabId, visible }: { tabId: string; visible: boolean }) {
  const side = useStore(filesStore, (s) => s.side[tabId]);
  const sessionId = useStore(tabsStore, (s) => {
    const tab = s.tabs.find((t) => t.sessionId === tabId);
    return tab ? focusedSession(tab) : undefined;
  });
  const info = useStore(tabsStore, (s) => (sessionId ? s.sessions[sessionId] : undefined));
  const sftp = useStore(filesStore, (s) => (side ? (s.sftp[s.paneSessions[side.spec.id] ?? ''] ?? null) : null));
  const onSession = useCallback(
    (opened: { id: string } | null) => {
      if (!side) return;
      filesStore.setState((s) => {
        const paneSessions = { ...s.paneSessions };
        if (opened) paneSessions[side.spec.id] = opened.id;
        else delete paneSessions[side.spec.id];
        return { paneSessions };
      });
    },
    [side],
  );
  const here = useCallback((folder: string) => {
    if (!sessionId) return;
    tabsStore.activate(tabId);
    void cdInSession(sessionId, folder);
  }, [sessionId, tabId]);
  if (!side) return null;
  const width = clampSideWidth(side.width, window.innerWidth);
  // Dragging the left edge: the panel grows as the pointer moves left.
  const startResize = (down: MouseEvent<HTMLDivElement>) => {
    if (down.button !== 0) return;
    down.preventDefault();
    const right = down.currentTarget.parentElement!.getBoundingClientRect().right;
    let last = width;
    const move = (e: globalThis.MouseEvent) => {
      last = clampSideWidth(right - e.clientX, window.innerWidth);
      filesStore.setState((s) => (s.side[tabId] ? { side: { ...s.side, [tabId]: { ...s.side[tabId]!, width: last } } } : {}));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      localStorage.setItem(WIDTH_KEY, String(last));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const reported = !!info?.cwd;
  const followable = !!info?.cwdFollowable;
  const followPath = side.follow && followable ? (info?.cwd ?? null) : null;
  const setFollow = (follow: boolean) =>
    filesStore.setState((s) => ({ side: { ...s.side, [tabId]: { ...side, follow } } }));
  return (
    <aside className="sftp-side" hidden={!visible || !side.open} aria-label={`SFTP side panel of ${info?.title ?? ''}`} style={{ width }}>
      <div className="sftp-side-resize" role="separator" aria-orientation="vertical" aria-label="Resize the side panel"
        aria-valuenow={width} onMouseDown={startResize} />
      <header className="sftp-side-head">
        <strong>SFTP · {paneLabel(side.spec, sftp)}</strong>
        <button type="button" className={`button small${side.follow && reported ? ' primary' : ''}`} disabled={!reported}
          aria-pressed={side.follow}
          title={!reported ? 'Follow needs shell integration: the shell must report its working directory.'
            : side.follow ? "Following the terminal's folder. Click to stop." : "Follow the terminal's folder"}
          onClick={() => setFollow(!side.follow)}>
          Follow
        </button>
        <button type="button" className="icon-button" aria-label="Close side panel (Ctrl+Shift+E)" title="Close side panel (Ctrl+Shift+E)"
          onClick={() => toggleSidePanel(tabId)}>
          ×
        </button>
      </header>
      {!reported && (
        <p className="sftp-side-note">
          The shell does not report its folder, so Follow is off.{' '}
          <button type="button" className="link" title="Sets up shell integration so Follow works. Asks first: this session only, or added to the shell's startup file on the server."
            onClick={() => sessionId && void offerShellIntegration(sessionId)}>
            Enable…
          </button>
        </p>
      )}
      {reported && !followable && side.follow && (
        <p className="sftp-side-note">Paused: the shell is running as another user or on another host.</p>
      )}
      <FilePane spec={side.spec} onSession={onSession} followPath={followPath} onOpenTerminalHere={here}
        terminalHereTitle="Run cd to this folder in the terminal" />
    </aside>
  );
}

// The tab strip's toggle for the active terminal tab; it waits for the
// tab's session to be known, since the panel opens on the session's host.
export function SidePanelStripButton({ tabId }: { tabId: string }) {
  const open = useStore(filesStore, (s) => s.side[tabId]?.open === true);
  const known = useStore(tabsStore, (s) => {
    const tab = s.tabs.find((t) => t.sessionId === tabId);
    return !!tab && !tab.kind && !!s.sessions[focusedSession(tab)];
  });
  const title = open ? 'Close SFTP side panel (Ctrl+Shift+E)' : 'Open SFTP side panel (Ctrl+Shift+E)';
  return (
    <button type="button" className={`icon-button${open ? ' active' : ''}`} title={title} aria-label={title} aria-pressed={open}
      disabled={!known} onClick={() => toggleSidePanel(tabId)}>
      <svg className="icon" viewBox="0 0 16 16" width={16} height={16} aria-hidden="true">
        <path d="M1.5 3.5h4l1.5 1.5h7.5v8h-13z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
      </svg>
    </button>
  );
}
