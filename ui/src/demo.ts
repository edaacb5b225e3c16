// The offline demo, for a page outside the program: the demo's engine with
// every feature's part of it, and its platform. Only offline_demo.ts loads
// this, on demand; the program's build maps that import to demo_absent.ts,
// so its page neither carries nor runs any of the demo.

import type { Platform } from './base/api/platform';
import type { Transport } from './base/api/transport';
import { DemoEngine } from './base/api/demo/demo_engine';
import { createDemoPlatform } from './base/api/demo/demo_platform';
import { demoFeatures } from './demo_features';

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
