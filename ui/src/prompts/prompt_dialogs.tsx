// One engine question at a time, in the prompt layer above every other
// dialog. Closing a dialog sends the refusing answer so the operation
// waiting on it never hangs.

import { type FormEvent, useState } from 'react';

import { env } from '../base/api/env';
import { promptCaptionStore, sessionlessCaption } from '../base/prompt_caption';
import { Modal } from '../base/ui/modal';
import { useStore } from '../base/store';
import { FileConflictDialog } from './file_conflict_dialog';
import { answerPrompt, mayShow, type PromptRequest, promptStore, refusal } from './prompt_store';

const s = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

function hostPort(host: string, port: unknown): string {
  return `${host}:${s(port)}`;
}

// A prompt with no session is captioned by the operation that asked.
function useContextLine(request: PromptRequest): string | null {
  const running = useStore(promptCaptionStore, (s) => s.running);
  return request.sessionId ? null : sessionlessCaption(running);
}

function HostKeyUnknown({ request, answer }: { request: PromptRequest; answer(accept: boolean): void }) {
  const context = useContextLine(request);
  const k = request.kind;
  const host = s(k.host);
  const where = Number(k.port) !== 22 ? hostPort(host, k.port) : host;
  return (
    <Modal
      layer="prompt"
      title="Unknown host key"
      context={context}
      onClose={() => answer(false)}
      footer={
        <>
          <button type="button" className="button" onClick={() => answer(false)}>
            Cancel
          </button>
          <button
            type="button"
            className="button primary"
            data-autofocus=""
            title="Saves this host key as trusted and connects. Only do this if the fingerprint matches the server."
            onClick={() => answer(true)}
          >
            Trust and connect
          </button>
        </>
      }
    >
      <p>{`This is the first connection to ${where}. Check that the fingerprint matches the server before trusting it.`}</p>
      <dl className="prompt-grid">
        <dt>Host</dt>
        <dd className="mono">{hostPort(host, k.port)}</dd>
        <dt>Key type</dt>
        <dd>{s(k.keyType)}</dd>
      </dl>
      <div className="field">
        <span className="field-label">Fingerprint</span>
        <div className="fingerprint">{s(k.fingerprint)}</div>
      </div>
    </Modal>
  );
}

function HostKeyChanged({ request, answer }: { request: PromptRequest; answer(accept: boolean): void }) {
  const context = useContextLine(request);
  const k = request.kind;
  const [understood, setUnderstood] = useState(false);
  const known = Array.isArray(k.knownFingerprints) ? (k.knownFingerprints as unknown[]).map(s) : [];
  return (
    <Modal
      layer="prompt"
      alert
      tone="danger"
      title="Warning: host key changed"
      context={context}
      onClose={() => answer(false)}
      footer={
        <>
          <button
            type="button"
            className="button danger"
            disabled={!understood}
            title={
              understood
                ? 'Replaces the trusted key with the new one and connects. Only do this if you know why the key changed.'
                : 'Tick "I understand this could be an attack" first.'
            }
            onClick={() => answer(true)}
          >
            Replace key and connect
          </button>
          <button type="button" className="button primary" data-autofocus="" onClick={() => answer(false)}>
            Cancel
          </button>
        </>
      }
    >
      <div className="alert">
        <strong>{`The key for ${hostPort(s(k.host), k.port)} is different from the one you trusted.`}</strong>
        <p>
          Someone could be intercepting this connection (a man-in-the-middle attack), or the server was reinstalled. Do not continue unless you
          know why the key changed.
        </p>
      </div>
      <div className="field">
        <span className="field-label">{known.length > 1 ? 'Known fingerprints' : 'Known fingerprint'}</span>
        {known.map((f) => (
          <div key={f} className="fingerprint">
            {f}
          </div>
        ))}
      </div>
      <div className="field">
        <span className="field-label">{`New fingerprint (${s(k.keyType)})`}</span>
        <div className="fingerprint">{s(k.fingerprint)}</div>
      </div>
      <label className="check">
        <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
        I understand this could be an attack
      </label>
    </Modal>
  );
}

const SECRETS: Record<string, { title: string; text(k: Record<string, unknown>): string; field: string; hint: string; tip(k: Record<string, unknown>): string }> = {
  password: {
    title: 'Password required',
    text: (k) => `Enter the password for ${s(k.username)}@${s(k.host)}.`,
    field: 'Password',
    hint: 'Used for this connection only; it is not saved.',
    tip: (k) => `Sends the password to ${s(k.host)} for this connection only. It is not saved.`,
  },
  keyPassphrase: {
    title: 'Key passphrase required',
    text: (k) => `Enter the passphrase for ${s(k.keyLabel)}.`,
    field: 'Passphrase',
    hint: 'Used for this connection only; it is not saved.',
    tip: () => 'Unlocks the key with this passphrase for this connection only. It is not saved.',
  },
  sudoPassword: {
    title: 'Sudo password required',
    text: (k) => `Enter the sudo password for ${s(k.username)} on ${s(k.host)}. This change needs root.`,
    field: 'Password',
    hint: 'Used for this change only; it is not saved. Some systems (openSUSE by default) ask for root\'s password instead.',
    tip: (k) => `Sends the password to ${s(k.host)} for this change only. It is not saved.`,
  },
};

function SecretPrompt({ request, answer }: { request: PromptRequest; answer(value: string | null): void }) {
  const context = useContextLine(request);
  const texts = SECRETS[request.kind.kind]!;
  const [value, setValue] = useState('');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    answer(value);
  };
  return (
    <Modal
      layer="prompt"
      size="narrow"
      title={texts.title}
      context={context}
      onClose={() => answer(null)}
      footer={
        <>
          <button type="button" className="button" onClick={() => answer(null)}>
            Cancel
          </button>
          <button type="submit" form={`prompt-${request.id}`} className="button primary" title={texts.tip(request.kind)}>
            Continue
          </button>
        </>
      }
    >
      <form id={`prompt-${request.id}`} className="fields" onSubmit={submit}>
        {request.kind.again === true && (
          <p className="field-error" role="alert">
            Sudo did not accept that password. Try again.
          </p>
        )}
        <p>{texts.text(request.kind)}</p>
        <label className="field">
          <span className="field-label">{texts.field}</span>
          <input type="password" autoComplete="off" value={value} onChange={(e) => setValue(e.target.value)} />
          <span className="field-hint">{texts.hint}</span>
        </label>
      </form>
    </Modal>
  );
}

export function questionLabel(prompt: string, n: number): string {
  const label = prompt.trim().replace(/:$/, '').trim();
  return label || `Response ${n}`;
}

function KeyboardInteractive({ request, answer }: { request: PromptRequest; answer(responses: string[] | null): void }) {
  const context = useContextLine(request);
  const k = request.kind;
  const prompts = Array.isArray(k.prompts) ? (k.prompts as Array<{ prompt: string; echo: boolean }>) : [];
  const [values, setValues] = useState(() => prompts.map(() => ''));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    answer(values);
  };
  return (
    <Modal
      layer="prompt"
      size="narrow"
      title={s(k.name) || 'Authentication required'}
      context={context}
      onClose={() => answer(null)}
      footer={
        <>
          <button type="button" className="button" onClick={() => answer(null)}>
            Cancel
          </button>
          <button type="submit" form={`prompt-${request.id}`} className="button primary" title={`Sends your answers to ${s(k.host)} to log in.`}>
            Continue
          </button>
        </>
      }
    >
      <form id={`prompt-${request.id}`} className="fields" onSubmit={submit}>
        <p className="mono">{`${s(k.username)}@${s(k.host)}`}</p>
        {s(k.instructions) && <p style={{ whiteSpace: 'pre-line' }}>{s(k.instructions)}</p>}
        {prompts.map((p, i) => (
          <label key={i} className="field">
            <span className="field-label">{questionLabel(p.prompt, i + 1)}</span>
            <input
              type={p.echo ? 'text' : 'password'}
              autoComplete="off"
              data-autofocus={i === 0 ? '' : undefined}
              value={values[i]}
              onChange={(e) => setValues(values.map((v, j) => (j === i ? e.target.value : v)))}
            />
          </label>
        ))}
      </form>
    </Modal>
  );
}

export function PromptHost() {
  const queue = useStore(promptStore, (st) => st.queue);
  const windows = useStore(promptStore, (st) => st.windows);
  const heldElsewhere = useStore(promptStore, (st) => st.heldElsewhere);
  const info = env();
  const view = {
    label: info.windowLabel,
    isMain: info.isMainWindow,
    multiWindow: info.capabilities.multiWindow,
    ownSessions: new Set<string>(),
    windows,
    heldElsewhere,
  };
  const request = queue.find((r) => mayShow(r, view));
  if (!request) return null;
  const kind = request.kind.kind;
  const key = request.id;
  if (kind === 'hostKeyUnknown') return <HostKeyUnknown key={key} request={request} answer={(accept) => void answerPrompt(key, { kind: 'hostKey', accept })} />;
  if (kind === 'hostKeyChanged') return <HostKeyChanged key={key} request={request} answer={(accept) => void answerPrompt(key, { kind: 'hostKey', accept })} />;
  if (kind in SECRETS) return <SecretPrompt key={key} request={request} answer={(value) => void answerPrompt(key, { kind: 'secret', value })} />;
  if (kind === 'keyboardInteractive')
    return <KeyboardInteractive key={key} request={request} answer={(responses) => void answerPrompt(key, { kind: 'keyboardInteractive', responses })} />;
  if (kind === 'fileConflict')
    return <FileConflictDialog key={key} request={request} answer={(action, applyToAll) => void answerPrompt(key, { kind: 'conflict', action, applyToAll })} />;
  // A question this build cannot show is refused so nothing waits on it.
  void answerPrompt(key, refusal(kind));
  return null;
}
