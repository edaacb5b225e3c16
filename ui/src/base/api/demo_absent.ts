// What the program's own build has in place of the offline demo: a page
// outside the program says there is no demo instead of pretending.

import type { Platform } from './platform';
import type { Transport } from './transport';

export const DEMO_MISSING_TEXT = 'the offline demo is not part of this build';

export async function loadDemoTransport(): Promise<Transport> {
  throw new Error(DEMO_MISSING_TEXT);
}

export async function loadDemoPlatform(): Promise<Platform> {
  throw new Error(DEMO_MISSING_TEXT);
}
