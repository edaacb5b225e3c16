// The program's side of the page: the object its bridge script puts on
// `window` before any script of the page runs.

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

// An in-order message stream from the program to this page. Passed as a
// command argument, it tells the program where to send.
export interface BridgeChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | null;
  onclose: (() => void) | null;
  toJSON(): string;
}

export interface Bridge {
  readonly windowLabel: string;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // A call whose request body is the given bytes, with request headers.
  invokeRaw<T = unknown>(command: string, body: Uint8Array | ArrayBuffer, headers?: Record<string, string>): Promise<T>;
  readonly Channel: new <T = unknown>(onmessage?: (message: T) => void) => BridgeChannel<T>;
  // Resolves once the program knows of the listener, to its undo function.
  listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => Promise<void>>;
  unlisten(event: string, id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  readonly window: {
    readonly label: string;
    close(): Promise<void>;
    destroy(): Promise<void>;
    setTitle(title: string): Promise<void>;
  };
}

declare global {
  interface Window {
    __QOR__?: Bridge;
    // Set by the program before the page runs when it opens a session window.
    __QOR_WINDOW__?: unknown;
  }
}

export const MISSING_BRIDGE_TEXT = 'the bridge to the program is missing';
// Outside the program, where no offline demo was handed over or the
// program's build left it out.
export const DEMO_MISSING_TEXT = 'this page runs only inside the program';

export function findBridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QOR__;
}

// True when the page was served by the program itself. Only the program
// serves its own scheme, so a page there without the bridge is broken, not
// running in a browser.
export function servedByProgram(): boolean {
  return typeof location !== 'undefined' && location.protocol === 'qorvane:';
}

// Runs a subscription that registers asynchronously and returns its undo at
// once. Undoing before the registration completes is remembered: the
// registration then undoes itself as soon as it exists, so a view can leave
// during its own teardown without leaking a listener.
export function lateUnsubscribe(register: () => Promise<() => unknown>): () => void {
  let cancelled = false;
  let undo: (() => unknown) | undefined;
  const run = (fn: () => unknown) => {
    Promise.resolve()
      .then(fn)
      .catch((error: unknown) => console.error('unsubscribe failed', error));
  };
  register().then(
    (registered) => {
      if (cancelled) run(registered);
      else undo = registered;
    },
    (error: unknown) => console.error('subscribe failed', error),
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (undo) {
      const registered = undo;
      undo = undefined;
      run(registered);
    }
  };
}
