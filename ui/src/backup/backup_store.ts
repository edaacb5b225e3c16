// The automatic backups' status, the import in progress, the passphrase
// dialog and the restore offered right after a vault is created. Kept
// light: the event routes and the vault gate load this module.

import { platform } from '../base/api/platform';
import { errorMessage, isApiError } from '../base/api/errors';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { backupApi } from './api';
import { IMPORT_FILTER, mergeDecisions, setAllChoices, upperFirst, type Choices } from './backup_rules';
import type { BackupInfo, BackupSchedule, BackupStatus, ImportChoice, ImportMode, ImportOutcome, ImportPreview } from './types';

export type FlowStage = 'passphrase' | 'preview' | 'running' | 'done';

export interface ImportFlow {
  path: string;
  info: BackupInfo;
  stage: FlowStage;
  // Started from the "Your vault is ready" card.
  fromSetup: boolean;
  // Held only while the flow is open, for the preview and the import.
  passphrase: string | null;
  preview: ImportPreview | null;
  choices: Choices;
  mode: ImportMode;
  report: ImportOutcome | null;
  error: string | null;
  busy: boolean;
}

export interface BackupViewState {
  status: BackupStatus | null;
  flow: ImportFlow | null;
  passphraseDialog: boolean;
  setupOffer: boolean;
}

const initial: BackupViewState = { status: null, flow: null, passphraseDialog: false, setupOffer: false };

export const backupStore = createStore<BackupViewState>({ ...initial });

export function setBackupStatus(status: unknown): void {
  backupStore.setState({ status: status as BackupStatus });
}

// Answers the failure's words, for the section that asked; a locked vault
// has nothing to show.
export async function loadBackupStatus(): Promise<string | null> {
  try {
    backupStore.setState({ status: await backupApi.getBackupStatus() });
    return null;
  } catch (error) {
    if (isApiError(error) && error.code === 'locked') return null;
    console.warn('backup status failed', error);
    return upperFirst(errorMessage(error));
  }
}

export function resetBackupOnLock(): void {
  backupStore.setState({ ...initial });
}

// The main view going away takes what it loaded; the restore offer stands
// in front of the main view, so it stays.
export function clearBackupViews(): void {
  const { flow } = backupStore.getState();
  backupStore.setState({ status: null, passphraseDialog: false, flow: flow?.fromSetup ? flow : null });
}

export function setSetupOffer(on: boolean): void {
  backupStore.setState(on ? { setupOffer: true } : { setupOffer: false, flow: null });
}

function changeFlow(change: Partial<ImportFlow>): void {
  const flow = backupStore.getState().flow;
  if (flow) backupStore.setState({ flow: { ...flow, ...change } });
}

export function closeFlow(): void {
  const flow = backupStore.getState().flow;
  if (flow?.stage === 'running') return;
  backupStore.setState({ flow: null });
}

// Chooses a file, reads its header and goes on to the passphrase or the
// preview. A restore replaces everything.
export async function startImport(fromSetup: boolean): Promise<void> {
  let path: string | null;
  try {
    path = await platform().pickFile({
      title: fromSetup ? 'Choose a backup to restore' : 'Choose a backup file',
      filters: [IMPORT_FILTER],
    });
  } catch (error) {
    toast.error(`Could not open the file dialog: ${errorMessage(error)}`);
    return;
  }
  if (!path) return;
  let info: BackupInfo;
  try {
    info = await backupApi.inspectBackup(path);
  } catch (error) {
    toast.error(upperFirst(errorMessage(error)));
    return;
  }
  backupStore.setState({
    flow: {
      path,
      info,
      stage: info.encrypted ? 'passphrase' : 'preview',
      fromSetup,
      passphrase: null,
      preview: null,
      choices: {},
      mode: fromSetup ? 'replaceAll' : 'merge',
      report: null,
      error: null,
      busy: !info.encrypted,
    },
  });
  if (!info.encrypted) await readPreview(null);
}

function readFailure(error: unknown): string {
  if (isApiError(error) && error.code === 'wrongPassword') return 'That passphrase is not right.';
  return upperFirst(errorMessage(error));
}

// Reads the whole file with its passphrase (null for a plain file) and
// compares it with the store.
export async function readPreview(passphrase: string | null): Promise<void> {
  const flow = backupStore.getState().flow;
  if (!flow) return;
  changeFlow({ busy: true, error: null });
  try {
    const preview = await backupApi.previewImport({ path: flow.path, passphrase });
    changeFlow({ preview, passphrase, stage: 'preview', busy: false, error: null });
  } catch (error) {
    if (flow.info.encrypted) changeFlow({ busy: false, error: readFailure(error) });
    else {
      backupStore.setState({ flow: null });
      toast.error(upperFirst(errorMessage(error)));
    }
  }
}

export function setImportMode(mode: ImportMode): void {
  changeFlow({ mode });
}

export function setChoice(key: string, choice: ImportChoice): void {
  const flow = backupStore.getState().flow;
  if (flow) changeFlow({ choices: { ...flow.choices, [key]: choice } });
}

export function setAllTo(choice: ImportChoice): void {
  const flow = backupStore.getState().flow;
  if (flow?.preview) changeFlow({ choices: setAllChoices(flow.preview.items, choice) });
}

// Runs the import as the preview stands. The caller has asked before a
// replace outside a restore.
export async function runImport(): Promise<void> {
  const flow = backupStore.getState().flow;
  if (!flow?.preview || flow.stage !== 'preview') return;
  changeFlow({ stage: 'running', busy: true, error: null });
  try {
    const report = await backupApi.importBackup({
      path: flow.path,
      passphrase: flow.passphrase,
      mode: flow.mode,
      decisions: flow.mode === 'merge' ? mergeDecisions(flow.preview.items, flow.choices) : [],
      defaultChoice: 'skip',
    });
    // The passphrase is not needed any more. The engine's change events
    // reload what the import touched.
    changeFlow({ stage: 'done', report, busy: false, passphrase: null });
  } catch (error) {
    changeFlow({ stage: 'preview', busy: false, error: upperFirst(errorMessage(error)) });
  }
}

// "Done", or "Open Qorvane" after a restore, which also ends the offer.
export function finishFlow(): void {
  const flow = backupStore.getState().flow;
  backupStore.setState(flow?.fromSetup ? { flow: null, setupOffer: false } : { flow: null });
}

// --- Automatic backups ------------------------------------------------------------

export async function changeSchedule(change: Partial<BackupSchedule>): Promise<void> {
  const status = backupStore.getState().status;
  if (!status) return;
  backupStore.setState({ status: await backupApi.setBackupSchedule({ ...status.schedule, ...change }) });
}

export async function saveBackupPassphrase(passphrase: string): Promise<void> {
  backupStore.setState({ status: await backupApi.setBackupPassphrase(passphrase) });
}

export async function backUpNow(): Promise<void> {
  backupStore.setState({ status: await backupApi.runBackupNow() });
}

export function openPassphraseDialog(open: boolean): void {
  backupStore.setState({ passphraseDialog: open });
}
