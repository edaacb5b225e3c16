// The engine's activity records as the Activity tab reads them.

export interface ActivityEntry {
  id: number;
  at: number;
  kind: string;
  hostId: string | null;
  hostName: string | null;
  account: string | null;
  summary: string;
  // The entry's detail object as compact JSON text.
  detail: string | null;
}

export interface ActivityQuery {
  hostId: string | null;
  kinds: string[];
  since: number | null;
  until: number | null;
  beforeId: number | null;
  limit: number;
}

export interface ActivityPage {
  entries: ActivityEntry[];
  nextBeforeId: number | null;
}
