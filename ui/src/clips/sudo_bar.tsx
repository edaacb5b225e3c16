// The bar above a terminal that offers to type the account's stored
// password while sudo asks for it there.

import './clips.css';

import { useEffect } from 'react';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { tabsStore } from '../terminal';
import { sudoBarVisible } from './clip_rules';
import { sendSudoPassword, setSudoOffer, sudoAssistStore } from './clips_store';

export function SudoPasswordBar({ session }: { session: string }) {
  const offered = useStore(sudoAssistStore, (s) => !!s.offered[session]);
  const sending = useStore(sudoAssistStore, (s) => !!s.sending[session]);
  const assist = useStore(coreDataStore, (s) => s.settings?.sudoAssist);
  const info = useStore(tabsStore, (s) => s.sessions[session]);

  // An offer does not outlive its pane.
  useEffect(() => () => setSudoOffer(session, false), [session]);

  if (!sudoBarVisible(offered, assist, info)) return null;
  return (
    <div className="term-banner sudo-bar" role="status">
      <span className="term-banner-text">{`Sudo password for ${info?.username ?? ''}`}</span>
      <button
        type="button"
        className="button small primary"
        title="Sends this account's stored password to the terminal, where sudo is asking for it. Check that the prompt really is sudo's before you click."
        disabled={sending}
        aria-busy={sending}
        onClick={() => void sendSudoPassword(session)}
      >
        {sending && <span className="term-spinner small" aria-hidden="true" />}
        Send stored password
      </button>
      <button
        type="button"
        className="button small ghost"
        title="Hide this bar. Nothing is sent; type the password yourself."
        onClick={() => setSudoOffer(session, false)}
      >
        Dismiss
      </button>
    </div>
  );
}
