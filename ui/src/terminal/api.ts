// Engine methods of terminal sessions, terminal profiles and highlight
// sets. Terminal input does not go through here: the transport's `input`
// carries it.

import { apiRequest } from '../base/api/request';
import type { HighlightSet, SessionInfo, SessionTarget, ShellIntegrationInfo, TerminalProfile } from './types';

export const sessionsApi = {
  openSession: (target: SessionTarget, cols: number, rows: number) =>
    apiRequest<SessionInfo>({ cmd: 'openSession', target, cols, rows }, 'session'),
  duplicateSession: (id: string, cols: number, rows: number) =>
    apiRequest<SessionInfo>({ cmd: 'duplicateSession', id, cols, rows }, 'session'),
  closeSession: (id: string) => apiRequest<void>({ cmd: 'closeSession', id }, 'unit'),
  reconnectSession: (id: string) => apiRequest<void>({ cmd: 'reconnectSession', id }, 'unit'),
  listSessions: () => apiRequest<SessionInfo[]>({ cmd: 'listSessions' }, 'sessions'),
  resizeSession: (id: string, cols: number, rows: number) =>
    apiRequest<void>({ cmd: 'resizeSession', id, cols, rows }, 'unit'),
  setSessionPaused: (id: string, paused: boolean) => apiRequest<void>({ cmd: 'setSessionPaused', id, paused }, 'unit'),
  // Whether the session's host runs Windows and which shell answers there;
  // the first question on a connection probes the host.
  getShellIntegrationInfo: (sessionId: string) =>
    apiRequest<ShellIntegrationInfo>({ cmd: 'getShellIntegrationInfo', sessionId }, 'shellIntegrationInfo'),

  saveProfile: (profile: TerminalProfile) => apiRequest<TerminalProfile>({ cmd: 'saveProfile', profile }, 'profile'),
  deleteProfile: (id: string) => apiRequest<void>({ cmd: 'deleteProfile', id }, 'unit'),

  saveHighlightSet: (set: HighlightSet) => apiRequest<HighlightSet>({ cmd: 'saveHighlightSet', set }, 'highlightSet'),
  deleteHighlightSet: (id: string) => apiRequest<void>({ cmd: 'deleteHighlightSet', id }, 'unit'),
};
