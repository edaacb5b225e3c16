// The Settings dialog: sections on the left, a section's pages as tabs, and
// the page itself, each page from the feature that adds it.

import { useEffect } from 'react';

import { api } from '../base/api/client';
import { coreDataStore, setSettings } from '../base/core_data';
import { listSettingsPages } from '../base/main_view_slots';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { openSettings, uiStore } from '../base/ui_store';

function Settings({ page }: { page: string }) {
  const settings = useStore(coreDataStore, (s) => s.settings);
  const pages = listSettingsPages();
  const current = pages.find((p) => p.id === page) ?? pages[0]!;
  const sections = [...new Set(pages.map((p) => p.section))];
  const tabs = pages.filter((p) => p.section === current.section);
  const Page = current.view;

  useEffect(() => {
    api.getSettings().then(setSettings, () => undefined);
  }, [page]);

  return (
    <Modal title="Settings" onClose={() => openSettings(null)} size="wide" className="settings-modal">
      <div className="settings">
        <nav className="settings-nav" aria-label="Settings sections">
          {sections.map((s) => {
            const first = pages.find((p) => p.section === s)!;
            return (
              <button key={s} type="button" title={first.tooltip} aria-current={s === current.section ? 'page' : undefined} onClick={() => openSettings(first.id)}>
                {s}
              </button>
            );
          })}
        </nav>
        <div className="settings-page">
          {tabs.length > 1 && (
            <div className="tabs" role="tablist">
              {tabs.map((t) => (
                <button key={t.id} type="button" role="tab" aria-selected={t.id === current.id} onClick={() => openSettings(t.id)}>
                  {t.tab}
                </button>
              ))}
            </div>
          )}
          {settings ? <Page /> : <p className="muted">Loading…</p>}
        </div>
      </div>
    </Modal>
  );
}

export function SettingsHost() {
  const page = useStore(uiStore, (s) => s.settings);
  return page ? <Settings page={page} /> : null;
}
