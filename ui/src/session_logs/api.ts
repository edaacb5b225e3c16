// Engine methods of session logging: the log settings, the logging switch of
// a host or group, and starting or pausing the log of one open session.

import { apiRequest } from '../base/api/request';
import type { NodeRef } from '../base/api/types';
import type { SessionInfo } from '../terminal';

export interface SessionLogSettings {
  // null: the default folder inside the program's data folder.
  folder: string | null;
  keepRaw: boolean;
  // 0 keeps logs for ever.
  retentionDays: number;
  maxFileMb: number;
}

export interface SessionLogSettingsReply {
  settings: SessionLogSettings;
  // The folder logs really go to.
  folder: string;
  defaultFolder: string;
}

export interface SessionLoggingStatus {
  node: NodeRef;
  // null: the node has no switch of its own and inherits.
  own: boolean | null;
  effective: boolean;
  inherited: boolean;
  // The group the inherited value comes from; null for the built-in default (off).
  inheritedFrom: string | null;
}

export const sessionLogsApi = {
  getSessionLogSettings: () => apiRequest<SessionLogSettingsReply>({ cmd: 'getSessionLogSettings' }, 'sessionLogSettings'),
  setSessionLogSettings: (settings: SessionLogSettings) =>
    apiRequest<SessionLogSettingsReply>({ cmd: 'setSessionLogSettings', settings }, 'sessionLogSettings'),
  getSessionLogging: (node: NodeRef) => apiRequest<SessionLoggingStatus>({ cmd: 'getSessionLogging', node }, 'sessionLogging'),
  // `enabled` null: the node inherits from its groups again.
  setSessionLogging: (node: NodeRef, enabled: boolean | null) =>
    apiRequest<SessionLoggingStatus>({ cmd: 'setSessionLogging', node, enabled }, 'sessionLogging'),
  setSessionLogActive: (sessionId: string, active: boolean) =>
    apiRequest<SessionInfo>({ cmd: 'setSessionLogActive', sessionId, active }, 'session'),
};
