// Starting and pausing the log of one open terminal session.

import { errorMessage } from '../base/api/errors';
import { sessionLogsApi } from './api';
import { toast } from '../base/ui/toasts';
import { coreDataStore } from '../base/core_data';
import { activeTerminal, tabsStore } from '../terminal';
import type { SessionInfo } from '../terminal';
import { openSessionLogging } from './logging_store';

// The menu entry for a session; " (pane)" names the pane in a split tab.
export function sessionLogLabel(session: SessionInfo | undefined, split: boolean): string {
  return `${session?.logging ? 'Pause session log' : 'Start session log'}${split ? ' (pane)' : ''}`;
}

export function sessionLogToggledText(info: SessionInfo): string {
  return info.logging ? `Logging ${info.title} to ${info.logPath ?? 'a file'}.` : `Session log of ${info.title} paused.`;
}

function hostName(hostId: string, fallback: string): string {
  return coreDataStore.getState().tree.hosts.find((h) => h.id === hostId)?.name ?? fallback;
}

// `sessionId` absent: the active terminal.
export async function toggleSessionLog(sessionId?: string): Promise<void> {
  const id = sessionId ?? activeTerminal();
  const session = id ? tabsStore.getState().sessions[id] : undefined;
  if (!session) {
    toast.info('Open a terminal to a saved host first.');
    return;
  }
  try {
    const info = await sessionLogsApi.setSessionLogActive(session.id, !session.logging);
    tabsStore.setSession(info);
    toast.info(sessionLogToggledText(info));
  } catch (error) {
    // The usual refusal is logging being off for the host, which its
    // switch dialog turns on.
    const hostId = session.hostId;
    const action = hostId
      ? { label: 'Logging settings…', run: () => openSessionLogging({ kind: 'host', id: hostId }, hostName(hostId, session.title)) }
      : undefined;
    toast.error(errorMessage(error), action);
  }
}
