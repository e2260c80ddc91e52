// How the browser tests start Debian's Firefox ESR (through WebDriver BiDi), kept off the network.
import puppeteer from 'puppeteer-core';

export const FIREFOX = process.env.VYK_FIREFOX || '/usr/bin/firefox-esr';

// No updates, safe-browsing lists or connectivity probes; its own Local Network Access prompt is
// turned off, since the service's rules are what the tests look at. `prefs` adds to these.
export function launchFirefox(prefs = {}) {
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    acceptInsecureCerts: true,
    timeout: 60000,
    extraPrefsFirefox: {
      'network.lna.enabled': false,
      'app.update.enabled': false,
      'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false,
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      ...prefs,
    },
  });
}
