// The credential the host wizard makes for a password or key typed into it:
// created once, reused by the test and the save, updated when its form
// changes, and deleted again when the wizard closes without a saved host.

import { useEffect, useRef } from 'react';

import { formMessage, isApiError } from '../base/api/errors';
import type { WizardRequest } from '../base/ui_store';
import { editorsApi } from './api';
import type { CredentialSecretInput } from './types';
import { draftSecret, type HostForm } from './validation';

interface MadeCredential {
  id: string;
  label: string;
  secret: string;
}

export function useWizardCredential(request: WizardRequest) {
  const made = useRef<MadeCredential | null>(null);
  const saved = useRef(false);

  useEffect(
    () => () => {
      // A credential made only for testing goes when the wizard closes unsaved.
      const orphan = made.current;
      if (orphan && !saved.current) void editorsApi.deleteCredential(orphan.id).catch(() => undefined);
    },
    [request],
  );

  // The credential id the host uses, creating or updating the wizard's own;
  // undefined, after `refuse` has the reason, when the form's login is not
  // usable.
  async function resolve(form: HostForm, inheritedUser: string | undefined, refuse: (message: string) => void): Promise<string | null | undefined> {
    if (form.authMode === 'inherit') return null;
    if (form.authMode === 'saved') {
      if (!form.credentialId) {
        refuse('Choose a saved credential, or pick another option.');
        return undefined;
      }
      return form.credentialId;
    }
    const result = draftSecret(form.draft);
    if ('error' in result) {
      refuse(result.error);
      return undefined;
    }
    const name = form.name.trim() || form.address.trim();
    const label = form.draft.label.trim() || `${form.username.trim() || inheritedUser || 'login'}@${name}`;
    const secret = JSON.stringify(result.secret);
    const input = { label, secret: result.secret as CredentialSecretInput };
    if (made.current && made.current.label === label && made.current.secret === secret) return made.current.id;
    try {
      const record = made.current ? await editorsApi.updateCredential(made.current.id, input) : await editorsApi.createCredential(input);
      made.current = { id: record.id, label, secret };
      return record.id;
    } catch (error) {
      // The engine's refusal of the key itself belongs on the step where it was typed.
      if (!isApiError(error) || error.code !== 'invalidInput') throw error;
      refuse(formMessage(error.message));
      return undefined;
    }
  }

  return { resolve, markSaved: () => void (saved.current = true) };
}
