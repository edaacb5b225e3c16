// The demo's stand-in for Windows Hello, which it does not have.

import { type DemoEngine, fail, reply } from '../base/api/demo/demo_engine';

export function addVaultDemo(e: DemoEngine): void {
  e.handle('vaultHelloStatus', () => reply('helloStatus', { supported: false, available: false, enabled: false, passwordSet: e.vault.password !== null, keyLost: false }));
  for (const method of ['vaultHelloEnable', 'vaultHelloDisable', 'vaultHelloUnlock'])
    e.handle(method, () => fail('helloUnavailable', 'Windows Hello is not available in the demo'));
}
