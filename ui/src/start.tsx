// Start of the page: the transport and the platform object first, then the
// platform information every view reads, and only then the views.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { env, setEnv } from './base/api/env';
import { errorMessage } from './base/api/errors';
import { initPlatform, platform } from './base/api/platform';
import { initTransport } from './base/api/transport';
import { App } from './app';

async function prepare(): Promise<void> {
  await initTransport();
  await initPlatform();
  setEnv(await platform().info());
  const { os, displayServer } = env();
  document.documentElement.dataset.os = os;
  if (displayServer) document.documentElement.dataset.displayServer = displayServer;
}

export async function startPage(container: HTMLElement): Promise<void> {
  const root = createRoot(container);
  try {
    await prepare();
  } catch (error) {
    root.render(<p className="start-failure">Qorvane could not start: {errorMessage(error)}</p>);
    return;
  }
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
