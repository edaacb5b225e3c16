// The credential form: a type switch and the fields of each type. The
// wizard's new-credential step and the Credentials page share it.

import { useEffect, useRef, useState } from 'react';

import { editorsApi } from './api';
import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import type { CredentialKind } from '../base/api/types';
import type { AgentKey } from './types';
import type { CredentialDraft } from './validation';

const KINDS: Array<[CredentialKind, string, string]> = [
  ['password', 'Password', 'Log in with a password, kept encrypted in the vault.'],
  ['privateKey', 'Private key', 'Log in with a private key, pasted or imported from a file and kept encrypted in the vault.'],
  ['keyFile', 'Key file', 'Log in with a key file that stays on disk. The vault stores only its path.'],
  ['agent', 'SSH agent', 'Log in with keys from a running SSH agent. No key is stored in the vault.'],
];

const KEY_PLACEHOLDER = '-----BEGIN OPENSSH PRIVATE KEY-----';
const CERT_PLACEHOLDER = 'ssh-ed25519-cert-v01@openssh.com AAAAIHNzaC1lZDI1NTE5LWNlcnQtdjAxQG9wZW5zc2guY29t…';
const PATH_PLACEHOLDER = '~/.ssh/id_ed25519';

function PathField({ label, hint, value, onChange }: { label: string; hint?: string; value: string; onChange(v: string): void }) {
  const canBrowse = env().capabilities.localFiles;
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <span className="input-with-button">
        <input type="text" placeholder={PATH_PLACEHOLDER} value={value} onChange={(e) => onChange(e.target.value)} />
        {canBrowse && (
          <button
            type="button"
            className="button"
            onClick={() =>
              void platform()
                .pickFile({ title: label })
                .then((path) => path && onChange(path), () => undefined)
            }
          >
            Browse…
          </button>
        )}
      </span>
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

export function CredentialEditor({
  draft,
  onChange,
  error,
  withName = true,
}: {
  draft: CredentialDraft;
  onChange(draft: CredentialDraft): void;
  error?: string | null;
  withName?: boolean;
}) {
  const set = (change: Partial<CredentialDraft>) => onChange({ ...draft, ...change });
  const [agentKeys, setAgentKeys] = useState<AgentKey[] | null>(null);
  const [agentError, setAgentError] = useState<string | null>(null);
  const canOpenFiles = env().capabilities.localFiles;
  const errorRef = useRef<HTMLSpanElement>(null);

  // A refusal shows below a long form: bring it into view.
  useEffect(() => {
    if (error) errorRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [error]);

  useEffect(() => {
    if (draft.kind !== 'agent' || agentKeys) return;
    editorsApi.listAgentKeys().then(setAgentKeys, (e: unknown) => setAgentError(`Could not reach the SSH agent: ${errorMessage(e)}`));
  }, [draft.kind, agentKeys]);

  const passphrase = (
    <label className="field">
      <span className="field-label">Passphrase (optional)</span>
      <input type="password" value={draft.passphrase} onChange={(e) => set({ passphrase: e.target.value })} />
      <span className="field-hint">Leave empty if the key has none, or to be asked at connect time.</span>
    </label>
  );

  return (
    <div className="fields">
      {withName && (
        <label className="field">
          <span className="field-label">Credential name</span>
          <input type="text" value={draft.label} onChange={(e) => set({ label: e.target.value })} />
          <span className="field-hint">Shown in lists; credentials can be shared by many hosts.</span>
        </label>
      )}
      <div className="choice-cards kind-cards" role="radiogroup" aria-label="Credential type">
        {KINDS.map(([kind, label, text]) => (
          <label key={kind} className={draft.kind === kind ? 'radio-card selected' : 'radio-card'}>
            <input type="radio" name="credential-kind" checked={draft.kind === kind} onChange={() => set({ kind })} />
            <span className="radio-card-title">{label}</span>
            <span className="radio-card-text">{text}</span>
          </label>
        ))}
      </div>
      {draft.kind === 'password' && (
        <label className="field">
          <span className="field-label">Password</span>
          <input type="password" value={draft.password} onChange={(e) => set({ password: e.target.value })} aria-invalid={!!error || undefined} />
        </label>
      )}
      {draft.kind === 'privateKey' && (
        <>
          {canOpenFiles && (
            <div className="segmented" role="group" aria-label="Key source">
              <button type="button" aria-pressed={draft.keySource === 'paste'} onClick={() => set({ keySource: 'paste' })}>
                Paste key text
              </button>
              <button type="button" aria-pressed={draft.keySource === 'file'} onClick={() => set({ keySource: 'file' })}>
                Import from file
              </button>
            </div>
          )}
          {draft.keySource === 'paste' || !canOpenFiles ? (
            <>
              <label className="field">
                <span className="field-label">Private key</span>
                <textarea rows={6} placeholder={KEY_PLACEHOLDER} spellCheck={false} value={draft.keyText} onChange={(e) => set({ keyText: e.target.value })} />
                <span className="field-hint">OpenSSH or PuTTY (.ppk) format. It is stored encrypted in the vault.</span>
              </label>
              <label className="field">
                <span className="field-label">Certificate (optional)</span>
                <textarea rows={2} placeholder={CERT_PLACEHOLDER} spellCheck={false} value={draft.certificate} onChange={(e) => set({ certificate: e.target.value })} />
              </label>
            </>
          ) : (
            <>
              <div className="field">
                <span className="field-label">Key file to import</span>
                <span className="input-with-button">
                  <input type="text" readOnly value={draft.importPath} aria-label="Key file to import" />
                  <button
                    type="button"
                    className="button"
                    onClick={() =>
                      void platform()
                        .pickFile({ title: 'Import private key' })
                        .then((path) => path && set({ importPath: path }), () => undefined)
                    }
                  >
                    Choose key file…
                  </button>
                </span>
                <span className="field-hint">The core reads the file and stores the key in the vault; the key text never passes through this window.</span>
              </div>
              <PathField label="Certificate file (optional)" value={draft.certificatePath} onChange={(v) => set({ certificatePath: v })} />
            </>
          )}
          {passphrase}
        </>
      )}
      {draft.kind === 'keyFile' && (
        <>
          <PathField label="Key file path" hint="The key stays on disk; the vault stores only its path." value={draft.keyFilePath} onChange={(v) => set({ keyFilePath: v })} />
          <PathField label="Certificate file (optional)" value={draft.certificatePath} onChange={(v) => set({ certificatePath: v })} />
          {passphrase}
        </>
      )}
      {draft.kind === 'agent' && (
        <label className="field">
          <span className="field-label">Agent key</span>
          <select value={draft.agentFingerprint ?? ''} onChange={(e) => set({ agentFingerprint: e.target.value || null })}>
            <option value="">Any key the agent offers</option>
            {(agentKeys ?? []).map((k) => (
              <option key={k.fingerprint} value={k.fingerprint}>
                {`${k.comment || k.algorithm} — ${k.algorithm} ${k.fingerprint.slice(0, 20)}…`}
              </option>
            ))}
            {draft.agentFingerprint && agentKeys && !agentKeys.some((k) => k.fingerprint === draft.agentFingerprint) && (
              <option value={draft.agentFingerprint}>{`${draft.agentFingerprint} (not in agent now)`}</option>
            )}
          </select>
          <span className="field-hint">Uses the SSH agent of your session (SSH_AUTH_SOCK). Pick a key to offer only that one.</span>
          {agentError && <span className="field-error">{agentError}</span>}
        </label>
      )}
      {error && (
        <span ref={errorRef} className="field-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
