// What the rest of the interface uses of the prompt dialogs.

export { PromptHost } from './prompt_dialogs';
export { clearPrompts, enqueuePrompt, loadPendingPrompts, removePrompt } from './prompt_store';
export { promptRoutes, type PromptEventTargets } from './routes';
