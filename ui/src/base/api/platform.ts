// The program's own services to the page: windows, clipboard, dialogs,
// staged uploads, links, self-update, graphics mode and restart. Chosen once
// per page like the transport, and outside the program from the offline
// demo the page's entry hands over (offerDemoPlatform).

import { DEMO_MISSING_TEXT, MISSING_BRIDGE_TEXT, findBridge, servedByProgram } from './bridge';
import { createDesktopPlatform } from './desktop_platform';
import type { Platform } from './services';

export type { FileFilter, Platform, UploadFile } from './services';

let current: Platform | undefined;
let choosing: Promise<Platform> | undefined;
let loadDemo: (() => Promise<Platform>) | undefined;

// How a page outside the program loads the offline demo's platform, on demand.
export function offerDemoPlatform(load: () => Promise<Platform>): void {
  loadDemo = load;
}

async function choosePlatform(): Promise<Platform> {
  const bridge = findBridge();
  if (bridge) return createDesktopPlatform(bridge);
  if (servedByProgram()) throw new Error(MISSING_BRIDGE_TEXT);
  if (!loadDemo) throw new Error(DEMO_MISSING_TEXT);
  return loadDemo();
}

export function initPlatform(): Promise<Platform> {
  if (current) return Promise.resolve(current);
  if (!choosing) {
    choosing = choosePlatform().then(
      (chosen) => (current = chosen),
      (error: unknown) => {
        choosing = undefined;
        throw error;
      },
    );
  }
  return choosing;
}

export function platform(): Platform {
  if (!current) throw new Error('platform() called before initPlatform()');
  return current;
}
