// The key entries of other views: "Generate SSH key…" beside "Add
// credential" and a "Key…" menu on each credential with a public key on the
// Credentials page, and the host wizard's offer of a key.

import type { CredentialRecord } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import type { HostTestOffer } from '../base/main_view_slots';
import { type MenuItem, openMenuAt } from '../base/ui/menu';
import { installable } from './key_rules';
import { askToRotate, copyPublicKey, installNewKeyOn, keysStore } from './keys_store';

export function keyMenuItems(c: CredentialRecord): MenuItem[] {
  const items: MenuItem[] = [{ label: 'Copy public key', onSelect: () => void copyPublicKey(c) }];
  if (c.kind === 'privateKey') items.push({ label: 'Export key pair…', onSelect: () => keysStore.setState({ exportId: c.id }) });
  if (installable(c)) items.push({ label: 'Install on hosts…', onSelect: () => keysStore.setState({ deploy: { hostIds: [], credentialId: c.id } }) });
  if (installable(c) && c.usageCount > 0) items.push({ label: 'Rotate…', onSelect: () => void askToRotate(c) });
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

// The host wizard's offer after a test that logged in with a stored
// password (ticked) or asked for one (unticked).
export const keyOffer: HostTestOffer = {
  initial(credentialId) {
    if (credentialId === null) return false;
    return coreDataStore.getState().credentials.find((c) => c.id === credentialId)?.kind === 'password' ? true : null;
  },
  view: ({ checked, onChange }) => (
    <label className="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="check-text">
        Generate a key and install it
        <span className="field-hint">
          After saving: a new ed25519 key is added to ~/.ssh/authorized_keys on this host, proven with a login that uses only the key, and then used instead of the password. The password stays saved.
        </span>
      </span>
    </label>
  ),
  saveTitle: 'Saves the host, then generates a new key and installs it on the host.',
  afterSave: (host) => void installNewKeyOn(host),
};
