// Questions of the engine (host keys, passwords) and their withdrawal.

import { type EventRoute, idOf, route } from '../events/router';
import { enqueuePrompt, removePrompt } from './prompt_store';

export interface PromptEventTargets {
  enqueuePrompt?(prompt: unknown): void;
  removePrompt?(id: string): void;
}

export function promptRoutes(targets: PromptEventTargets = { enqueuePrompt, removePrompt }): Record<string, EventRoute> {
  return {
    prompt: route('always', (d) => targets.enqueuePrompt?.(d)),
    promptCancelled: route('always', (d) => targets.removePrompt?.(idOf(d))),
    promptAnswered: route('always', (d) => targets.removePrompt?.(idOf(d))),
  };
}
