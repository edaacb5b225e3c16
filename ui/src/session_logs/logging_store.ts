// Which host or group has its session-logging dialog open. The workspace
// views keep their own dialog state in this store as well.

import type { NodeRef } from '../base/api/types';
import { onResetOnLock } from '../base/reset';
import { createStore } from '../base/store';

export interface LoggingDialogRequest {
  node: NodeRef;
  name: string;
}

export const workspacesStore = createStore<{ loggingFor: LoggingDialogRequest | null }>({ loggingFor: null });

export function openSessionLogging(node: NodeRef, name: string): void {
  workspacesStore.setState({ loggingFor: { node, name } });
}

export function closeSessionLogging(): void {
  workspacesStore.setState({ loggingFor: null });
}

onResetOnLock(closeSessionLogging);
