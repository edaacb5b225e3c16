// The queue of engine questions waiting for this window, and which of them
// this window may show.

import { promptsApi } from './api';
import { errorMessage } from '../base/api/errors';
import type { PromptResponse } from './types';
import { toast } from '../base/ui/toasts';
import { createStore } from '../base/store';

export interface PromptRequest {
  id: string;
  kind: { kind: string; [key: string]: unknown };
  sessionId?: string | null;
  origin?: string | null;
}

export const promptStore = createStore<{ queue: PromptRequest[]; windows: string[] | null; heldElsewhere: Set<string> }>({
  queue: [],
  windows: null,
  heldElsewhere: new Set(),
});

function asRequest(value: unknown): PromptRequest | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as PromptRequest;
  return typeof r.id === 'string' && typeof r.kind === 'object' && r.kind !== null ? r : null;
}

export function enqueuePrompt(value: unknown): void {
  const request = asRequest(value);
  if (!request || promptStore.getState().queue.some((p) => p.id === request.id)) return;
  promptStore.setState((s) => ({ queue: [...s.queue, request] }));
}

export function removePrompt(id: string): void {
  promptStore.setState((s) => ({ queue: s.queue.filter((p) => p.id !== id) }));
}

export function clearPrompts(): void {
  promptStore.setState({ queue: [] });
}

export interface WindowView {
  label: string;
  isMain: boolean;
  multiWindow: boolean;
  // Sessions of this window's tabs.
  ownSessions: Set<string>;
  windows: string[] | null;
  heldElsewhere: Set<string>;
}

export function mayShow(request: PromptRequest, view: WindowView): boolean {
  if (request.sessionId) {
    if (view.ownSessions.has(request.sessionId)) return true;
    return view.isMain && !view.heldElsewhere.has(request.sessionId);
  }
  if (request.origin) {
    if (request.origin === view.label) return true;
    if (!view.isMain) return false;
    return !view.multiWindow || !(view.windows ?? []).includes(request.origin);
  }
  return view.isMain;
}

// Sends an answer once; the request leaves the queue first.
export async function answerPrompt(id: string, response: PromptResponse): Promise<void> {
  removePrompt(id);
  try {
    await promptsApi.respondPrompt(id, response);
  } catch (error) {
    const text = errorMessage(error);
    if (text.includes('already been answered')) toast.info('This prompt was already answered in another window.');
    else toast.error(`Could not send the response: ${text}`);
  }
}

export function refusal(kind: string): PromptResponse {
  switch (kind) {
    case 'hostKeyUnknown':
    case 'hostKeyChanged':
      return { kind: 'hostKey', accept: false };
    case 'keyboardInteractive':
      return { kind: 'keyboardInteractive', responses: null };
    case 'fileConflict':
      return { kind: 'conflict', action: 'cancel', applyToAll: false };
    default:
      return { kind: 'secret', value: null };
  }
}

export async function loadPendingPrompts(): Promise<void> {
  try {
    const pending = await promptsApi.listPendingPrompts();
    for (const entry of pending) enqueuePrompt(entry.request);
  } catch {
    // The next prompt event brings them anyway.
  }
}
