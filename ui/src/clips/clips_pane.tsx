// The clips pane beside the terminals: the global section and the active
// host's section, each with pinned and recent entries, the "Send to"
// choice, a form to add commands, and in-place editing and reordering.

import './clips.css';

import {
  type DragEvent,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';

import { coreDataStore } from '../base/core_data';
import { clipRowActions } from './clip_slots';
import { useStore } from '../base/store';
import { activeTerminal, tabsStore } from '../terminal';
import { buildTreeIndex, groupPath } from '../tree';
import {
  activeHostId,
  clipMatches,
  filterWords,
  groupClips,
  lineCount,
  reachText,
  resolveTargets,
  targetEntry,
  windowPanes,
} from './clip_rules';
import {
  clearRecent,
  clipsStore,
  currentTargets,
  moveClip,
  nudgeClip,
  removeClip,
  saveClip,
  sendClip,
  setCapturePaused,
  setPaneOpen,
  setPaneWidth,
  takeFilterFocus,
  updateClip,
} from './clips_store';
import type { Clip, SendTarget } from './types';

const CLIP_TYPE = 'application/x-qor-clip';

const glyphs: Record<string, string> = {
  run: 'M5 3.5v9l7-4.5z',
  pin: 'M6 2.5h4M7 2.5v4L4.5 9h7L9 6.5v-4M8 9v4.5',
  edit: 'M3 13l.6-2.6L10.5 3.5l2 2-6.9 6.9zM9.5 4.5l2 2',
  remove: 'M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9',
  pause: 'M5.5 3.5v9M10.5 3.5v9',
  close: 'M4 4l8 8M12 4l-8 8',
  hosts: 'M2.5 3.5h11v4h-11zM2.5 9.5h11v4h-11zM5 5.5h.01M5 11.5h.01',
};

function Glyph({ name }: { name: string }) {
  return (
    <svg className="icon" viewBox="0 0 16 16" width={14} height={14} aria-hidden="true">
      <path d={glyphs[name] ?? ''} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function autoRows(text: string, min: number, max: number): number {
  return Math.max(min, Math.min(max, lineCount(text)));
}

function draggedClip(event: DragEvent): string | null {
  return event.dataTransfer.getData(CLIP_TYPE) || null;
}

function carriesClip(event: DragEvent): boolean {
  return Array.from(event.dataTransfer.types).includes(CLIP_TYPE);
}

// A place a dragged clip can be dropped on: marked while a clip is over it;
// `drop` gets the clip's id.
function useClipDrop(drop: (id: string) => void) {
  const [over, setOver] = useState(false);
  return {
    over,
    handlers: {
      onDragOver: (e: DragEvent) => {
        if (!carriesClip(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        setOver(true);
      },
      onDragLeave: () => setOver(false),
      onDrop: (e: DragEvent) => {
        setOver(false);
        const id = draggedClip(e);
        if (!id) return;
        e.preventDefault();
        drop(id);
      },
    },
  };
}

function focusClipRow(id: string): void {
  requestAnimationFrame(() => document.querySelector<HTMLElement>(`.clips-pane [data-clip-id="${id}"]`)?.focus());
}

function clipTooltip(clip: Clip): string {
  return `${clip.text}\n\nClick to send${clip.runOnSend ? ' and run' : ''}. Alt+↑/↓ moves, F2 edits, Delete removes.`;
}

function ClipEditor({ clip, onDone }: { clip: Clip; onDone(): void }) {
  const [text, setText] = useState(clip.text);
  const [label, setLabel] = useState(clip.label ?? '');
  const [run, setRun] = useState(clip.runOnSend);
  const blank = text.trim() === '';

  async function save() {
    if (blank) return;
    if (await updateClip(clip, { text, label: label.trim() === '' ? null : label, runOnSend: run })) {
      onDone();
      focusClipRow(clip.id);
    }
  }

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onDone();
      focusClipRow(clip.id);
    } else if (event.key === 'Enter' && (event.ctrlKey || (!event.shiftKey && !text.includes('\n')))) {
      event.preventDefault();
      void save();
    }
  }

  return (
    <div className="clip-editor" onKeyDown={onKeyDown}>
      <textarea
        className="mono"
        aria-label="Text"
        rows={autoRows(text, 2, 8)}
        value={text}
        spellCheck={false}
        autoFocus
        onChange={(e) => setText(e.target.value)}
      />
      <input type="text" placeholder="Label (optional)" aria-label="Label (optional)" value={label} onChange={(e) => setLabel(e.target.value)} />
      <div className="clip-editor-foot">
        <label className="check inline">
          <input type="checkbox" checked={run} onChange={(e) => setRun(e.target.checked)} />
          <span>Run on send</span>
        </label>
        <span className="toolbar-spacer" />
        <button type="button" className="button small ghost" onClick={onDone}>
          Cancel
        </button>
        <button type="button" className="button small primary" disabled={blank} onClick={() => void save()}>
          Save
        </button>
      </div>
    </div>
  );
}

function ClipRow({ clip }: { clip: Clip }) {
  const [editing, setEditing] = useState(false);
  const [dropSide, setDropSide] = useState<'before' | 'after' | null>(null);
  const lines = lineCount(clip.text);

  if (editing) {
    return (
      <li className="clip-row editing">
        <ClipEditor clip={clip} onDone={() => setEditing(false)} />
      </li>
    );
  }

  function onKeyDown(event: KeyboardEvent<HTMLLIElement>) {
    if (event.target !== event.currentTarget) return;
    if (event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      event.preventDefault();
      void nudgeClip(clip, event.key === 'ArrowUp' ? -1 : 1).then(() => focusClipRow(clip.id));
    } else if (event.key === 'F2') {
      event.preventDefault();
      setEditing(true);
    } else if (event.key === 'Delete') {
      event.preventDefault();
      void removeClip(clip);
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      void sendClip(clip, event.shiftKey ? { run: true } : {});
    }
  }

  function sideOf(event: DragEvent<HTMLLIElement>): 'before' | 'after' {
    const rect = event.currentTarget.getBoundingClientRect();
    return event.clientY < rect.top + rect.height / 2 ? 'before' : 'after';
  }

  function onDragOver(event: DragEvent<HTMLLIElement>) {
    if (!carriesClip(event)) return;
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = 'move';
    setDropSide(sideOf(event));
  }

  function onDrop(event: DragEvent<HTMLLIElement>) {
    const id = draggedClip(event);
    setDropSide(null);
    if (!id) return;
    event.preventDefault();
    event.stopPropagation();
    if (id !== clip.id) void moveClip(id, clip.hostId ?? null, clip.pinned, clip.id, sideOf(event));
  }

  function button(name: string, title: string, action: () => void, pressed?: boolean) {
    return (
      <button
        type="button"
        className={`icon-button clip-action${pressed ? ' on' : ''}`}
        title={title}
        aria-label={title}
        aria-pressed={pressed}
        onClick={(e: MouseEvent) => {
          e.stopPropagation();
          action();
        }}
      >
        <Glyph name={name} />
      </button>
    );
  }

  return (
    <li
      className={`clip-row${dropSide ? ` drop-${dropSide}` : ''}`}
      data-clip-id={clip.id}
      tabIndex={0}
      title={clipTooltip(clip)}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData(CLIP_TYPE, clip.id);
        e.dataTransfer.setData('text/plain', clip.text);
        e.dataTransfer.effectAllowed = 'copyMove';
      }}
      onDragOver={onDragOver}
      onDragLeave={() => setDropSide(null)}
      onDrop={onDrop}
      onClick={(e) => void sendClip(clip, e.shiftKey ? { run: true } : {})}
      onKeyDown={onKeyDown}
    >
      <div className="clip-main">
        {clip.label && <span className="clip-label">{clip.label}</span>}
        <span className="clip-text mono">{clip.text.split(/\r\n|\r|\n/)[0]}</span>
        <span className="clip-meta">
          {lines > 1 && <span>{`${lines} lines`}</span>}
          {clip.runOnSend && (
            <span className="clip-runs" title="Press Enter after sending">
              <Glyph name="run" /> runs
            </span>
          )}
        </span>
      </div>
      <div className="clip-actions">
        {button('run', clip.runOnSend ? 'Run on send: on' : 'Run on send: off', () => void updateClip(clip, { runOnSend: !clip.runOnSend }), clip.runOnSend)}
        {button('pin', clip.pinned ? 'Unpin' : 'Pin', () => void updateClip(clip, { pinned: !clip.pinned }), clip.pinned)}
        {button('edit', 'Edit (F2)', () => setEditing(true))}
        {button('remove', 'Remove (Delete)', () => void removeClip(clip))}
        {clipRowActions.map((action) => (
          <span key={action.title}>{button(action.glyph, action.title, () => action.run(clip, currentTargets().map((t) => t.sessionId)))}</span>
        ))}
      </div>
    </li>
  );
}

function ClipGroup({ title, clips, hostId, pinned, empty }: { title: string; clips: Clip[]; hostId: string | null; pinned: boolean; empty: string }) {
  // Dropped below the entries: last in this group, taking its pin state.
  const { over, handlers } = useClipDrop((id) => void moveClip(id, hostId, pinned, null, 'after'));
  return (
    <div className={`clip-group${over ? ' drop-target' : ''}`} {...handlers}>
      <h4 className="clip-group-title">{title}</h4>
      {clips.length === 0 ? (
        <p className="clip-empty">{empty}</p>
      ) : (
        <ul className="clip-list">
          {clips.map((c) => (
            <ClipRow key={c.id} clip={c} />
          ))}
        </ul>
      )}
    </div>
  );
}

function ClipSection({ hostId, name, list, words }: { hostId: string | null; name: string; list: Clip[]; words: string[] }) {
  const pinned = groupClips(list, hostId, true);
  const recent = groupClips(list, hostId, false);
  const filtering = words.length > 0;
  // Dropped on the head: first in this section, keeping its pin state.
  const { over, handlers } = useClipDrop((id) => {
    const clip = list.find((c) => c.id === id);
    if (clip) void moveClip(clip.id, hostId, clip.pinned, null, 'before');
  });
  const match = (c: Clip) => clipMatches(c, words);
  return (
    <section className="clip-section" aria-label={name}>
      <header className={`clip-section-head${over ? ' drop-target' : ''}`} {...handlers}>
        <div className="clip-section-title">
          <h3>{hostId ? name : 'Global'}</h3>
          <span className="clip-section-sub">{hostId ? `Entries for ${name}` : 'Entries for every host'}</span>
        </div>
        <span className="clip-count">{pinned.length + recent.length}</span>
        <button
          type="button"
          className="button small ghost"
          disabled={recent.length === 0}
          title="Remove this section's unpinned entries. You can undo it from the notice that appears."
          onClick={() => void clearRecent(hostId, hostId ? name : 'Global')}
        >
          Clear recent
        </button>
      </header>
      <ClipGroup
        title="Pinned"
        clips={pinned.filter(match)}
        hostId={hostId}
        pinned
        empty={filtering ? 'No matches.' : 'Nothing pinned yet. Add a command above, or drag an entry here.'}
      />
      <ClipGroup
        title="Recent"
        clips={recent.filter(match)}
        hostId={hostId}
        pinned={false}
        empty={
          filtering
            ? 'No matches.'
            : hostId
              ? "Text you copy in this host's terminals appears here."
              : 'Copies from quick connections and other programs appear here.'
        }
      />
    </section>
  );
}

function AddCommand({ hostId, hostName }: { hostId: string | null; hostName: string | undefined }) {
  const scope = useStore(clipsStore, (s) => s.addScope);
  const [text, setText] = useState('');
  const [label, setLabel] = useState('');
  const [pinned, setPinned] = useState(true);
  const [run, setRun] = useState(false);
  const [focused, setFocused] = useState(false);
  const pressing = useRef(false);
  const open = focused || text !== '';
  const toHost = scope === 'host' && hostId !== null;

  async function add() {
    if (text.trim() === '') return;
    const ok = await saveClip(null, { hostId: toHost ? hostId : null, text, label: label.trim() === '' ? null : label, pinned, runOnSend: run });
    if (ok) {
      setText('');
      setLabel('');
      setRun(false);
    }
  }

  function onTextKey(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void add();
    } else if (event.key === 'Escape' && text !== '') {
      event.preventDefault();
      event.stopPropagation();
      setText('');
    }
  }

  // A press elsewhere takes the focus before its click lands: folding the
  // form at once would move the entries under the pointer, and the click
  // would miss the entry that was pressed. It folds once the press is over.
  useEffect(() => {
    const down = () => (pressing.current = true);
    const up = () => (pressing.current = false);
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('pointerup', up, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('pointerup', up, true);
    };
  }, []);

  function onBlur(event: FocusEvent<HTMLDivElement>) {
    const form = event.currentTarget;
    if (form.contains(event.relatedTarget as Node | null)) return;
    const fold = () => {
      if (!form.contains(document.activeElement)) setFocused(false);
    };
    if (!pressing.current) {
      fold();
      return;
    }
    window.addEventListener('pointerup', () => setTimeout(fold, 0), { once: true });
  }

  return (
    <div className={`clip-add${open ? ' open' : ''}`} onFocus={() => setFocused(true)} onBlur={onBlur}>
      <textarea
        className="mono"
        placeholder="Add a command…"
        aria-label="Add a command…"
        title="Type or paste a command. Enter saves; Shift+Enter starts a new line. {{name}} asks for a value when sent."
        rows={autoRows(text, 1, 6)}
        value={text}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onTextKey}
      />
      {open && (
        <div className="clip-add-more">
          <input type="text" placeholder="Label (optional)" aria-label="Label (optional)" value={label} onChange={(e) => setLabel(e.target.value)} />
          <div className="clip-add-row">
            <select
              aria-label="Section"
              value={toHost ? 'host' : 'global'}
              onChange={(e) => clipsStore.setState({ addScope: e.target.value === 'host' ? 'host' : 'global' })}
            >
              <option value="global">Global</option>
              {hostId && <option value="host">{hostName ?? 'This host'}</option>}
            </select>
            <label className="check inline" title="Pinned entries stay until you remove them; unpinned ones go to the recent list">
              <input type="checkbox" checked={pinned} onChange={(e) => setPinned(e.target.checked)} />
              <span>Pinned</span>
            </label>
            <label className="check inline" title="Press Enter after sending">
              <input type="checkbox" checked={run} onChange={(e) => setRun(e.target.checked)} />
              <span>Run on send</span>
            </label>
            <span className="toolbar-spacer" />
            <button type="button" className="button small primary" disabled={text.trim() === ''} onClick={() => void add()}>
              Add
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

function targetValue(target: SendTarget): string {
  return target.kind === 'group' ? `group:${target.groupId}` : target.kind;
}

function SendTo({ hostId, hostName }: { hostId: string | null; hostName: string | undefined }) {
  const target = useStore(clipsStore, (s) => s.target);
  const tabs = useStore(tabsStore, (s) => s);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const groups = useMemo(() => {
    const index = buildTreeIndex(tree);
    return [...index.groups.values()].map((g) => ({ id: g.id, path: groupPath(index, g.id) })).sort((a, b) => a.path.localeCompare(b.path));
  }, [tree]);
  const reach = reachText(resolveTargets(target, tabs, tree));
  const panes = windowPanes(tabs);

  function choose(value: string) {
    let next: SendTarget;
    if (value === 'host') next = { kind: 'host' };
    else if (value === 'tabs') {
      const active = activeTerminal(tabs);
      next = { kind: 'tabs', ids: active ? [active] : [] };
    } else if (value.startsWith('group:')) next = { kind: 'group', groupId: value.slice(6) };
    else next = { kind: 'active' };
    clipsStore.setState({ target: next });
  }

  function toggle(id: string, on: boolean) {
    if (target.kind !== 'tabs') return;
    const ids = on ? [...target.ids.filter((x) => x !== id), id] : target.ids.filter((x) => x !== id);
    clipsStore.setState({ target: { kind: 'tabs', ids } });
  }

  return (
    <div className="clip-send-to">
      <label className="clip-send-row">
        <span className="field-label">Send to</span>
        <select value={targetValue(target)} onChange={(e) => choose(e.target.value)}>
          <option value="active">Active tab</option>
          <option value="host" disabled={!hostId}>
            {hostId && hostName ? `Every tab of ${hostName}` : 'Every tab of this host'}
          </option>
          <option value="tabs">Chosen tabs…</option>
          {groups.length > 0 && (
            <optgroup label="Host groups">
              {groups.map((g) => (
                <option key={g.id} value={`group:${g.id}`}>
                  {g.path}
                </option>
              ))}
            </optgroup>
          )}
        </select>
        <span className="clip-reach">{reach}</span>
      </label>
      {target.kind === 'tabs' && (
        <div className="clip-tab-choice">
          {panes.length === 0 ? (
            <p className="clip-empty">No terminal tabs open.</p>
          ) : (
            panes.map((id) => (
              <label key={id} className="check inline">
                <input type="checkbox" checked={target.ids.includes(id)} onChange={(e) => toggle(id, e.target.checked)} />
                <span>{targetEntry(tabs, id).title}</span>
              </label>
            ))
          )}
        </div>
      )}
    </div>
  );
}

export function ClipsPane() {
  const width = useStore(clipsStore, (s) => s.paneWidth);
  const list = useStore(clipsStore, (s) => s.list);
  const filter = useStore(clipsStore, (s) => s.filter);
  const paused = useStore(coreDataStore, (s) => s.settings?.clipsPaused === true);
  const tabs = useStore(tabsStore, (s) => s);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const hostId = activeHostId(tabs);
  const hostName = useMemo(() => (hostId ? buildTreeIndex(tree).hosts.get(hostId)?.name : undefined), [tree, hostId]);
  const terminalActive = activeTerminal(tabs) !== undefined;
  const filterRef = useRef<HTMLInputElement>(null);
  const words = filterWords(filter);

  useEffect(() => {
    if (takeFilterFocus()) filterRef.current?.focus();
  }, []);

  function startResize(event: PointerEvent<HTMLDivElement>) {
    const startX = event.clientX;
    const startWidth = width;
    const el = event.currentTarget;
    el.setPointerCapture(event.pointerId);
    const move = (e: globalThis.PointerEvent) => setPaneWidth(startWidth - (e.clientX - startX));
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
  }

  return (
    <aside className="clips-pane" style={{ width }} aria-label="Clips">
      <div className="clips-resize" onPointerDown={startResize} aria-hidden="true" />
      <header className="clips-head">
        <h2>Clips</h2>
        <span className="toolbar-spacer" />
        <button
          type="button"
          className={`icon-button${paused ? ' on' : ''}`}
          aria-pressed={paused}
          aria-label="Pause capture"
          title={paused ? 'Capture is paused. Click to resume adding copies.' : 'Pause capture: stop adding copies'}
          onClick={() => setCapturePaused(!paused)}
        >
          <Glyph name="pause" />
        </button>
        <button type="button" className="icon-button" aria-label="Close" title="Close (Ctrl+Shift+B)" onClick={() => setPaneOpen(false)}>
          <Glyph name="close" />
        </button>
      </header>
      {paused && (
        <div className="clips-paused" role="status">
          <span>Capture is paused; copies are not added.</span>
          <button type="button" className="button small" onClick={() => setCapturePaused(false)}>
            Resume
          </button>
        </div>
      )}
      <div className="clips-tools">
        <div className="search-field">
          <input
            ref={filterRef}
            type="search"
            placeholder="Filter text and labels"
            aria-label="Filter text and labels"
            value={filter}
            onChange={(e) => clipsStore.setState({ filter: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && filter !== '') {
                e.preventDefault();
                e.stopPropagation();
                clipsStore.setState({ filter: '' });
              }
            }}
          />
        </div>
        <SendTo hostId={hostId} hostName={hostName} />
        <AddCommand hostId={hostId} hostName={hostName} />
      </div>
      <div className="clips-body">
        <ClipSection hostId={null} name="Global" list={list} words={words} />
        {hostId ? (
          <ClipSection hostId={hostId} name={hostName ?? 'this host'} list={list} words={words} />
        ) : (
          <p className="clip-note">
            {terminalActive ? 'Quick connections use the Global section.' : "Open a terminal to a saved host to see that host's section."}
          </p>
        )}
      </div>
    </aside>
  );
}

// The pane at the right of the sessions area, while it is open.
export function ClipsPaneHost() {
  const open = useStore(clipsStore, (s) => s.paneOpen);
  return open ? <ClipsPane /> : null;
}
