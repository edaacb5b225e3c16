// A table cell that may show its text cut: the whole text is its tooltip,
// and copying from it copies the whole text.

import type { ClipboardEvent } from 'react';

export function FullTextCell({ text, shown, className }: { text: string; shown?: string; className?: string }) {
  function onCopy(e: ClipboardEvent<HTMLTableCellElement>) {
    // Only a selection inside this one cell stands for its value; a wider one copies as it is.
    const selection = window.getSelection();
    const cell = e.currentTarget;
    if (!selection || !cell.contains(selection.anchorNode) || !cell.contains(selection.focusNode)) return;
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
  }
  return (
    <td className={className} title={text} onCopy={onCopy}>
      {shown ?? text}
    </td>
  );
}
