import { transport } from './transport';
import type { ApiRequest } from './types';

// Sends one request and checks that the engine answered with the kind the
// method promises: a reply of another kind is a fault even though the
// engine succeeded. Resolves to the reply's value (undefined for "unit").
export async function apiRequest<T>(request: ApiRequest, expectedKind: string): Promise<T> {
  const reply: unknown = await transport().call(request);
  const kind = typeof reply === 'object' && reply !== null ? (reply as { kind?: unknown }).kind : undefined;
  if (kind !== expectedKind) throw new Error(`unexpected response ${String(kind)} for ${request.cmd}`);
  return (Object.prototype.hasOwnProperty.call(reply, 'value') ? (reply as { value: unknown }).value : undefined) as T;
}
