// Loading and saving profiles and highlight sets for the editors: the core
// data store holds the lists, reloaded after every change.

import { sessionsApi } from '../api/sessions';
import { coreDataStore, reportLoadFailure } from '../stores/core_data';
import { useStore } from '../stores/store';
import type { HighlightSet, TerminalProfile } from './types';

export function useProfiles(): TerminalProfile[] {
  return useStore(coreDataStore, (s) => s.profiles) as unknown as TerminalProfile[];
}

export function useHighlightSets(): HighlightSet[] {
  return useStore(coreDataStore, (s) => s.highlightSets) as HighlightSet[];
}

export async function reloadProfiles(): Promise<TerminalProfile[]> {
  try {
    const profiles = await sessionsApi.listProfiles();
    coreDataStore.setState({ profiles: profiles as never });
    return profiles;
  } catch (error) {
    reportLoadFailure('profiles', error);
    return coreDataStore.getState().profiles as unknown as TerminalProfile[];
  }
}

export async function reloadHighlightSets(): Promise<HighlightSet[]> {
  try {
    const sets = await sessionsApi.listHighlightSets();
    coreDataStore.setState({ highlightSets: sets });
    return sets;
  } catch (error) {
    reportLoadFailure('highlighting rules', error);
    return coreDataStore.getState().highlightSets as HighlightSet[];
  }
}
