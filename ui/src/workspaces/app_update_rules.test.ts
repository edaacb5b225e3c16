import { describe, expect, it } from 'vitest';

import { downloadProgress, joinWrappedLines, releaseDate } from './app_update_rules';

describe('release notes wrapped by hand', () => {
  it.each<[string, string, string]>([
    ['a wrapped paragraph becomes one line', 'Faster\r\nuploads\rtoday', 'Faster uploads today'],
    ['a blank line ends a paragraph', 'one\n\ntwo\nthree', 'one\n\ntwo three'],
    ['the line after a heading stays', '# New\nFaster\nuploads', '# New\nFaster uploads'],
    ['list items, numbered items and quotes start blocks', 'Intro\n- a\ncontinued\n2. b\n> quoted\nplain', 'Intro\n- a\ncontinued\n2. b\n> quoted\nplain'],
    ['table rows keep their lines, and so does the line after one', '| a | b |\n|---|---|\nafter\nit', '| a | b |\n|---|---|\nafter it'],
    ['code fences keep every line, and the line after the fence', 'Run\n```\nmake\nall\n```\nthen\nthis', 'Run\n```\nmake\nall\n```\nthen this'],
    ['a tilde fence too', '~~~\nx\ny\n~~~', '~~~\nx\ny\n~~~'],
  ])('%s', (_case, notes, expected) => {
    expect(joinWrappedLines(notes)).toBe(expected);
  });
});

describe('the download progress', () => {
  it.each<[number, number | null, string]>([
    [0, 200, 'Downloading and verifying… 0%'],
    [1, 3, 'Downloading and verifying… 33%'],
    [300, 200, 'Downloading and verifying… 100%'],
    [1_048_575, null, 'Downloading and verifying… 1024 KB'],
    [1_048_576, null, 'Downloading and verifying… 1.0 MB'],
    [12_897_485, null, 'Downloading and verifying… 12.3 MB'],
    [1_500, 0, 'Downloading and verifying… 1 KB'],
  ])('%d of %s bytes', (downloaded, total, expected) => {
    expect(downloadProgress(downloaded, total)).toBe(expected);
  });

  it('shows a release date that does not parse as it came', () => {
    expect(releaseDate('next week')).toBe('next week');
    expect(releaseDate('2026-01-02')).not.toBe('2026-01-02');
  });
});
