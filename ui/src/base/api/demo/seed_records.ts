// The records a fresh engine starts with: the built-in highlight sets, the
// default terminal profile and the default settings, as the demo hands them
// out. Nothing here is anyone's data.

export const BUILTIN_HIGHLIGHT_SETS = [
  {
    "id": "builtin:errors",
    "name": "Errors and warnings",
    "builtin": true,
    "rules": [
      {
        "id": "68696c69-0000-0000-0000-000000000001",
        "pattern": "\\b(?:error|errors|err|failed|failure|fail|fatal|critical|crit|panic|denied|refused|exception|traceback|segfault|unreachable)\\b",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:9",
          "background": null,
          "bold": true,
          "italic": false,
          "underline": false
        },
        "enabled": true
      },
      {
        "id": "68696c69-0000-0000-0000-000000000002",
        "pattern": "\\b(?:warn|warning|warnings|deprecated|timeout|timed out|retrying)\\b",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:11",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      }
    ]
  },
  {
    "id": "builtin:success",
    "name": "Success and failure words",
    "builtin": true,
    "rules": [
      {
        "id": "68696c69-0000-0000-0000-000000000003",
        "pattern": "\\b(?:ok|okay|success|successful|successfully|succeeded|passed|done|complete|completed|active \\(running\\)|enabled|running)\\b",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:10",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      },
      {
        "id": "68696c69-0000-0000-0000-000000000004",
        "pattern": "\\b(?:inactive \\(dead\\)|disabled|stopped|not found|no such file)\\b",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:13",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      }
    ]
  },
  {
    "id": "builtin:network",
    "name": "IP and MAC addresses",
    "builtin": true,
    "rules": [
      {
        "id": "68696c69-0000-0000-0000-000000000005",
        "pattern": "\\b(?:(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){3}(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)(?:/(?:3[0-2]|[12]?\\d))?(?::\\d{1,5})?\\b",
        "ignoreCase": false,
        "style": {
          "foreground": "ansi:14",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      },
      {
        "id": "68696c69-0000-0000-0000-000000000006",
        "pattern": "\\b(?:[0-9a-f]{1,4}:){2,7}(?::|[0-9a-f]{1,4})(?:/\\d{1,3})?\\b",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:14",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      },
      {
        "id": "68696c69-0000-0000-0000-000000000007",
        "pattern": "\\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\\b",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:13",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      }
    ]
  },
  {
    "id": "builtin:urls",
    "name": "URLs",
    "builtin": true,
    "rules": [
      {
        "id": "68696c69-0000-0000-0000-000000000008",
        "pattern": "\\b(?:https?|ftp|ssh|sftp)://[^\\s\"'<>`]+",
        "ignoreCase": true,
        "style": {
          "foreground": "ansi:12",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": true
        },
        "enabled": true
      }
    ]
  },
  {
    "id": "builtin:paths",
    "name": "File paths",
    "builtin": true,
    "rules": [
      {
        "id": "68696c69-0000-0000-0000-000000000009",
        "pattern": "(?<![\\w/.~-])(?:~|\\.{1,2})?/(?:[\\w.@+-]+/)*[\\w.@+-]+/?",
        "ignoreCase": false,
        "style": {
          "foreground": "ansi:6",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      }
    ]
  },
  {
    "id": "builtin:timestamps",
    "name": "Timestamps",
    "builtin": true,
    "rules": [
      {
        "id": "68696c69-0000-0000-0000-00000000000a",
        "pattern": "\\b\\d{4}-\\d{2}-\\d{2}(?:[T ]\\d{2}:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?(?:Z|[+-]\\d{2}:?\\d{2})?)?\\b",
        "ignoreCase": false,
        "style": {
          "foreground": "ansi:8",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      },
      {
        "id": "68696c69-0000-0000-0000-00000000000b",
        "pattern": "\\b(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) {1,2}\\d{1,2} \\d{2}:\\d{2}:\\d{2}\\b",
        "ignoreCase": false,
        "style": {
          "foreground": "ansi:8",
          "background": null,
          "bold": false,
          "italic": false,
          "underline": false
        },
        "enabled": true
      }
    ]
  }
];

export const DEFAULT_PROFILE = {
  "id": "p-default",
  "name": "Default",
  "fontFamily": "Cascadia Mono, Consolas, 'DejaVu Sans Mono', monospace",
  "fontSize": 14.0,
  "lineHeight": 1.0,
  "foreground": "#e6e6e6",
  "background": "#000000",
  "cursorColor": "#e6e6e6",
  "selectionColor": "#3a5a8c",
  "palette": [
    "#000000",
    "#cd3131",
    "#0dbc79",
    "#e5e510",
    "#2472c8",
    "#bc3fbc",
    "#11a8cd",
    "#e5e5e5",
    "#666666",
    "#f14c4c",
    "#23d18b",
    "#f5f543",
    "#3b8eea",
    "#d670d6",
    "#29b8db",
    "#ffffff"
  ],
  "cursorStyle": "block",
  "cursorBlink": true,
  "scrollback": 10000,
  "isDefault": true,
  "highlightSets": [
    "builtin:errors",
    "builtin:success",
    "builtin:network",
    "builtin:urls",
    "builtin:timestamps"
  ]
};

export const DEFAULT_SETTINGS: Record<string, unknown> = {
  "autoLockMinutes": 15,
  "lockOnOsLock": true,
  "keepSessionsOnLock": true,
  "updateCheckEnabled": true,
  "updateCheckIntervalHours": 6,
  "updateChannel": "stable",
  "updateBaseUrl": "https://updates.example.invalid",
  "osc52ClipboardWrite": false,
  "osc52BlockedNotice": true,
  "confirmMultilinePaste": true,
  "copyOnSelect": false,
  "rightClickPaste": true,
  "resizeSnapping": true,
  "keepaliveSeconds": 15,
  "transferParallel": 3,
  "transferConflict": "ask",
  "transferPreserveTimes": true,
  "transferPreservePermissions": false,
  "metricsIntervalForegroundSecs": 10,
  "metricsIntervalBackgroundSecs": 60,
  "metricsNotifications": true,
  "footerMetricsVisible": true,
  "footerMetrics": [
    "status",
    "cpu",
    "memory",
    "disk",
    "uptime"
  ],
  "clipsCaptureTerminal": true,
  "clipsCaptureExternal": true,
  "clipsPaused": false,
  "clipsRecentLimit": 50,
  "clipsMaxChars": 16384,
  "syncPaused": false,
  "activityRetentionDays": 90,
  "keyMaxAgeDays": 365,
  "sudoAssist": true,
  "mutedNotices": [],
  "ctrlCCopies": true,
  "terminalRenderer": "auto",
  "updateCheckOnStart": true,
  "sendInstallId": true
};
