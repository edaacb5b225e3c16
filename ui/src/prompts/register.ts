// A lock drops the questions still waiting in this window. The prompt
// dialogs themselves are mounted by the root view, also over the gate.

import { onResetOnLock } from '../base/reset';
import { clearPrompts } from './prompt_store';

onResetOnLock(clearPrompts);
