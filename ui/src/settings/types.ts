// Records the settings pages read.

export interface ImportReport {
  groupsCreated: number;
  hostsCreated: number;
  credentialsCreated: number;
  knownHostsAdded: number;
  skipped: string[];
  [key: string]: unknown;
}
