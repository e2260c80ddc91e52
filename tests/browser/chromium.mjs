// How the browser tests start Debian's Chromium, and where they leave screenshots and logs.
import { join } from 'node:path';

import { REPO_ROOT } from './serve.mjs';

export const CHROMIUM = process.env.VYK_CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = process.env.VYK_BROWSER_ARTIFACTS || join(REPO_ROOT, 'build', 'browser');

// Keeps Chromium off the network: no updates, sync, field trials or first-run fetches.
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-breakpad',
  '--disable-domain-reliability',
  '--no-pings',
  '--no-default-browser-check',
];
