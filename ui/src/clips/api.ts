// Engine methods of clips, sending text to terminals and the sudo password
// assist.

import { apiRequest } from '../base/api/request';
import type { Clip, ClipInput, ClipSource, SendReport } from './types';

export const clipsApi = {
  // `hostId` null: the global clips only.
  listClips: (hostId: string | null) => apiRequest<Clip[]>({ cmd: 'listClips', hostId }, 'clips'),
  // `id` null: a new clip.
  saveClip: (id: string | null, input: ClipInput) => apiRequest<Clip>({ cmd: 'saveClip', id, input }, 'clip'),
  captureClip: (text: string, hostId: string | null, source: ClipSource) =>
    apiRequest<Clip | null>({ cmd: 'captureClip', text, hostId, source }, 'clipCaptured'),
  deleteClip: (id: string) => apiRequest<Clip>({ cmd: 'deleteClip', id }, 'clip'),
  restoreClip: (clip: Clip) => apiRequest<Clip>({ cmd: 'restoreClip', clip }, 'clip'),
  clearRecentClips: (hostId: string | null) => apiRequest<void>({ cmd: 'clearRecentClips', hostId }, 'unit'),
  reorderClips: (ids: string[]) => apiRequest<void>({ cmd: 'reorderClips', ids }, 'unit'),
  sendText: (sessionIds: string[], text: string, run: boolean) =>
    apiRequest<SendReport>({ cmd: 'sendText', sessionIds, text, run }, 'sendReport'),
  sendAccountPassword: (sessionId: string) => apiRequest<void>({ cmd: 'sendAccountPassword', sessionId }, 'unit'),
};
