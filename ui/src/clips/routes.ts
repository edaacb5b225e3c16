// Clip lists, the sudo password offer and the sending flag of sessions.

import { type EventRoute, fields, idOf, route, str } from '../events/router';
import { clipsChanged, forgetSessionSending, setSudoOffer } from './clips_store';

export interface ClipsEventTargets {
  clipsChanged?(hostId: string | null): void;
  setSudoOffer?(sessionId: string, offered: boolean): void;
  forgetSessionSending?(sessionId: string): void;
}

const defaults: ClipsEventTargets = { clipsChanged, setSudoOffer, forgetSessionSending };

export function clipsRoutes(targets: ClipsEventTargets = defaults): Record<string, EventRoute> {
  return {
    clipsChanged: route('unlocked', (d) => {
      const hostId = fields(d).hostId;
      targets.clipsChanged?.(typeof hostId === 'string' ? hostId : null);
    }),
    sudoPrompt: route('always', (d) => targets.setSudoOffer?.(str(fields(d).sessionId), fields(d).offered === true)),
    // After the terminal has dropped the session's pane.
    sessionRemoved: route('always', (d) => {
      const id = idOf(d);
      targets.setSudoOffer?.(id, false);
      targets.forgetSessionSending?.(id);
    }),
  };
}
