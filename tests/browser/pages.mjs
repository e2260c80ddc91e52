// What the browser tests do alike with a page of either driver (Playwright for Chromium,
// Puppeteer over WebDriver BiDi for Firefox): only calls both have.

// A decision button takes a click once its page has been in front, and it in its place, for a
// still second (console-guard.js): bring the page to the front, wait for that, then click.
export async function decideWith(page, selector, timeoutMs = 20000) {
  await page.bringToFront();
  await page.waitForSelector(`${selector}[data-armed="true"]`, { timeout: timeoutMs });
  await page.click(selector);
}

// Resolves to what `check` gives once it is truthy, asking every `everyMs`; throws once
// `timeoutMs` have passed.
export async function until(what, check, { timeoutMs = 20000, everyMs = 100 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    // A window still on its way to its page has no document to look at yet.
    const value = await Promise.resolve().then(check).catch(() => false);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
