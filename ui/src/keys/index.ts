// What the rest of the interface uses of this feature.

export { keyRoutes, type KeyEventTargets } from './routes';
export { keysStore } from './keys_store';
export { accountChoices, type InstallHost, installHostsOf, installTargets, skippedHint } from './key_rules';
