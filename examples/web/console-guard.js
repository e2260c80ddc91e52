// What the service's own pages (the console at /console and the question a site's ticket opens)
// share where the person decides on a site: the guard that keeps a click meant for something else
// from turning into a decision, and the one way a site is named.
//
// A page may open the console or the question as a popup under the pointer, at a place it
// chooses, so that the second click of a double-click, or a stream of clicks, lands on a
// decision. A decision control therefore takes a click or a key only when the page has been
// visible and focused for a second, the control has been where it is for a second, and no click
// or key reached the page in the last second: each early one starts that second again, as
// browsers' own permission prompts do.
'use strict';

window.VykConsoleGuard = (() => {
  const QUIET_MS = 1000;
  const LOOK_EVERY_MS = 100;

  // A guard for this page. watch() a control when it is placed; its click handler asks allows().
  function create() {
    const controls = new Map(); // control -> the time it was placed
    let inFrontSince = null;
    let lastInput = -Infinity;
    // The press that a click or a key's activation comes from: when, and whether the page was
    // still a second before it.
    let press = null;

    const inFront = () => document.visibilityState === 'visible' && document.hasFocus();

    function look() {
      const now = performance.now();
      if (!inFront()) {
        inFrontSince = null;
      } else if (inFrontSince === null) {
        inFrontSince = now;
      }
      for (const [control, placed] of controls) {
        if (!control.isConnected) {
          controls.delete(control);
          continue;
        }
        const ready = quiet(now, inFrontSince, placed, lastInput);
        control.setAttribute('aria-disabled', String(!ready));
        control.dataset.armed = String(ready);
      }
    }

    // The one rule, for what a control shows and for what it takes: at `time`, the page has been
    // in front, the control in its place and no press made, for QUIET_MS each.
    function quiet(time, frontSince, placed, before) {
      return frontSince !== null && time - frontSince >= QUIET_MS && time - placed >= QUIET_MS &&
        time - before >= QUIET_MS;
    }

    // Every press anywhere on the page counts, on a control that is not armed yet too: it is seen
    // before the page's own handlers, and before a control could swallow it.
    function pressed(event) {
      if (event.type === 'keydown' && event.repeat) {
        lastInput = performance.now();
        press = null;
        return;
      }
      const now = performance.now();
      press = { time: now, before: lastInput, frontSince: inFrontSince };
      lastInput = now;
      look();
    }
    // A pointer's press (mouse, touch or pen alike) or a key's: one event a press.
    for (const type of ['pointerdown', 'keydown']) {
      window.addEventListener(type, pressed, { capture: true });
    }
    for (const type of ['focus', 'blur', 'visibilitychange']) {
      window.addEventListener(type, look);
    }
    setInterval(look, LOOK_EVERY_MS);
    look();

    return {
      // `control` is placed now; `since`, when given, is when its site came to this place (a
      // list redrawn in place keeps its controls' time).
      watch(control, since = performance.now()) {
        // Looked at from the next tick on: it may not be in the page yet.
        controls.set(control, since);
        control.setAttribute('aria-disabled', 'true');
        control.dataset.armed = 'false';
      },
      // Whether the click or key that is being handled may decide with `control`.
      allows(control) {
        const placed = controls.get(control);
        if (placed === undefined || press === null) return false;
        return quiet(press.time, press.frontSince, placed, press.before);
      },
    };
  }

  // The one way a site is named to the person: its registrable domain (`site`, as the service
  // gives it) large and first, then the whole origin, wrapped, never cut: with its scheme when it
  // is not https, with its port when it has one.
  function siteName(origin, site) {
    const box = document.createElement('span');
    box.className = 'site-name';
    const main = document.createElement('strong');
    main.className = 'site-main';
    main.textContent = site || origin;
    const full = document.createElement('span');
    full.className = 'site-full mono';
    full.textContent = origin.startsWith('https://') ? origin.slice('https://'.length) : origin;
    box.append(main, full);
    return box;
  }

  return { create, siteName, QUIET_MS };
})();
