// The application and window queries: what the program says about itself and its window.
import { type Json, fail } from './arguments.js';
import type { Family } from './family.js';

declare const __QUORVANE_VERSION__: string;

export interface AppFacts {
  name: string;
  version: string;
  /** The window shell's own version (the program's, as quorvane carries its own shell). */
  shellVersion: string;
  identifier: string;
  bundleType: 'deb' | 'nsis';
  title: string;
}

export const defaultFacts: AppFacts = {
  name: 'quorvane', version: __QUORVANE_VERSION__, shellVersion: __QUORVANE_VERSION__, identifier: 'com.quorvane.pos', bundleType: 'deb', title: 'quorvane',
};

export function appFamily(facts: AppFacts): Family {
  return {
    permission: 'core:app:default',
    localPage: true,
    commands: {
      'plugin:app|name': () => facts.name,
      'plugin:app|version': () => facts.version,
      'plugin:app|identifier': () => facts.identifier,
      'plugin:app|shell_version': () => facts.shellVersion,
      'plugin:app|bundle_type': () => facts.bundleType,
      'plugin:app|supports_multiple_windows': () => false,
    },
  };
}

export function windowFamily(facts: AppFacts): Family {
  const size = { width: 1400, height: 900 };
  let maximized = true;
  const answers: Record<string, () => Json> = {
    available_monitors: () => [], current_monitor: () => null, primary_monitor: () => null,
    cursor_position: () => ({ x: 0, y: 0 }), inner_position: () => ({ x: 0, y: 0 }), outer_position: () => ({ x: 0, y: 0 }),
    inner_size: () => ({ ...size }), outer_size: () => ({ ...size }), scale_factor: () => 1, theme: () => 'light',
    title: () => facts.title, is_always_on_top: () => false, is_closable: () => true, is_decorated: () => true,
    is_enabled: () => true, is_focused: () => true, is_fullscreen: () => false, is_maximizable: () => true,
    is_maximized: () => maximized, is_minimizable: () => true, is_minimized: () => false, is_resizable: () => true,
    is_visible: () => true, get_all_windows: () => ['main'],
    internal_toggle_maximize: () => {
      maximized = !maximized;
      return null;
    },
  };
  return {
    permission: 'core:window:default',
    localPage: true,
    commands: Object.fromEntries(Object.entries(answers).map(([op, answer]) => [`plugin:window|${op}`, answer])),
  };
}

// The web view area: a stand-in has no engine, so no inspector to open.
export function webviewFamily(): Family {
  return {
    permission: 'core:webview:default',
    localPage: true,
    commands: { 'plugin:webview|internal_toggle_devtools': () => fail('The inspector is off in this build.') },
  };
}
