// The demo's stand-in for session logs: their settings and the logging
// switches of hosts, groups and sessions.

import { type DemoEngine, type Rec, reply } from '../base/api/demo/demo_engine';

export function addSessionLogsDemo(e: DemoEngine): void {
  let logSettings: Rec = { folder: null, keepRaw: false, retentionDays: 30, maxFileMb: 10 };
  const defaultLogFolder = '/home/demo/.config/Qorvane/session-logs';
  const logFolder = () => String(logSettings.folder ?? defaultLogFolder);
  const logging = new Map<string, boolean>();
  e.handle('getSessionLogSettings', () => reply('sessionLogSettings', { settings: logSettings, folder: logFolder(), defaultFolder: defaultLogFolder }));
  e.handle('setSessionLogSettings', (r) => {
    logSettings = r.settings as Rec;
    return reply('sessionLogSettings', { settings: logSettings, folder: logFolder(), defaultFolder: defaultLogFolder });
  });
  const nodeKey = (node: Rec) => `${String(node.kind)}:${String(node.id)}`;
  // A node's own switch, else the nearest group's, else off.
  const loggingOf = (node: Rec): Rec => {
    const own = logging.get(nodeKey(node)) ?? null;
    let from: string | null = null;
    let inherited = false;
    let gid = node.kind === 'host' ? (e.host(node.id).groupId as string | null) : (e.group(node.id).parentId as string | null);
    while (gid) {
      const set = logging.get(`group:${gid}`);
      if (set !== undefined) {
        from = gid;
        inherited = set;
        break;
      }
      gid = (e.groups.find((g) => g.id === gid)?.parentId as string | null) ?? null;
    }
    return { node, own, effective: own ?? inherited, inherited, inheritedFrom: from };
  };
  e.handle('getSessionLogging', (r) => reply('sessionLogging', loggingOf(r.node as Rec)));
  e.handle('setSessionLogging', (r) => {
    if (r.enabled === null) logging.delete(nodeKey(r.node as Rec));
    else logging.set(nodeKey(r.node as Rec), Boolean(r.enabled));
    e.emit('sessionLoggingChanged');
    return reply('sessionLogging', loggingOf(r.node as Rec));
  });
  e.handle('setSessionLogActive', (r) => {
    const s = e.session(r.sessionId);
    s.info = { ...s.info, logging: Boolean(r.active), logPath: r.active ? `${logFolder()}/${String(s.info.title)}.log` : null };
    if (r.active) e.record('sessionLogStarted', s.info.hostId, String(s.info.username), `Started a session log of ${String(s.info.title)}`);
    e.emit('sessionChanged', { session: s.info });
    return reply('session', s.info);
  });

}
