// What the rest of the interface uses of this feature.

export { keyRoutes, type KeyEventTargets } from './routes';
export { keysStore } from './keys_store';
export { KIND_LABEL as credentialKindLabel } from './credentials_page';
export { accountChoices, type InstallHost, installHostsOf, installTargets, skippedHint } from './key_rules';
