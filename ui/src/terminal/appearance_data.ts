// Profiles and highlight sets for the editors: the core data store holds
// the lists, which the engine's change events reload.

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import type { HighlightSet, TerminalProfile } from './types';

export function useProfiles(): TerminalProfile[] {
  return useStore(coreDataStore, (s) => s.profiles);
}

export function useHighlightSets(): HighlightSet[] {
  return useStore(coreDataStore, (s) => s.highlightSets);
}
