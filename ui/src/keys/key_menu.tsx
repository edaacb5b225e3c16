// The key entries of other views: "Generate SSH key…" beside "Add
// credential" and a "Key…" menu on each credential with a public key on the
// Credentials page, and the host wizard's offer of a key.

import type { CredentialRecord } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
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

// The host wizard's offer after a test that logged in with a password.
export function KeyOffer({ hostId, credentialId }: { hostId: string | null; credentialId: string | null }) {
  const kind = useStore(coreDataStore, (s) => s.credentials.find((c) => c.id === credentialId)?.kind);
  if (kind !== 'password') return null;
  if (!hostId) return <p className="fine">This host logs in with a password. Once it is saved, "Install SSH key…" in its menu switches it to a key.</p>;
  return (
    <p>
      <button type="button" className="button small" onClick={() => keysStore.setState({ deploy: { hostIds: [hostId], credentialId: null } })}>
        Install an SSH key instead of the password…
      </button>
    </p>
  );
}
