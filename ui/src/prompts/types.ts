// Records of the prompt dialogs: the answer to a question and a question
// still waiting.

export type PromptResponse =
  | { kind: 'hostKey'; accept: boolean }
  | { kind: 'secret'; value: string | null }
  | { kind: 'keyboardInteractive'; responses: string[] | null }
  | { kind: 'conflict'; action: 'skip' | 'overwrite' | 'overwriteIfNewer' | 'rename' | 'cancel'; applyToAll: boolean };

export interface PendingPrompt {
  request: unknown;
  raisedAt: number;
}
