// "Default profile" on the Terminal settings page.

import { sessionsApi } from './api';
import { errorMessage } from '../base/api/errors';
import { toast } from '../base/ui/toasts';
import { useProfiles } from './appearance_data';

export function DefaultProfileChooser() {
  const profiles = useProfiles();
  const current = profiles.find((p) => p.isDefault);

  async function choose(id: string) {
    const chosen = profiles.find((p) => p.id === id);
    if (!chosen || chosen.isDefault) return;
    try {
      await sessionsApi.saveProfile({ ...chosen, isDefault: true });
    } catch (error) {
      toast.error(`Could not change the default profile: ${errorMessage(error)}`);
    }
  }

  return (
    <label className="field">
      <span className="field-label">Default profile</span>
      <select value={current?.id ?? ''} onChange={(e) => void choose(e.target.value)}>
        {!current && <option value="" disabled />}
        {profiles.map((p) => (
          <option key={p.id} value={p.id}>
            {p.isDefault ? `${p.name} (default)` : p.name}
          </option>
        ))}
      </select>
      <span className="field-hint">Used by hosts and groups that do not choose a profile.</span>
    </label>
  );
}
