// The Credentials page's key entries: "Generate SSH key…" beside "Add
// credential", and a "Key…" menu on each credential with a public key.

import type { CredentialRecord } from '../base/api/types';
import { type MenuItem, openMenuAt } from '../base/ui/menu';
import { installable } from './key_rules';
import { copyPublicKey, keysStore, rotateKey } from './keys_store';

export function keyMenuItems(c: CredentialRecord): MenuItem[] {
  const items: MenuItem[] = [{ label: 'Copy public key', onSelect: () => void copyPublicKey(c) }];
  if (c.kind === 'privateKey') items.push({ label: 'Export key pair…', onSelect: () => keysStore.setState({ exportId: c.id }) });
  if (installable(c)) items.push({ label: 'Install on hosts…', onSelect: () => keysStore.setState({ deploy: { hostIds: [], credentialId: c.id } }) });
  if (installable(c) && c.usageCount > 0) items.push({ label: 'Rotate…', onSelect: () => void rotateKey(c.id) });
  return items;
}

export function GenerateKeyButton() {
  return (
    <button type="button" className="button" onClick={() => keysStore.setState({ generate: {} })}>
      Generate SSH key…
    </button>
  );
}

export function KeyMenuButton({ credential }: { credential: CredentialRecord }) {
  if (!credential.publicKey) return null;
  return (
    <button
      type="button"
      className="button small ghost"
      aria-label={`Key actions for ${credential.label}`}
      onClick={(e) => openMenuAt(e.currentTarget, `Key actions for ${credential.label}`, keyMenuItems(credential))}
    >
      Key…
    </button>
  );
}
