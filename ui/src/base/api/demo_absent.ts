// What the program's own build has in place of the offline demo: a page
// outside the program says it runs only inside it instead of pretending.

import type { Platform } from './platform';
import type { Transport } from './transport';

export const DEMO_MISSING_TEXT = 'this page runs only inside the program';

export async function loadDemoTransport(): Promise<Transport> {
  throw new Error(DEMO_MISSING_TEXT);
}

export async function loadDemoPlatform(): Promise<Platform> {
  throw new Error(DEMO_MISSING_TEXT);
}
