// Test-only stand-in for the shell's global bridge: the same objects, carried
// over HTTP to the test host's dispatcher. Installed with addInitScript.
(() => {
  // Calls not yet answered: a test waits for none before it looks or closes.
  let pending = 0;
  const invoke = async (cmd, args = {}) => {
    pending += 1;
    try {
      const res = await fetch('/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      const answer = await res.json();
      if ('err' in answer) throw answer.err;
      return answer.ok;
    } finally {
      pending -= 1;
    }
  };
  const listeners = new Map();
  let nextId = 1;
  const event = {
    async listen(name, handler) {
      const id = nextId++;
      listeners.set(id, { name, handler });
      return () => listeners.delete(id);
    },
    async unlisten(_name, id) {
      listeners.delete(id);
    },
  };
  Object.defineProperty(window, '__QUIREVALE__', { value: Object.freeze({ core: { invoke }, event }) });
  Object.defineProperty(window, '__QUIREVALE_INTERNALS__', { value: Object.freeze({ invoke }) });
  Object.defineProperty(window, '__qvPendingInvokes', { get: () => pending });
  // Lets a test deliver a native event to the page.
  window.__qvTestEmit = (name, payload) => {
    for (const { name: n, handler } of listeners.values()) if (n === name) handler({ event: name, payload });
  };
})();
