// The texts of the update dialog that follow from its data: the release
// date, the progress of a download, and release notes whose lines were
// wrapped by hand.

const MIB = 1_048_576;

// The local short date; a date that does not parse is shown as it came.
export function releaseDate(date: string): string {
  const at = new Date(date);
  return Number.isNaN(at.getTime()) ? date : at.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function downloadPercent(downloaded: number, total: number | null): number | null {
  return total ? Math.min(100, Math.round((downloaded / total) * 100)) : null;
}

// Without a total only the bytes so far can be told.
export function downloadProgress(downloaded: number, total: number | null): string {
  const percent = downloadPercent(downloaded, total);
  if (percent !== null) return `Downloading and verifying… ${percent}%`;
  const size = downloaded >= MIB ? `${(downloaded / MIB).toFixed(1)} MB` : `${Math.round(downloaded / 1024)} KB`;
  return `Downloading and verifying… ${size}`;
}

const FENCE = /^\s*(```|~~~)/;
// Lines that start a block of their own: headings, list and numbered items,
// quotes, fences and table rows.
const BLOCK = /^\s*(#{1,6}(\s|$)|[-*+]\s|\d+[.)]\s|>|```|~~~|\|)/;

// Release notes often wrap paragraphs at a fixed width; a Markdown renderer
// that keeps line breaks would show those breaks, so a plain line that goes
// on a plain paragraph joins it. Code, headings and tables keep their lines.
export function joinWrappedLines(notes: string): string {
  const out: string[] = [];
  let fenced = false;
  let joinable = false;
  for (const line of notes.replace(/\r\n?/g, '\n').split('\n')) {
    if (fenced || FENCE.test(line)) {
      if (FENCE.test(line)) fenced = !fenced;
      out.push(line);
      joinable = false;
      continue;
    }
    const blank = line.trim() === '';
    if (!blank && !BLOCK.test(line) && joinable) {
      out[out.length - 1] += ` ${line.trimStart()}`;
      continue;
    }
    out.push(line);
    // Nothing joins the line after a block's first line either.
    joinable = !blank && !BLOCK.test(line);
  }
  return out.join('\n');
}
