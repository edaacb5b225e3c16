// @vitest-environment jsdom

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { RemoteEditInfo } from './types';

let bridge: FakeBridge;
let api: typeof import('./api');
let edit: typeof import('./remote_edit');
let registry: typeof import('./pane_registry');
let files: typeof import('./sftp_store');
let routes: typeof import('./routes');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

beforeAll(async () => {
  bridge = new FakeBridge();
  vi.stubGlobal('__QOR__', bridge);
  sent = bridge.answerApi((req) => answer(req));
  await (await import('../base/api/platform')).initPlatform();
  api = await import('./api');
  edit = await import('./remote_edit');
  registry = await import('./pane_registry');
  files = await import('./sftp_store');
  routes = await import('./routes');
  toasts = await import('../base/ui/toasts');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  answer = () => ({ kind: 'unit' });
  bridge.answer('open_edit_file', () => null);
  bridge.calls.length = 0;
  edit.editsStore.setState({ edits: [] });
  files.filesStore.setState({ removed: {}, paneSessions: {}, panePaths: {} });
  toasts.toastStore.setState({ toasts: [] });
});

afterAll(() => {
  vi.unstubAllGlobals();
});

const toastsShown = () => toasts.toastStore.getState().toasts.map((t) => [t.kind, t.message]);
const editIds = () => edit.editsStore.getState().edits.map((e) => e.id);

function info(id: string, sftpId = 's1', remotePath = '/srv/www/notes.txt'): RemoteEditInfo {
  return { id, sftpId, remotePath, localPath: `/run/user/1000/Qorvane/Qorvane-edit/${id}/notes.txt` };
}

const start = () => edit.startRemoteEdit('notes.txt', () => api.filesApi.remoteEditStart('s1', '/srv/www/notes.txt'));

describe('starting an edit', () => {
  it('asks the engine for a local copy, opens that copy and says saves upload', async () => {
    answer = () => ({ kind: 'remoteEdit', value: info('e1') });
    await start();
    expect(sent).toEqual([{ cmd: 'remoteEditStart', sftpId: 's1', path: '/srv/www/notes.txt' }]);
    expect(bridge.calls.filter((c) => c.command === 'open_edit_file').map((c) => c.args)).toEqual([{ path: info('e1').localPath }]);
    expect(editIds()).toEqual(['e1']);
    expect(toastsShown()).toEqual([['info', 'Editing notes.txt. Saves upload automatically.']]);
  });

  it('replaces an edit the engine answers with the same id instead of listing it twice', async () => {
    edit.editsStore.setState({ edits: [info('e1', 's1', '/old/path'), info('e2')] });
    answer = () => ({ kind: 'remoteEdit', value: info('e1') });
    await start();
    expect(edit.editsStore.getState().edits.map((e) => [e.id, e.remotePath])).toEqual([['e2', '/srv/www/notes.txt'], ['e1', '/srv/www/notes.txt']]);
  });

  it.each<[string, () => void, string, string[]]>([
    ['the engine refuses a folder', () => {
      answer = () => {
        throw { code: 'invalidInput', message: 'folders cannot be opened in an editor' };
      };
    }, 'folders cannot be opened in an editor', []],
    // The copy exists: the bar keeps it so that it can be stopped.
    ['no editor opens the copy', () => {
      answer = () => ({ kind: 'remoteEdit', value: info('e1') });
      bridge.answer('open_edit_file', () => {
        throw 'no application is registered for the file';
      });
    }, 'no application is registered for the file', ['e1']],
  ])('says why when %s', async (_, arrange, reason, kept) => {
    arrange();
    await start();
    expect(toastsShown()).toEqual([['error', `Could not edit notes.txt: ${reason}`]]);
    expect(editIds()).toEqual(kept);
  });
});

describe('uploads reported by the engine', () => {
  let reloaded: string[];
  let unregister: (() => void)[];
  beforeEach(() => {
    edit.editsStore.setState({ edits: [info('e1')] });
    reloaded = [];
    const pane = (id: string, sftpId: string, folder: string) =>
      registry.registerPane({
        id,
        endpoint: () => ({ kind: 'sftp', id: sftpId }),
        folder: () => folder,
        reload: () => reloaded.push(id),
        label: () => id,
      });
    unregister = [pane('here', 's1', '/srv/www'), pane('elsewhere', 's1', '/srv'), pane('otherSession', 's2', '/srv/www')];
  });
  afterEach(() => unregister.forEach((u) => u()));

  it.each<[string, unknown, string[][], string[]]>([
    ['a save that reached the server', null, [['success', 'Uploaded notes.txt']], ['here']],
    ['a save that did not', 'uploading /srv/www/notes.txt: connection reset', [['error', 'Could not upload notes.txt: uploading /srv/www/notes.txt: connection reset']], []],
  ])('%s', (_, error, shown, expected) => {
    routes.fileRoutes().remoteEditSaved!.apply({ edit: info('e1'), error }, {} as never);
    expect(toastsShown()).toEqual(shown);
    // Only the panes on the edit's session that show the file's folder.
    expect(reloaded).toEqual(expected);
  });

  it('says nothing of an edit this window did not start', () => {
    routes.fileRoutes().remoteEditSaved!.apply({ edit: info('other'), error: null }, {} as never);
    expect(toastsShown()).toEqual([]);
  });
});

describe('stopping', () => {
  it.each<[string, unknown, string[][]]>([
    ['the engine stops it', { kind: 'unit' }, []],
    ['the engine had it no more', { code: 'notFound', message: 'not found: edit e1' }, []],
    ['the engine fails', { code: 'internal', message: 'watcher stuck' }, [['error', 'Could not stop editing: watcher stuck']]],
  ])('drops the edit at once when %s', async (_, reply, shown) => {
    edit.editsStore.setState({ edits: [info('e1'), info('e2')] });
    let listedWhileAsking: string[] = [];
    answer = () => {
      listedWhileAsking = editIds();
      if ('code' in (reply as object)) throw reply;
      return reply;
    };
    await edit.stopRemoteEdit(info('e1'));
    expect(sent).toEqual([{ cmd: 'remoteEditStop', id: 'e1' }]);
    expect(listedWhileAsking).toEqual(['e2']);
    expect(editIds()).toEqual(['e2']);
    expect(toastsShown()).toEqual(shown);
  });

  it('drops and stops the edits of a session the engine removed, and only those', async () => {
    edit.editsStore.setState({ edits: [info('e1', 's1'), info('e2', 's2'), info('e3', 's1')] });
    routes.fileRoutes().sftpRemoved!.apply({ id: 's1' }, {} as never);
    await settle();
    expect(editIds()).toEqual(['e2']);
    expect(sent).toEqual([{ cmd: 'remoteEditStop', id: 'e1' }, { cmd: 'remoteEditStop', id: 'e3' }]);
    expect(files.filesStore.getState().removed).toEqual({ s1: true });
  });
});
