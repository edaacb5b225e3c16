// The group dialog: name, colour, parent, the defaults its hosts inherit,
// its note and its accounts.

import { useMemo, useState } from 'react';

import { editorsApi } from './api';
import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { InheritableSettings } from '../base/api/types';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { type GroupDialogRequest, openGroupDialog, uiStore } from '../base/ui_store';
import { NoteEditor } from '../notes';
import { normalizeNote } from '../notes';
import { buildTreeIndex, groupDefaults, groupPath, inherited, isDescendantOrSelf, type TreeIndex } from '../tree';
import { nodeEditorSections } from '../base/main_view_slots';
import { AccountsEditor } from './accounts_editor';
import { ColourSwatches } from './fields';

function inheritLabel(index: TreeIndex, parentId: string | null, key: keyof InheritableSettings, name: (id: string) => string | undefined) {
  const from = inherited(index, parentId, key);
  if (!from) return 'Not set';
  return `Inherit: ${name(from.value) ?? 'unknown'} (from ${index.groups.get(from.groupId)?.name})`;
}

function GroupForm({ request }: { request: GroupDialogRequest }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const profiles = useStore(coreDataStore, (s) => s.profiles);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const existing = request.mode === 'edit' ? index.groups.get(request.groupId) : undefined;
  const [name, setName] = useState(existing?.name ?? '');
  const [color, setColor] = useState<string | null>(typeof existing?.color === 'string' ? existing.color : null);
  const [parentId, setParentId] = useState<string | null>(request.mode === 'add' ? request.parentId : (existing?.parentId ?? null));
  const [defaults, setDefaults] = useState<InheritableSettings>(existing ? groupDefaults(existing) : { username: null, credentialId: null, jumpHostId: null, profileId: null });
  const [notes, setNotes] = useState(typeof existing?.notes === 'string' ? existing.notes : '');
  const [nameError, setNameError] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const parents = [...index.groups.values()]
    .filter((g) => !(existing && isDescendantOrSelf(index, g.id, existing.id)))
    .map((g) => ({ id: g.id, path: groupPath(index, g.id) }))
    .sort((a, b) => a.path.localeCompare(b.path));
  const hosts = [...index.hosts.values()].sort((a, b) => a.name.localeCompare(b.name));
  const usernameFrom = inherited(index, parentId, 'username');
  const close = () => openGroupDialog(null);

  async function save() {
    if (!name.trim()) {
      setNameError('A name is required.');
      return;
    }
    setSaving(true);
    setFormError(null);
    const input = {
      parentId,
      name: name.trim(),
      defaults: { ...defaults, username: defaults.username?.trim() || null },
      color,
      notes: normalizeNote(notes),
    };
    try {
      if (existing) await editorsApi.updateGroup(existing.id, input);
      else await editorsApi.createGroup(input);
      close();
    } catch (error) {
      if (isApiError(error) && error.code === 'invalidInput') setFormError(formMessage(error.message));
      else toast.error(`Could not save the group: ${errorMessage(error)}`);
    } finally {
      setSaving(false);
    }
  }

  const select = (key: 'credentialId' | 'jumpHostId' | 'profileId', options: Array<[string, string]>, nameOf: (id: string) => string | undefined, label: string) => (
    <label className="field">
      <span className="field-label">{label}</span>
      <select value={defaults[key] ?? ''} onChange={(e) => setDefaults({ ...defaults, [key]: e.target.value || null })}>
        <option value="">{inheritLabel(index, parentId, key, nameOf)}</option>
        {options.map(([id, text]) => (
          <option key={id} value={id}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <Modal
      title={existing ? `Edit group ${existing.name}` : 'New group'}
      onClose={close}
      size="wide"
      footer={
        <>
          <button type="button" className="button" onClick={close}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
            {existing ? 'Save group' : 'Create group'}
          </button>
        </>
      }
    >
      {formError && <div className="alert" role="alert">{formError}</div>}
      <div className="field-row">
        <label className="field">
          <span className="field-label">Name</span>
          <input
            type="text"
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              setNameError(null);
            }}
            aria-invalid={!!nameError || undefined}
          />
          {nameError && <span className="field-error">{nameError}</span>}
        </label>
        <label className="field">
          <span className="field-label">Parent group</span>
          <select value={parentId ?? ''} onChange={(e) => setParentId(e.target.value || null)}>
            <option value="">(top level)</option>
            {parents.map((p) => (
              <option key={p.id} value={p.id}>
                {p.path}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="field">
        <span className="field-label">Colour</span>
        <ColourSwatches value={color} onChange={setColor} />
      </div>
      <h3 className="section-title">Defaults for hosts in this group</h3>
      <div className="field-row">
        <label className="field">
          <span className="field-label">Username</span>
          <input
            type="text"
            placeholder={usernameFrom ? `${usernameFrom.value} (inherited from ${index.groups.get(usernameFrom.groupId)?.name})` : 'Not set'}
            value={defaults.username ?? ''}
            onChange={(e) => setDefaults({ ...defaults, username: e.target.value })}
          />
        </label>
        {select('credentialId', credentials.map((c) => [c.id, c.label]), (id) => credentials.find((c) => c.id === id)?.label, 'Credential')}
        {select('jumpHostId', hosts.map((h) => [h.id, `${h.name} (${h.address})`]), (id) => index.hosts.get(id)?.name, 'Jump host')}
        {select('profileId', profiles.map((p) => [p.id, p.name]), (id) => profiles.find((p) => p.id === id)?.name, 'Terminal profile')}
      </div>
      <NoteEditor value={notes} onChange={setNotes} rows={5} />
      <h3 className="section-title">Accounts</h3>
      {existing ? (
        <AccountsEditor owner={{ kind: 'group', id: existing.id }} />
      ) : (
        <p className="muted">Create the group first, then edit it to add accounts its hosts inherit.</p>
      )}
      {existing &&
        nodeEditorSections.map(({ groupTitle, view: Section }) => (
          <section key={groupTitle} aria-label={groupTitle}>
            <h3 className="section-title">{groupTitle}</h3>
            <Section node={{ kind: 'group', id: existing.id }} />
          </section>
        ))}
    </Modal>
  );
}

export function GroupDialogHost() {
  const request = useStore(uiStore, (s) => s.groupDialog);
  if (!request) return null;
  // A different request starts a fresh form.
  return <GroupForm key={JSON.stringify(request)} request={request} />;
}
