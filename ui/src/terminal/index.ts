// What the rest of the interface uses of the terminal views.

export { SessionsArea } from './sessions_area';
export { openHostTerminal, openTerminal, closeTab, closePane, splitPane, duplicateTab, reconnectTerminal } from './operations';
export { parseQuickTarget, quickTabTitle, quickTargetLabel, type QuickTarget } from './quick_target';
export { handleTerminalKey, terminalPaletteItems } from './keys';
export { tabsStore, activeTerminal, focusedSavedHost } from './tabs_store';
export { terminalHandles, rendererStore } from './pane_state';
export { hideNextCommandEcho } from './echo';
export { ProfileEditor } from './profile_editor';
export { DefaultProfileChooser } from './default_profile';
export { HighlightSetEditor } from './highlight_editor';
export { RendererStatus } from './renderer_status';
export { terminalRoutes, type TerminalEventTargets } from './routes';
export { layoutPanes, leaves } from './pane_layout';
export { focusedSession, tabSessions, type TabsState } from './tabs_store';
export { type Grid, type PaneLayout, type SessionInfo, type SessionTarget, type TabEntry } from './types';
export { stateWord } from './terminal_rules';
export { sessionsApi } from './api';
