// The Security page of the settings: the app password and locking.

import { type FormEvent, useEffect, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage, isApiError } from '../base/api/errors';
import { coreDataStore, saveSettings, setVault } from '../base/core_data';
import { lockNow } from '../base/lock';
import { useStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { type KeystoreInfo, vaultApi } from '../vault';

type PasswordMode = 'change' | 'set' | 'off';

export function newPasswordError(next: string, confirm: string): string | null {
  if (next.length < 8) return 'The new password must be at least 8 characters.';
  if (next !== confirm) return 'The new passwords do not match.';
  return null;
}

export function SecurityPage() {
  const vault = useStore(coreDataStore, (s) => s.vault);
  const settings = useStore(coreDataStore, (s) => s.settings);
  const linux = env().os === 'linux';
  const account = linux ? 'system keyring' : 'Windows account';
  const passwordSet = vault?.state === 'unlocked' && vault.passwordSet;
  const [keystore, setKeystore] = useState<KeystoreInfo | null>(null);
  const [mode, setMode] = useState<PasswordMode | null>(null);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    vaultApi.vaultKeystore().then(setKeystore, () => undefined);
  }, [vault]);

  function open(m: PasswordMode) {
    setMode(m);
    setCurrent('');
    setNext('');
    setConfirm('');
    setError(null);
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!mode) return;
    if (mode !== 'off') {
      const problem = newPasswordError(next, confirm);
      if (problem) {
        setError(problem);
        return;
      }
    }
    try {
      setVault(await vaultApi.vaultSetPassword(mode === 'set' ? null : current, mode === 'off' ? null : next));
      toast.success(
        mode === 'off' ? `App password turned off; your ${account} now protects the vault.` : mode === 'set' ? 'App password set.' : 'App password changed.',
      );
      setMode(null);
    } catch (err) {
      setError(isApiError(err) && err.code === 'wrongPassword' ? 'The current password is not correct.' : errorMessage(err));
    }
  }

  const autoLock = settings?.autoLockMinutes ?? null;
  const choices = [5, 15, 30, 60];
  if (autoLock !== null && !choices.includes(autoLock)) choices.push(autoLock);

  return (
    <>
      <h3>Security</h3>
      <section className="section">
        <h4 className="section-title">App password</h4>
        <p>{passwordSet ? 'On. The vault key is protected by your app password.' : `Off. Your ${account} protects the vault key.`}</p>
        {!mode && (
          <div className="toolbar">
            {passwordSet ? (
              <>
                <button type="button" className="button" onClick={() => open('change')}>
                  Change app password
                </button>
                <button type="button" className="button" disabled={keystore?.available === false} onClick={() => open('off')}>
                  Turn off app password
                </button>
                {keystore?.available === false && <span className="field-hint">{keystore.reason}</span>}
              </>
            ) : (
              <button type="button" className="button" onClick={() => open('set')}>
                Set an app password
              </button>
            )}
          </div>
        )}
        {mode && (
          <form className="inline-form" onSubmit={submit}>
            {mode !== 'set' && (
              <label className="field">
                <span className="field-label">Current password</span>
                <input type="password" autoFocus value={current} onChange={(e) => setCurrent(e.target.value)} />
              </label>
            )}
            {mode !== 'off' && (
              <>
                <label className="field">
                  <span className="field-label">New password</span>
                  <input type="password" autoFocus={mode === 'set'} value={next} onChange={(e) => setNext(e.target.value)} />
                  <span className="field-hint">At least 8 characters.</span>
                </label>
                <label className="field">
                  <span className="field-label">Confirm new password</span>
                  <input type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
                </label>
              </>
            )}
            {mode === 'off' && (
              <div className="alert warning">
                {linux
                  ? // The system keyring opens for whoever is signed in as you.
                    'Anyone who can sign in to your user account will be able to open the vault.'
                  : 'Anyone who can sign in to your Windows account will be able to open the vault. Windows Hello unlock, if on, is turned off too.'}
              </div>
            )}
            {error && <div className="alert" role="alert">{error}</div>}
            <div className="toolbar end">
              <button type="button" className="button" onClick={() => setMode(null)}>
                Cancel
              </button>
              <button type="submit" className={mode === 'off' ? 'button danger' : 'button primary'}>
                {mode === 'off' ? 'Turn off password' : 'Save password'}
              </button>
            </div>
          </form>
        )}
      </section>
      <section className="section">
        <h4 className="section-title">Locking</h4>
        {settings ? (
          <>
            <label className="field">
              <span className="field-label" title="Locks the app after this many minutes with no activity. Off never locks on its own.">
                Auto-lock after inactivity
              </span>
              <select
                value={autoLock === null ? '' : String(autoLock)}
                onChange={(e) => void saveSettings({ autoLockMinutes: e.target.value === '' ? null : Number(e.target.value) }).catch(() => undefined)}
              >
                <option value="">Off</option>
                {choices.map((n) => (
                  <option key={n} value={n}>{`${n} minutes`}</option>
                ))}
              </select>
            </label>
            <label className="check">
              <input type="checkbox" checked={settings.lockOnOsLock === true} onChange={(e) => void saveSettings({ lockOnOsLock: e.target.checked }).catch(() => undefined)} />
              {linux ? 'Lock when the computer locks or sleeps' : 'Lock when Windows locks or sleeps'}
            </label>
            <label className="check">
              <input type="checkbox" checked={settings.keepSessionsOnLock === true} onChange={(e) => void saveSettings({ keepSessionsOnLock: e.target.checked }).catch(() => undefined)} />
              <span className="check-text">
                Keep sessions connected while locked
                <span className="field-hint">
                  Off disconnects every session when the app locks, and also stops port forwards and cancels running fleet and update runs. Terminal content is hidden either
                  way.
                </span>
              </span>
            </label>
          </>
        ) : (
          <p className="muted">Loading…</p>
        )}
        <div className="toolbar">
          <button type="button" className="button" onClick={() => void lockNow()}>
            Lock now
          </button>
          <span className="field-hint">Shortcut: Ctrl+L (Ctrl+Shift+L inside a terminal)</span>
        </div>
      </section>
    </>
  );
}
