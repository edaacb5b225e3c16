// Every feature's part of the main view, loaded with it. A feature adds one
// line here; its register.ts fills the slots of base/main_view_slots.ts.
// The order is the order of the mounted dialogs, of the services (and so of
// the shortcut handlers) and of the palette's sources.

import './terminal/register';
import './tree/register';
import './clips/register';
import './forwards/register';
import './fleet/register';
import './activity/register';
import './keys/register';
import './known_hosts/register';
import './admin/register';
import './metrics/register';
import './session_logs/register';
import './workspaces/register';
import './updates/register';
import './editors/register';
import './prompts/register';
import './notes/register';
import './settings/register';
import './files/register';
import './discovery/register';
import './sync/register';
import './backup/register';
import './palette/register';
