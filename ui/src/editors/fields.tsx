// Small inputs the editors share: colour swatches and the tag field.

import { type KeyboardEvent, useId, useState } from 'react';

import { addTag, COLOUR_NAMES, COLOURS } from './validation';

export function ColourSwatches({ value, onChange }: { value: string | null; onChange(colour: string | null): void }) {
  return (
    <div className="swatches" role="group" aria-label="Colour">
      <button type="button" className="swatch none" aria-label="No colour" title="No colour" aria-pressed={value === null} onClick={() => onChange(null)} />
      {COLOURS.map((c) => (
        <button key={c} type="button" className="swatch" style={{ background: c }} aria-label={COLOUR_NAMES[c] ?? c} title={COLOUR_NAMES[c] ?? c} aria-pressed={value === c} onClick={() => onChange(c)} />
      ))}
    </div>
  );
}

export function TagsField({ tags, onChange, suggestions }: { tags: string[]; onChange(tags: string[]): void; suggestions: string[] }) {
  const [text, setText] = useState('');
  const listId = useId();
  const commit = (typed: string) => {
    onChange(addTag(tags, typed));
    setText('');
  };
  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      commit(text);
    } else if (event.key === 'Backspace' && text === '' && tags.length > 0) {
      onChange(tags.slice(0, -1));
    }
  }
  return (
    <div className="tags-input">
      {tags.map((t) => (
        <span key={t} className="chip">
          {t}
          <button type="button" aria-label={`Remove ${t}`} onClick={() => onChange(tags.filter((x) => x !== t))}>
            ×
          </button>
        </span>
      ))}
      <input
        type="text"
        aria-label="Tags"
        list={listId}
        value={text}
        onChange={(e) => (e.target.value.endsWith(',') ? commit(e.target.value) : setText(e.target.value))}
        onKeyDown={onKeyDown}
        onBlur={() => text.trim() && commit(text)}
      />
      <datalist id={listId}>
        {suggestions.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
    </div>
  );
}
