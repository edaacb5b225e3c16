// Taking back the echo of a command the program typed for the user.

import { terminalHandles } from './pane_state';

// Text the program types into a shell for the user (the folder hook) is
// echoed like anything typed; shells' own integrations load from their
// start files and show nothing. A typed hook takes its echo back once it
// has run: the lines from the prompt it was typed at down to the next
// prompt's are deleted, so that prompt takes the old one's place. The next
// prompt is told by the first folder report (OSC 7) the hook makes; without
// one within `limitMs` the echo stays.
export function hideNextCommandEcho(session: string, limitMs = 10_000): void {
  const term = terminalHandles.get(session)?.term;
  if (!term) return;
  const startLine = term.buffer.active.baseY + term.buffer.active.cursorY;
  let osc: { dispose(): void } | undefined;
  const timer = setTimeout(() => osc?.dispose(), limitMs);
  osc = term.parser.registerOscHandler(7, () => {
    osc?.dispose();
    clearTimeout(timer);
    const nextLine = term.buffer.active.baseY + term.buffer.active.cursorY;
    // Once the rest of this output (the prompt itself) has been drawn.
    term.write('', () => term.write(eraseEcho(startLine, nextLine, term.buffer.active.baseY)));
    // Others may read the report too.
    return false;
  });
}

// The control sequence that deletes the screen lines from `startLine` up to
// (not including) `nextLine`, both counted from the top of the scrollback,
// and leaves the cursor where it was on the line that moves up. Lines that
// have scrolled out of the screen stay.
export function eraseEcho(startLine: number, nextLine: number, baseY: number): string {
  const top = Math.max(startLine - baseY, 0);
  const count = nextLine - baseY - top;
  if (count <= 0) return '';
  return `\x1b7\x1b[${top + 1};1H\x1b[${count}M\x1b8\x1b[${count}A`;
}
