import { env } from './api/env';

// The main view until the vault gate and the views behind it arrive: who
// the program is and what it runs on, as the program itself reported it.
export function App() {
  const info = env();
  return (
    <main className="welcome">
      <header>
        <h1>Qorvane</h1>
        <p className="version">Version {info.version}</p>
      </header>
      <section className="card" aria-labelledby="platform-heading">
        <h2 id="platform-heading">This computer</h2>
        <dl>
          <dt>Operating system</dt>
          <dd>{info.os}</dd>
          {info.displayServer && (
            <>
              <dt>Display server</dt>
              <dd>{info.displayServer}</dd>
            </>
          )}
          <dt>Window</dt>
          <dd>{info.isMainWindow ? `${info.windowLabel} (main window)` : info.windowLabel}</dd>
        </dl>
      </section>
    </main>
  );
}
