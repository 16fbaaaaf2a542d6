// The one reader of the shell's bridge global. Inside the application it
// answers the core's invoke, the shell's events and whether the shell's HTTP
// plugin is there; outside it (a browser, node) there is none of them. Read
// at each call: a page's modules load before a test installs a bridge.
export function shellBridge() {
  const shell = globalThis.window;
  const bridge = shell?.__QUIREVALE__;
  const invoke = typeof bridge?.core?.invoke === 'function' ? bridge.core.invoke : null;
  return {
    invoke,
    event: bridge?.event ?? null,
    // The plugin is set up with the shell's own internals, never by a page.
    http: invoke !== null && Boolean(shell.__QUIREVALE_INTERNALS__),
  };
}
