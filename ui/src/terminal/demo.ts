// The demo's stand-in for terminals: pretend sessions on the demo's hosts,
// with their profiles and highlight sets.

import { type DemoEngine, demoId, fail, type Rec, unit } from '../base/api/demo/demo_engine';

export function addTerminalDemo(e: DemoEngine): void {
  e.handle('saveHighlightSet', (r) => {
    const set = { ...(r.set as Rec), builtin: false, id: (r.set as Rec).id || demoId('hs') };
    const at = e.highlightSets.findIndex((s) => s.id === set.id);
    if (at >= 0) e.highlightSets[at] = set;
    else e.highlightSets.push(set);
    e.emit('highlightSetsChanged');
    return { kind: 'highlightSet', value: set };
  });
  e.handle('deleteHighlightSet', (r) => {
    e.highlightSets = e.highlightSets.filter((s) => s.id !== r.id);
    e.emit('highlightSetsChanged');
    return unit;
  });
  e.handle('saveProfile', (r) => {
    const profile = { ...(r.profile as Rec) };
    if (!profile.id) profile.id = demoId('p');
    if (profile.isDefault) for (const p of e.profiles) p.isDefault = false;
    const at = e.profiles.findIndex((p) => p.id === profile.id);
    if (at >= 0) e.profiles[at] = profile;
    else e.profiles.push(profile);
    e.emit('profilesChanged');
    return { kind: 'profile', value: profile };
  });
  e.handle('deleteProfile', (r) => {
    if (e.profiles.find((p) => p.id === r.id)?.isDefault) fail('invalidInput', 'the default profile cannot be deleted');
    e.profiles = e.profiles.filter((p) => p.id !== r.id);
    e.emit('profilesChanged');
    return unit;
  });

  e.handle('openSession', (r) => ({ kind: 'session', value: e.openSession(r.target as Rec, Number(r.cols) || 80, Number(r.rows) || 24) }));
  e.handle('duplicateSession', (r) => ({ kind: 'session', value: e.openSession(e.session(r.id).info.target as Rec, Number(r.cols) || 80, Number(r.rows) || 24) }));
  e.handle('closeSession', (r) => {
    e.closeSession(String(r.id));
    return unit;
  });
  e.handle('reconnectSession', (r) => {
    e.reconnect(e.session(r.id));
    return unit;
  });
  e.handle('listSessions', () => ({ kind: 'sessions', value: [...e.sessions.values()].map((s) => s.info) }));
  e.handle('resizeSession', (r) => {
    const s = e.session(r.id);
    s.info = { ...s.info, cols: Number(r.cols), rows: Number(r.rows) };
    return unit;
  });
  e.handle('setSessionPaused', () => unit);
  e.handle('getShellIntegrationInfo', (r) => ({ kind: 'shellIntegrationInfo', value: { sessionId: r.sessionId, windows: false, defaultShell: 'posix' } }));
}
