// How the browser tests start Debian's Chromium, and where they leave screenshots and logs.
import { join } from 'node:path';

import { chromium } from 'playwright-core';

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

// Debian's Chromium, headless and off the network, with `extraArgs` after CHROMIUM_ARGS.
// `timeout`: the launch's, in ms; not given, Playwright's own (three minutes in this version).
export function launchChromium(extraArgs = [], { timeout } = {}) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs], timeout });
}

// Chromium with the test site at `siteOrigin` counted as a public one, as a shop on the internet
// would be, and a context in which the browser's own Local Network Access prompt is granted for
// it: the service's rules are what the tests look at.
export async function launchForPublicSite(siteOrigin, { browser, timeoutMs } = {}) {
  browser ??= await launchChromium([`--ip-address-space-overrides=127.0.0.1:${new URL(siteOrigin).port}=public`], {
    timeout: 30000,
  });
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  await context.grantPermissions(['local-network-access'], { origin: siteOrigin });
  if (timeoutMs) context.setDefaultTimeout(timeoutMs);
  return { browser, context };
}
