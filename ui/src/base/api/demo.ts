// Where the offline demo loads from: only outside the program, on demand,
// so the program's own page never carries or runs it. This build has no
// demo; a page outside the program says so instead of pretending.

import type { Platform } from './platform';
import type { Transport } from './transport';

export const DEMO_MISSING_TEXT = 'the offline demo is not part of this build';

export async function loadDemoTransport(): Promise<Transport> {
  throw new Error(DEMO_MISSING_TEXT);
}

export async function loadDemoPlatform(): Promise<Platform> {
  throw new Error(DEMO_MISSING_TEXT);
}
