// The way to the offline demo, which the page's entry hands to the
// transport and the platform: they load it only outside the program and on
// demand, and know nothing of it otherwise. The program's build resolves
// this file's lazy ./demo to demo_absent.ts (vite.config.ts), so its page
// carries none of the demo.

import { offerDemoPlatform } from './base/api/platform';
import { offerDemoTransport } from './base/api/transport';

export function offerOfflineDemo(): void {
  offerDemoTransport(async () => (await import('./demo')).loadDemoTransport());
  offerDemoPlatform(async () => (await import('./demo')).loadDemoPlatform());
}
