// The vault gate: nothing behind it shows until the vault is unlocked.
// Set-up and unlock errors stay on the card, above its button.

import { type ComponentType, type FormEvent, Suspense, useEffect, useRef, useState, useSyncExternalStore } from 'react';

import { vaultApi } from './api';
import { env } from '../base/api/env';
import { errorMessage, isApiError } from '../base/api/errors';
import type { HelloStatus, KeystoreInfo } from './types';
import { appUpdateStore } from '../base/app_update';
import { setVault } from '../base/core_data';
import { useStore } from '../base/store';

export const MIN_PASSWORD = 8;

function onLinux(): boolean {
  return env().os === 'linux';
}

function GateFrame({ children, busy }: { children?: React.ReactNode; busy?: boolean }) {
  return (
    <main className="gate" aria-busy={busy ? 'true' : undefined}>
      <div className="gate-brand" aria-hidden="true">
        <span className="brand-mark">Q</span> Qorvane
      </div>
      {children}
    </main>
  );
}

export function EmptyGate() {
  return <GateFrame busy />;
}

// What a feature offers in place of the main view right after a vault was
// created here (the restore from a backup). The gate turns it on as it
// creates the vault, so the main view never shows before it, and off again
// when the creation fails; the feature turns it off when it is done.
export interface NewVaultOffer {
  offer(on: boolean): void;
  shown(): boolean;
  subscribe(listener: () => void): () => void;
  view: ComponentType;
}

let newVaultOffer: NewVaultOffer | null = null;

export function setNewVaultOffer(offer: NewVaultOffer | null): void {
  newVaultOffer = offer;
}

const noSubscription = () => () => undefined;

export function useNewVaultOfferShown(): boolean {
  return useSyncExternalStore(newVaultOffer?.subscribe ?? noSubscription, () => newVaultOffer?.shown() ?? false);
}

export function NewVaultOfferGate() {
  const View = newVaultOffer?.view;
  return (
    <GateFrame>
      <Suspense fallback={null}>{View && <View />}</Suspense>
    </GateFrame>
  );
}

// What the set-up card allows, from its inputs.
export function setupState(mode: 'password' | 'keystore', keystoreAvailable: boolean, password: string, confirm: string) {
  const tooShort = password.length > 0 && password.length < MIN_PASSWORD;
  const mismatch = confirm.length > 0 && confirm !== password;
  const canCreate =
    mode === 'keystore' ? keystoreAvailable : password.length >= MIN_PASSWORD && password === confirm;
  return { tooShort, mismatch, canCreate };
}

export function SetupCard() {
  const linux = onLinux();
  const account = linux ? 'keyring' : 'Windows account';
  const tooltipAccount = linux ? 'system keyring' : 'Windows account';
  const [keystore, setKeystore] = useState<KeystoreInfo | null>(null);
  const [mode, setMode] = useState<'password' | 'keystore'>('password');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    vaultApi.vaultKeystore().then(
      (info) => {
        if (!live) return;
        setKeystore(info);
        if (!info.available) setMode('password');
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const keystoreAvailable = keystore?.available === true;
  const { tooShort, mismatch, canCreate } = setupState(mode, keystoreAvailable, password, confirm);
  const tooltip = !canCreate
    ? 'Enter the same password, at least 8 characters, in both fields.'
    : mode === 'password'
      ? 'Creates the encrypted vault, protected by this password. It cannot be recovered if you forget it.'
      : `Creates the encrypted vault, unlocked by your ${tooltipAccount}.`;

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!canCreate || busy) return;
    setBusy(true);
    setError(null);
    newVaultOffer?.offer(true);
    try {
      setVault(await vaultApi.vaultInitialize(mode === 'password' ? password : null));
    } catch (e) {
      newVaultOffer?.offer(false);
      setError(errorMessage(e));
      setBusy(false);
    }
  }

  return (
    <GateFrame>
      <form className="gate-card" onSubmit={submit} aria-labelledby="setup-title">
        <h1 id="setup-title">Set up your vault</h1>
        <p className="lead">Hosts, credentials and settings are always encrypted on this computer. Choose what protects the key.</p>
        <fieldset className="radio-cards" disabled={busy}>
          <label className={mode === 'password' ? 'radio-card selected' : 'radio-card'}>
            <input type="radio" name="vault-mode" checked={mode === 'password'} onChange={() => setMode('password')} />
            <span className="radio-card-title">Protect with an app password</span>
            <span className="radio-card-text">You type it each time the app starts or unlocks.</span>
          </label>
          <label
            className={`radio-card${mode === 'keystore' ? ' selected' : ''}${keystore && !keystoreAvailable ? ' disabled' : ''}`}
          >
            <input
              type="radio"
              name="vault-mode"
              checked={mode === 'keystore'}
              disabled={keystore !== null && !keystoreAvailable}
              onChange={() => setMode('keystore')}
            />
            <span className="radio-card-title">
              {linux ? 'Use my system keyring (no app password)' : 'Use my Windows account (no app password)'}
            </span>
            <span className="radio-card-text">
              {keystore && !keystoreAvailable
                ? keystore.reason || 'Not available on this computer.'
                : linux
                  ? // Unlocking still takes a click on Unlock (and the keyring's own password while it is locked).
                    'No app password to type: Unlock takes the key from your keyring while you are signed in.'
                  : 'Unlocks automatically when you are signed in.'}
            </span>
          </label>
        </fieldset>
        <p className="fine">
          An app password keeps the vault safe even from someone signed in as you, while your {account} is more convenient but
          protects it only as well as your sign-in does.
        </p>
        {mode === 'password' && (
          <div className="fields">
            <label className="field">
              <span className="field-label">App password</span>
              <input
                type="password"
                autoFocus
                value={password}
                disabled={busy}
                aria-invalid={tooShort || undefined}
                onChange={(e) => setPassword(e.target.value)}
              />
              <span className={tooShort ? 'field-hint error' : 'field-hint'}>
                At least 8 characters. It cannot be recovered if you forget it.
              </span>
            </label>
            <label className="field">
              <span className="field-label">Confirm password</span>
              <input
                type="password"
                value={confirm}
                disabled={busy}
                aria-invalid={mismatch || undefined}
                onChange={(e) => setConfirm(e.target.value)}
              />
              {mismatch && <span className="field-hint error">The passwords do not match.</span>}
            </label>
          </div>
        )}
        {error && (
          <div className="alert" role="alert">
            {error}
          </div>
        )}
        <button type="submit" className="button primary wide" disabled={!canCreate || busy} title={tooltip}>
          Create vault
        </button>
      </form>
    </GateFrame>
  );
}

// Page-wide: the Hello prompt is offered by itself only once per page load.
let helloOffered = false;
let seenUnlocked = false;
export function noteUnlocked(): void {
  seenUnlocked = true;
}

function helloFailureText(error: unknown): string {
  if (isApiError(error)) {
    if (error.code === 'cancelled') return 'Windows Hello was cancelled.';
    if (error.code === 'wrongPassword') return 'That password is not correct.';
  }
  return errorMessage(error);
}

export function UnlockCard({ passwordRequired }: { passwordRequired: boolean }) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [hello, setHello] = useState<HelloStatus | null>(null);
  const [helloRunning, setHelloRunning] = useState(false);
  const passwordRef = useRef<HTMLInputElement>(null);
  const update = useStore(appUpdateStore, (s) => s.info?.version ?? null);
  const helloOn = passwordRequired && hello?.supported === true && hello.enabled;

  async function helloUnlock() {
    setHelloRunning(true);
    setError(null);
    try {
      setVault(await vaultApi.vaultHelloUnlock());
    } catch (e) {
      setError(helloFailureText(e));
      if (isApiError(e) && e.code === 'helloKeyLost') {
        setHello((h) => (h ? { ...h, enabled: false, keyLost: true } : h));
        passwordRef.current?.focus();
      }
    } finally {
      setHelloRunning(false);
    }
  }

  useEffect(() => {
    if (!passwordRequired) return;
    let live = true;
    vaultApi.vaultHelloStatus().then(
      (status) => {
        if (!live) return;
        setHello(status);
        if (status.enabled && status.available && !helloOffered && !seenUnlocked) {
          helloOffered = true;
          void helloUnlock();
        }
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // Asked once per card.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [passwordRequired]);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy || (passwordRequired && password.length === 0)) return;
    setBusy(true);
    setError(null);
    try {
      setVault(await vaultApi.vaultUnlock(passwordRequired ? password : null));
    } catch (e) {
      setError(isApiError(e) && e.code === 'wrongPassword' ? 'That password is not correct.' : errorMessage(e));
      setPassword('');
      setBusy(false);
      passwordRef.current?.focus();
    }
  }

  const lead = passwordRequired
    ? helloOn
      ? 'Unlock with Windows Hello, or enter your app password.'
      : 'Enter your app password to unlock your hosts and sessions.'
    : onLinux()
      ? 'Your vault key is kept in your system keyring. If the keyring is locked, it asks for its password.'
      : 'Your vault is protected by your Windows account.';

  return (
    <GateFrame>
      <form className="gate-card narrow" onSubmit={submit} aria-labelledby="unlock-title">
        <div className="lock-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24" width="28" height="28">
            <path
              fill="currentColor"
              d="M12 2a5 5 0 0 0-5 5v3H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-8a2 2 0 0 0-2-2h-1V7a5 5 0 0 0-5-5Zm-3 8V7a3 3 0 1 1 6 0v3H9Z"
            />
          </svg>
        </div>
        <h1 id="unlock-title">Locked</h1>
        <p className="lead">{lead}</p>
        {update && <p className="muted">{`Qorvane ${update} is available. Unlock to see what's new and install it.`}</p>}
        {helloOn && (
          <button type="button" className="button primary wide" autoFocus disabled={helloRunning} onClick={() => void helloUnlock()}>
            {helloRunning ? 'Waiting for Windows Hello…' : 'Unlock with Windows Hello'}
          </button>
        )}
        {passwordRequired && (
          <label className="field">
            <span className="field-label">App password</span>
            <input
              ref={passwordRef}
              type="password"
              autoFocus={!helloOn}
              value={password}
              disabled={busy}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
        )}
        {error && (
          <div className="alert" role="alert">
            {error}
          </div>
        )}
        <button
          type="submit"
          className={helloOn ? 'button wide' : 'button primary wide'}
          autoFocus={!passwordRequired}
          disabled={busy || (passwordRequired && password.length === 0)}
        >
          {helloOn ? 'Unlock with password' : 'Unlock'}
        </button>
      </form>
    </GateFrame>
  );
}
