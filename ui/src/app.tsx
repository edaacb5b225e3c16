// The root view: the vault gate until the vault is unlocked, then the main
// view; the dialogs and toasts that every view uses are always mounted.

import { lazy, Suspense, useEffect } from 'react';

import { api } from './base/api/client';
import { runStartupUpdateCheck } from './base/app_update';
import { env } from './base/api/env';
import { transport } from './base/api/transport';
import { ChoiceDialogHost, ContextMenuHost, ToastStack } from './base/ui/hosts';
import { createEventRouter, installEventRouter } from './events/router';
import './event_routes';
import { resetOnLock } from './base/reset';
import { coreDataStore, setVault } from './base/core_data';
import { useStore } from './base/store';
import { EmptyGate, NewVaultOfferGate, noteUnlocked, SetupCard, UnlockCard, useNewVaultOfferShown } from './vault/gate';
import './backup/new_vault_offer';
import { PromptHost } from './prompts/prompt_dialogs';
import { loadPendingPrompts } from './prompts/prompt_store';

// The main view and the views it opens are code of their own: the first
// screen is the vault gate, which paints without them. They load as soon as
// the gate has painted, so an unlock finds them ready.
const loadMainView = () => import('./shell/main_view');
const MainView = lazy(() => loadMainView().then((m) => ({ default: m.MainView })));

function afterFirstPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

export function App() {
  const vault = useStore(coreDataStore, (s) => s.vault);
  const offerShown = useNewVaultOfferShown();

  useEffect(() => {
    const router = createEventRouter({
      vault: () => coreDataStore.getState().vault,
      isMainWindow: env().isMainWindow,
    });
    const uninstall = installEventRouter(transport(), router);
    api.vaultStatus().then(setVault, (error: unknown) => console.warn('vault status failed', error));
    void runStartupUpdateCheck();
    const cancelLoad = afterFirstPaint(() => void loadMainView());
    return () => {
      cancelLoad();
      uninstall();
    };
  }, []);

  const state = vault?.state;
  useEffect(() => {
    if (state === 'unlocked') {
      noteUnlocked();
      void loadPendingPrompts();
    } else if (state) resetOnLock();
  }, [state]);

  let view;
  if (!vault) view = <EmptyGate />;
  else if (vault.state === 'uninitialized') view = <SetupCard />;
  else if (vault.state === 'locked') view = <UnlockCard key="unlock" passwordRequired={vault.passwordRequired} />;
  else if (offerShown) view = <NewVaultOfferGate />;
  else
    view = (
      <Suspense fallback={<EmptyGate />}>
        <MainView />
      </Suspense>
    );

  return (
    <>
      {view}
      {vault?.state === 'unlocked' && <PromptHost />}
      <ChoiceDialogHost />
      <ContextMenuHost />
      <ToastStack />
    </>
  );
}
