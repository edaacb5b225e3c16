// The scrollback search of one terminal: incremental, with case and
// regular-expression toggles and a match count.

import type { ISearchOptions, SearchAddon } from '@xterm/addon-search';
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';

import { Icon } from '../base/ui/icons';

const DECORATIONS: ISearchOptions['decorations'] = {
  matchBackground: '#5c4a12',
  matchBorder: '#8a6d1a',
  matchOverviewRuler: '#d18616',
  activeMatchBackground: '#a8761f',
  activeMatchBorder: '#ffd33d',
  activeMatchColorOverviewRuler: '#ffd33d',
};

export function searchCountText(index: number, count: number): string {
  return count > 0 && index >= 0 ? `${index + 1} of ${count}` : 'No results';
}

export function SearchBar({ search, onClose }: { search: SearchAddon; onClose(): void }) {
  const [query, setQuery] = useState('');
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [regex, setRegex] = useState(false);
  const [count, setCount] = useState({ index: -1, total: 0 });
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    const sub = search.onDidChangeResults((r) => setCount({ index: r.resultIndex, total: r.resultCount }));
    return () => sub.dispose();
  }, [search]);

  const options = (incremental: boolean): ISearchOptions => ({ caseSensitive, regex, incremental, decorations: DECORATIONS });

  function run(next: boolean, incremental: boolean, text = query) {
    if (!text) {
      search.clearDecorations();
      setCount({ index: -1, total: 0 });
      return;
    }
    let found = false;
    try {
      found = next ? search.findNext(text, options(incremental)) : search.findPrevious(text, options(false));
    } catch {
      found = false;
    }
    if (!found) setCount({ index: -1, total: 0 });
  }

  // Typing or a toggle searches on from the current match.
  useEffect(() => {
    run(true, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, caseSensitive, regex]);

  function onKey(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === 'Enter') {
      e.preventDefault();
      run(!e.shiftKey, false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  }

  return (
    <div className="term-search" role="search" aria-label="Search scrollback">
      <input
        ref={input}
        type="text"
        placeholder="Find in scrollback"
        aria-label="Find in scrollback"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKey}
      />
      <button type="button" className="term-search-toggle" aria-pressed={caseSensitive} title="Match case" aria-label="Match case" onClick={() => setCaseSensitive((v) => !v)}>
        Aa
      </button>
      <button type="button" className="term-search-toggle" aria-pressed={regex} title="Use regular expression" aria-label="Use regular expression" onClick={() => setRegex((v) => !v)}>
        .*
      </button>
      <span className="term-search-count" aria-live="polite">
        {searchCountText(count.index, count.total)}
      </span>
      <button type="button" className="icon-button" title="Previous match (Shift+Enter)" aria-label="Previous match" onClick={() => run(false, false)}>
        <span aria-hidden="true">↑</span>
      </button>
      <button type="button" className="icon-button" title="Next match (Enter)" aria-label="Next match" onClick={() => run(true, false)}>
        <span aria-hidden="true">↓</span>
      </button>
      <button type="button" className="icon-button" title="Close search (Esc)" aria-label="Close search" onClick={onClose}>
        <Icon name="close" />
      </button>
    </div>
  );
}
