// Records of the vault's keystore and Windows Hello as the engine sends them.

export interface KeystoreInfo {
  kind: 'windowsAccount' | 'secretService' | 'none';
  available: boolean;
  reason: string | null;
}

export interface HelloStatus {
  supported: boolean;
  available: boolean;
  enabled: boolean;
  passwordSet: boolean;
  keyLost: boolean;
}
