// Asks for the values of a clip's placeholders before it is sent, with a
// live preview of what will be typed.

import { type FormEvent, useState } from 'react';

import { Modal } from '../base/ui/modal';
import { useStore } from '../base/store';
import { fillPlaceholders, placeholderIntro } from './clip_rules';
import { answerPlaceholders, clipsStore, type PlaceholderRequest, rememberedValues } from './clips_store';

function PlaceholderDialog({ request }: { request: PlaceholderRequest }) {
  const [values, setValues] = useState<Record<string, string>>(() =>
    Object.fromEntries(request.names.map((n) => [n, rememberedValues.get(n) ?? ''])),
  );
  const complete = request.names.every((n) => (values[n] ?? '') !== '');
  const sendTitle = !complete
    ? 'Fill in every placeholder first'
    : request.run
      ? 'Types the command into the chosen terminals and presses Enter, so it runs on those hosts.'
      : 'Types the command into the chosen terminals without pressing Enter.';

  function submit(event: FormEvent) {
    event.preventDefault();
    if (complete) answerPlaceholders(values);
  }

  return (
    <Modal
      title="Fill in placeholders"
      onClose={() => answerPlaceholders(null)}
      footer={
        <>
          <button type="button" className="button" onClick={() => answerPlaceholders(null)}>
            Cancel
          </button>
          <button type="submit" form="clip-placeholders" className="button primary" disabled={!complete} title={sendTitle}>
            {request.run ? 'Send and run' : 'Send'}
          </button>
        </>
      }
    >
      <form id="clip-placeholders" className="fields" onSubmit={submit}>
        <p>{placeholderIntro(request.title, request.names.length)}</p>
        {request.names.map((name) => (
          <label key={name} className="field">
            <span className="field-label">{name}</span>
            <input
              type="text"
              className="mono"
              spellCheck={false}
              value={values[name] ?? ''}
              onChange={(e) => setValues((v) => ({ ...v, [name]: e.target.value }))}
            />
          </label>
        ))}
        <div className="field">
          <span className="field-label">{request.run ? 'Will send and run' : 'Will send'}</span>
          <pre className="clip-preview">{fillPlaceholders(request.text, values)}</pre>
        </div>
      </form>
    </Modal>
  );
}

// A new request is a new dialog with its own fields.
const requestKeys = new WeakMap<PlaceholderRequest, number>();
let nextKey = 1;

function keyOf(request: PlaceholderRequest): number {
  let key = requestKeys.get(request);
  if (key === undefined) requestKeys.set(request, (key = nextKey++));
  return key;
}

export function PlaceholderDialogHost() {
  const request = useStore(clipsStore, (s) => s.placeholder);
  return request ? <PlaceholderDialog key={keyOf(request)} request={request} /> : null;
}
