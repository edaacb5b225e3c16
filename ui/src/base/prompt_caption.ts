// What a prompt that belongs to no terminal session is captioned with: the
// operation this window is running that asks for passwords (a key install,
// an admin setup), so a sudo or login question says what it is for.
// Without one the question comes from a connection test.

import { createStore } from './store';

export const promptCaptionStore = createStore<{ running: Array<{ id: number; caption: string }> }>({ running: [] });

let nextId = 1;

// Returns the call that ends the caption once the operation is over.
export function captionPrompts(caption: string): () => void {
  const id = nextId++;
  promptCaptionStore.setState((s) => ({ running: [...s.running, { id, caption }] }));
  return () => promptCaptionStore.setState((s) => ({ running: s.running.filter((r) => r.id !== id) }));
}

export function sessionlessCaption(running: Array<{ caption: string }>): string {
  return running.at(-1)?.caption ?? 'Connection test';
}
