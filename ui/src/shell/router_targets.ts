// Event targets of views beyond the shell's own.

import type { RouterTargets } from '../events/router';
import { enqueuePrompt, removePrompt } from '../prompts/prompt_store';
import { terminalRouterTargets } from '../terminal/router_targets';
import { clipsRouterTargets } from '../clips/commands';

export const extraRouterTargets: RouterTargets = { enqueuePrompt, removePrompt, ...terminalRouterTargets, ...clipsRouterTargets };
