// What the program's own build has in place of the offline demo: a page
// outside the program says it runs only inside it instead of pretending.

import { DEMO_MISSING_TEXT } from './base/api/bridge';
import type { Platform } from './base/api/platform';
import type { Transport } from './base/api/transport';

export async function loadDemoTransport(): Promise<Transport> {
  throw new Error(DEMO_MISSING_TEXT);
}

export async function loadDemoPlatform(): Promise<Platform> {
  throw new Error(DEMO_MISSING_TEXT);
}
