// The report of a finished import, as the import pages show it.

import type { ImportReport } from './types';

export function importReportText(r: ImportReport): string[] {
  const parts: string[] = [];
  const add = (n: number, one: string) => n > 0 && parts.push(`${n} ${one}${n === 1 ? '' : 's'}`);
  add(r.groupsCreated, 'group');
  add(r.hostsCreated, 'host');
  add(r.credentialsCreated, 'credential');
  add(r.knownHostsAdded, 'known host key');
  const lines = ['Import finished.', parts.length ? `Added ${parts.join(', ')}.` : 'Nothing new was added.'];
  if (r.skipped.length) lines.push(`Skipped or left out (${r.skipped.length}):`, ...r.skipped);
  return lines;
}

// A finished import reads as a success, or as information when something
// was skipped: it is never an error, whatever it left out.
export function ImportReportBox({ report }: { report: ImportReport }) {
  const lines = importReportText(report);
  const head = lines.slice(0, lines.length - report.skipped.length);
  return (
    <div className={`alert ${report.skipped.length > 0 ? 'info' : 'success'} import-report`} role="status">
      {head.map((l, i) => (
        <div key={i}>{l}</div>
      ))}
      {report.skipped.length > 0 && (
        <ul className="import-skipped">
          {report.skipped.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
