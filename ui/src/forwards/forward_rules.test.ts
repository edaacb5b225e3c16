import { describe, expect, it } from 'vitest';

import {
  relayFailureText,
  startErrorText,
  activeAddress,
  buildForward,
  displayName,
  drawerSummary,
  editorDefaults,
  exposureWarning,
  isPrivateBind,
  readPort,
  savedDescription,
} from './forward_rules';
import { type ActiveForward, NIL_ID, type PortForward } from './types';

const forward = (over: Partial<PortForward>): PortForward => ({
  id: 'f1',
  hostId: 'h1',
  label: null,
  kind: 'local',
  bindAddress: '127.0.0.1',
  bindPort: 0,
  targetHost: 'db',
  targetPort: 5432,
  autoStart: false,
  accountId: null,
  ...over,
});

const active = (over: Partial<ActiveForward>): ActiveForward => ({
  forwardId: 'f1',
  hostId: 'h1',
  kind: 'local',
  description: 'd',
  state: { state: 'active' },
  boundPort: 8080,
  openConnections: 0,
  totalConnections: 0,
  bytesUp: 0,
  bytesDown: 0,
  failedConnections: 0,
  lastError: null,
  ...over,
});

describe('bind addresses', () => {
  it.each([
    ['', true],
    ['localhost', true],
    ['::1', true],
    ['[::1]', true],
    ['127.0.0.5', true],
    [' LOCALHOST ', true],
    ['10.0.0.1', false],
    ['0.0.0.0', false],
    ['::', false],
  ])('%s private: %s', (address, expected) => expect(isPrivateBind(address)).toBe(expected));

  it('warns of an exposed address with the words of its kind', () => {
    expect(exposureWarning('local', '127.0.0.1', 'web')).toBeUndefined();
    expect(exposureWarning('local', '0.0.0.0', 'web')).toBe(
      'Exposed to the network: other computers that can reach this computer on 0.0.0.0 can use this tunnel. Use 127.0.0.1 to keep it private.',
    );
    expect(exposureWarning('dynamic', '0.0.0.0', 'web')).toContain('can use this proxy.');
    expect(exposureWarning('remote', '0.0.0.0', 'web')).toBe(
      "Exposed to the network: anything that can reach web on 0.0.0.0 can connect to this port and through it to the destination (if the server's GatewayPorts setting allows it). Use 127.0.0.1 to keep it private.",
    );
  });
});

describe('the editor', () => {
  it.each([
    ['', null],
    [' 80 ', 80],
    ['0', 0],
    ['65535', 65535],
    ['70000', 'invalid'],
    ['-1', 'invalid'],
    ['8a', 'invalid'],
  ])('reads the port %j as %j', (text, expected) => expect(readPort(text)).toBe(expected));

  it('sends an empty listen port as 0 and a dynamic forward without destination', () => {
    const built = buildForward({ ...editorDefaults(), kind: 'dynamic', bindPort: '', targetHost: 'kept', targetPort: '99' }, 'h1');
    expect(built).toEqual({
      forward: {
        id: NIL_ID,
        hostId: 'h1',
        label: null,
        kind: 'dynamic',
        bindAddress: '127.0.0.1',
        bindPort: 0,
        targetHost: null,
        targetPort: null,
        autoStart: false,
        accountId: null,
      },
    });
  });

  it('refuses ports out of range with their texts', () => {
    expect(buildForward({ ...editorDefaults(), bindPort: '70000' }, 'h')).toEqual({
      error: 'The listen port must be a number from 0 to 65535 (0 picks a free port).',
    });
    expect(buildForward({ ...editorDefaults(), targetPort: '0' }, 'h')).toEqual({
      error: 'The destination port must be a number from 1 to 65535.',
    });
  });
});

describe('names and addresses', () => {
  it('describes saved forwards', () => {
    expect(savedDescription(forward({}))).toBe('127.0.0.1:auto → db:5432');
    expect(savedDescription(forward({ kind: 'remote', bindAddress: '::1', bindPort: 9000 }))).toBe('server [::1]:9000 → db:5432');
    expect(savedDescription(forward({ kind: 'dynamic', bindPort: 1080 }))).toBe('SOCKS 127.0.0.1:1080');
    expect(displayName(forward({ label: '  Grafana ' }))).toBe('Grafana');
  });

  it('shows a wildcard bind as an address one can reach', () => {
    expect(activeAddress(active({ kind: 'remote' }), forward({ kind: 'remote', bindAddress: '0.0.0.0' }), 'web.example')).toBe('web.example:8080');
    expect(activeAddress(active({}), forward({ bindAddress: '::' }), 'x')).toBe('[::1]:8080');
    expect(activeAddress(active({ boundPort: null }), forward({}), 'x')).toBeUndefined();
  });

  it('sums up the drawer', () => {
    expect(
      drawerSummary([active({}), active({ state: { state: 'reconnecting', error: 'e' } }), active({ state: { state: 'failed', error: 'e' } })]),
    ).toBe('1 active · 1 reconnecting · 1 failed');
  });
});

describe('relay failures and start errors', () => {
  it.each([
    [0, null, undefined],
    [1, 'the server could not connect: Connection refused', '1 connection failed, last: the server could not connect: Connection refused'],
    [3, null, '3 connections failed'],
  ])('%i failed with %s', (failedConnections, lastError, text) => {
    expect(relayFailureText(active({ failedConnections, lastError }))).toBe(text);
  });

  it.each([
    ['connection error: could not listen on 127.0.0.1:80: Address in use', 'could not listen on 127.0.0.1:80: Address in use'],
    ['connection error: the SSH connection closed', 'connection error: the SSH connection closed'],
  ])('%s', (message, shown) => expect(startErrorText(message)).toBe(shown));
});
