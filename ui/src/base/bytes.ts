// The byte sizes every view shows: below 1,024 in bytes, then KiB, MiB, GiB
// and TiB by 1,024 (the binary units' own names), with one decimal below
// 100 and none from 100.

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 100 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// Counts as every view writes them, with a comma between thousands
// ("14,888,896"), whatever the page's locale.
export function formatCount(n: number): string {
  return n.toLocaleString('en-US');
}
