// The one road to the engine: requests, events and terminal bytes. Inside
// the program it runs over the program's bridge; outside it (a plain
// browser) the offline demo would answer. The choice is made once per page.

import { MISSING_BRIDGE_TEXT, findBridge, servedByProgram } from './bridge';
import { createDesktopTransport } from './desktop_transport';
import type { ApiRequest, Attachment, CoreEvent, Reply, TerminalHandlers } from './types';

export interface Transport {
  // Sends one request; rejects with what the engine gave back.
  call(request: ApiRequest): Promise<Reply>;
  // Delivers every engine event to `handler`; returns the unsubscribe.
  onEvent(handler: (event: CoreEvent) => void): () => void;
  // Streams a session's output to `handlers` until detached.
  attach(sessionId: string, handlers: TerminalHandlers): Promise<Attachment>;
  // Sends text typed into a session.
  input(sessionId: string, data: string): Promise<void>;
}

let current: Transport | undefined;
let choosing: Promise<Transport> | undefined;

async function chooseTransport(): Promise<Transport> {
  const bridge = findBridge();
  if (bridge) return createDesktopTransport(bridge);
  // The demo must never stand in for a broken program.
  if (servedByProgram()) throw new Error(MISSING_BRIDGE_TEXT);
  const { loadDemoTransport } = await import('./demo');
  return loadDemoTransport();
}

export function initTransport(): Promise<Transport> {
  if (current) return Promise.resolve(current);
  if (!choosing) {
    choosing = chooseTransport().then(
      (chosen) => (current = chosen),
      (error: unknown) => {
        choosing = undefined;
        throw error;
      },
    );
  }
  return choosing;
}

export function transport(): Transport {
  if (current) return current;
  const bridge = findBridge();
  if (bridge) return (current = createDesktopTransport(bridge));
  throw new Error('transport() called before initTransport()');
}
