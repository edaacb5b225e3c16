// Where the offline demo loads from: only outside the program, on demand.
// The program's own build maps this module to demo_absent.ts, so its page
// neither carries nor runs any of the demo, nor the features' parts of it
// that the list at the root of src/ gathers.

import { demoFeatures } from '../../demo_features';
import { DemoEngine } from './demo/demo_engine';
import { createDemoPlatform } from './demo/demo_platform';
import type { Platform } from './platform';
import type { Transport } from './transport';

declare global {
  interface Window {
    // For a look from the browser's console.
    __qorMock?: DemoEngine;
    __qorPlatform?: Platform;
  }
}

export function createDemoTransport(search?: string): DemoEngine {
  const engine = new DemoEngine(search);
  for (const add of demoFeatures) add(engine);
  return engine;
}

export async function loadDemoTransport(): Promise<Transport> {
  const engine = createDemoTransport();
  if (typeof window !== 'undefined') window.__qorMock = engine;
  return engine;
}

export async function loadDemoPlatform(): Promise<Platform> {
  const demo = createDemoPlatform();
  if (typeof window !== 'undefined') window.__qorPlatform = demo;
  return demo;
}
