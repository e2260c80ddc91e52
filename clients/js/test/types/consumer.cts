// The same package from a CommonJS file (a project `npm init` made), checked by tsc.
import vyk = require('vyk-client');

export async function cardUid(): Promise<string | null> {
  const reply = await vyk.createClient(vyk.DEFAULT_URL).getCardId();
  return reply.uid;
}

export async function later(): Promise<string> {
  const esm = await import('vyk-client');
  return esm.VERSION;
}
