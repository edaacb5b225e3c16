// The tab strip and the work area that shows the active tab. Every terminal
// tab stays built while hidden, so switching tabs never replays output.

import './terminal.css';

import { Icon } from '../base/ui/icons';
import { sessionsAreaPanels, tabKind, terminalSidePanels } from '../base/main_view_slots';
import { useStore } from '../base/store';
import { openWizard } from '../base/ui_store';
import { SplitView } from './split_view';
import { tabsStore, viewKeyOf } from './tabs_store';
import { TabStrip } from './tab_strip';

function NoSessions() {
  return (
    <div className="empty-state">
      <div className="empty-mark" aria-hidden="true">
        <Icon name="terminal" size={40} />
      </div>
      <h2>No open sessions</h2>
      <p>Double-click a host in the sidebar, or search and press Enter.</p>
      <p className="fine">
        <kbd>Ctrl</kbd> + <kbd>K</kbd> searches hosts or quick connects with <span className="mono">user@host:port</span> ·{' '}
        <kbd>Ctrl</kbd> + <kbd>Shift</kbd> + <kbd>P</kbd> opens the command palette
      </p>
      <div className="empty-actions">
        <button type="button" className="button primary" onClick={() => openWizard({ mode: 'add', groupId: null })}>
          Add host
        </button>
      </div>
    </div>
  );
}

export function SessionsArea() {
  const tabs = useStore(tabsStore, (s) => s.tabs);
  const activeId = useStore(tabsStore, (s) => s.activeId);
  return (
    <>
      <TabStrip />
      <div className="work-row">
        <div className={`work-area${tabs.length > 0 ? ' with-tabs' : ''}`}>
          {tabs.length === 0 && <NoSessions />}
          {tabs.map((t) => {
            const visible = t.sessionId === activeId;
            const Kind = t.kind ? tabKind(t.kind)?.view : undefined;
            return (
              <div key={viewKeyOf(t)} className="tab-view" hidden={!visible} role="tabpanel" aria-label={t.title}>
                {Kind ? <Kind tabId={t.sessionId} visible={visible} /> : <SplitView tab={t} visible={visible} />}
              </div>
            );
          })}
        </div>
        {tabs
          .filter((t) => !t.kind)
          .flatMap((t) =>
            terminalSidePanels.map((Panel, i) => <Panel key={`${viewKeyOf(t)}:${i}`} tabId={t.sessionId} visible={t.sessionId === activeId} />),
          )}
        {sessionsAreaPanels.map((Panel, i) => (
          <Panel key={i} />
        ))}
      </div>
    </>
  );
}
