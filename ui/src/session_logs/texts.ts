// Words the session-log views share.

export const LOG_WARNING =
  'A session log holds everything the terminal shows. Passwords typed at prompts are not echoed, so they are not in it, but output can contain secrets (keys printed by a command, tokens in a config file). Logs are plain files and are not encrypted.';

export const SETTINGS_PAGE_ID = 'workspaces';
