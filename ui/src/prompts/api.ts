// Engine methods of the prompt dialogs: answering a question, and the
// questions still waiting when a window opens.

import { apiRequest } from '../base/api/request';
import type { PendingPrompt, PromptResponse } from './types';

export const promptsApi = {
  respondPrompt: (id: string, response: PromptResponse) =>
    apiRequest<void>({ cmd: 'respondPrompt', id, response }, 'unit'),
  listPendingPrompts: () => apiRequest<PendingPrompt[]>({ cmd: 'listPendingPrompts' }, 'pendingPrompts'),
};
