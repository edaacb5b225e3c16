// The quick picker: finds a clip by typing and sends it to the active
// terminal without leaving the keyboard.

import './clips.css';

import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from 'react';

import { Modal } from '../base/ui/modal';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { buildTreeIndex } from '../tree';
import { clipDisplayLabel, clipMatches, filterWords, groupClips, lineCount } from './clip_rules';
import { closePicker, clipsStore, sendClip } from './clips_store';
import type { Clip } from './types';

const PAGE = 8;

// The host's pinned and recent entries, then the global ones.
export function pickerClips(list: Clip[], hostId: string | null, filter: string): Clip[] {
  const words = filterWords(filter);
  const groups = hostId ? [groupClips(list, hostId, true), groupClips(list, hostId, false)] : [];
  groups.push(groupClips(list, null, true), groupClips(list, null, false));
  return groups.flat().filter((c) => clipMatches(c, words));
}

// Up and Down wrap around; a page stops at the ends.
export function pickerStep(at: number, count: number, key: string): number {
  if (count === 0) return 0;
  switch (key) {
    case 'ArrowDown':
      return (at + 1) % count;
    case 'ArrowUp':
      return (at - 1 + count) % count;
    case 'PageDown':
      return Math.min(count - 1, at + PAGE);
    case 'PageUp':
      return Math.max(0, at - PAGE);
    default:
      return at;
  }
}

function QuickClipPicker() {
  const list = useStore(clipsStore, (s) => s.list);
  const hostId = useStore(clipsStore, (s) => s.hostId);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const hostName = useMemo(() => (hostId ? buildTreeIndex(tree).hosts.get(hostId)?.name : undefined), [tree, hostId]);
  const [text, setText] = useState('');
  const [at, setAt] = useState(0);
  const listRef = useRef<HTMLUListElement>(null);
  const shown = useMemo(() => pickerClips(list, hostId, text), [list, hostId, text]);
  const selected = Math.min(at, Math.max(0, shown.length - 1));

  useEffect(() => {
    listRef.current?.querySelector(`[data-index="${selected}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  function send(clip: Clip | undefined, run?: boolean) {
    if (!clip) return;
    closePicker();
    void sendClip(clip, { activeOnly: true, ...(run ? { run: true } : {}) });
  }

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      send(shown[selected], event.shiftKey);
      return;
    }
    if (['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp'].includes(event.key)) {
      event.preventDefault();
      setAt(pickerStep(selected, shown.length, event.key));
    }
  }

  const placeholder = `Find a clip${hostName ? ` (${hostName} and Global)` : ''}`;
  return (
    <Modal title="Send a clip" onClose={closePicker} size="narrow" className="clip-picker">
      <div className="search-field">
        <input
          type="search"
          placeholder={placeholder}
          aria-label={placeholder}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setAt(0);
          }}
          onKeyDown={onKeyDown}
          data-autofocus
        />
      </div>
      {shown.length === 0 ? (
        <p className="clip-empty">
          {list.length > 0 && text.trim() !== ''
            ? 'No clips match.'
            : 'No clips yet. Copy text in a terminal, or add commands in the clips pane (Ctrl+Shift+B).'}
        </p>
      ) : (
        <ul ref={listRef} className="clip-picker-list" role="listbox" aria-label="Clips">
          {shown.map((clip, i) => {
            const lines = lineCount(clip.text);
            return (
              <li
                key={clip.id}
                data-index={i}
                role="option"
                aria-selected={i === selected}
                className={`clip-picker-item${i === selected ? ' selected' : ''}`}
                title={clip.text}
                onMouseMove={() => i !== selected && setAt(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => send(clip)}
              >
                <span className="clip-picker-label">{clipDisplayLabel(clip)}</span>
                <span className="clip-picker-meta">
                  {clip.hostId ? hostName : 'Global'}
                  {lines > 1 && ` · ${lines} lines`}
                  {clip.runOnSend && ' · runs'}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <footer className="clip-picker-keys">
        <span>
          <kbd>Enter</kbd> to send
        </span>
        <span>
          <kbd>Shift</kbd>+<kbd>Enter</kbd> to send and run
        </span>
        <span>
          <kbd>Esc</kbd> to close
        </span>
      </footer>
    </Modal>
  );
}

export function QuickClipPickerHost() {
  const open = useStore(clipsStore, (s) => s.pickerOpen);
  return open ? <QuickClipPicker /> : null;
}
