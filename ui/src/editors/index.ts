// What the rest of the interface uses of this feature.

export { type CredentialDraft, draftSecret, emptyDraft, KIND_WORDS } from './validation';
export { CredentialEditor } from './credential_editor';
export { editorsApi } from './api';
