// The one road to the engine: requests, events and terminal bytes. Inside
// the program it runs over the program's bridge; outside it (a plain
// browser) the offline demo would answer, which the page's entry hands over
// (offerDemoTransport), so nothing here carries it. The choice is made once
// per page.

import { DEMO_MISSING_TEXT, MISSING_BRIDGE_TEXT, findBridge, servedByProgram } from './bridge';
import { createDesktopTransport } from './desktop_transport';
import type { Transport } from './services';

export type { Transport } from './services';

let current: Transport | undefined;
let choosing: Promise<Transport> | undefined;
let loadDemo: (() => Promise<Transport>) | undefined;

// How a page outside the program loads the offline demo, on demand.
export function offerDemoTransport(load: () => Promise<Transport>): void {
  loadDemo = load;
}

async function chooseTransport(): Promise<Transport> {
  const bridge = findBridge();
  if (bridge) return createDesktopTransport(bridge);
  // The demo must never stand in for a broken program.
  if (servedByProgram()) throw new Error(MISSING_BRIDGE_TEXT);
  if (!loadDemo) throw new Error(DEMO_MISSING_TEXT);
  return loadDemo();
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
