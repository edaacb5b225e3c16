// The About page of the settings.

import { env } from '../base/api/env';

export function AboutPage() {
  const info = env();
  return (
    <>
      <h3>About</h3>
      <p>Qorvane — SSH client and host manager.</p>
      <dl className="summary">
        <dt>Version</dt>
        <dd>{info.version}</dd>
        <dt>Platform</dt>
        <dd>{info.displayServer ? `${info.os} (${info.displayServer})` : info.os}</dd>
        <dt>Window</dt>
        <dd>{info.windowLabel}</dd>
      </dl>
      <p className="muted">Credentials never leave this computer. No usage data, no cloud sync.</p>
    </>
  );
}
