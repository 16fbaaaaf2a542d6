// Test page module: mounts one view with the test bridge and lets a test hold
// answers back, script answers of its own and watch the page's callbacks.
const bridge = window.__QUIREVALE__.core.invoke;

const calls = [];
const scripted = new Map();
const holds = [];
const events = [];
let view = null;
let books = [];

const matches = (rule, cmd, args) => rule.cmd === cmd && (rule.titleDir === undefined || rule.titleDir === args?.titleDir);

function answer(cmd, args) {
  const rule = scripted.get(cmd);
  if (rule) return 'err' in rule ? Promise.reject(rule.err) : Promise.resolve(structuredClone(rule.ok));
  return bridge(cmd, args);
}

let pending = 0;

function invoke(cmd, args) {
  calls.push(args === undefined ? [cmd] : [cmd, args]);
  const held = holds.find((h) => !h.release && matches(h, cmd, args));
  const answered = held
    ? new Promise((resolve, reject) => {
      held.release = () => answer(cmd, args).then(resolve, reject);
    })
    : answer(cmd, args);
  pending += 1;
  // Settles after the view's own continuation has run.
  answered.then(settle, settle);
  return answered;
}
const settle = () => setTimeout(() => { pending -= 1; }, 0);

window.viewHost = {
  calls,
  events,
  // No command answer is outstanding or unhandled.
  get idle() {
    return pending === 0;
  },
  get books() {
    return books;
  },
  // {ok: value} or {err: text}: answered instead of the test host.
  script(cmd, rule) {
    if (rule === null) scripted.delete(cmd);
    else scripted.set(cmd, rule);
  },
  hold(cmd, titleDir) {
    holds.push({ cmd, titleDir, release: null });
  },
  isHeld(cmd, titleDir) {
    return holds.some((h) => h.release && matches(h, cmd, { titleDir }));
  },
  release(cmd, titleDir) {
    const at = holds.findIndex((h) => h.release && matches(h, cmd, { titleDir }));
    const [held] = holds.splice(at, 1);
    held.release();
  },
  async mount(kind, options = {}) {
    view?.destroy();
    const { withInvoke = true, pick, initialBookIndex, initialBook, ...rest } = options;
    books = options.books ?? (await bridge('list_books'));
    const host = document.getElementById('app');
    if (kind === 'narration') {
      const { mountNarration } = await import('/narration-view.mjs');
      view = mountNarration(host, {
        books,
        invoke: withInvoke ? invoke : undefined,
        onRead: (book) => events.push(['read', book.title]),
      });
      return;
    }
    const { mountConversion } = await import('/conversion-view.mjs');
    view = mountConversion(host, {
      ...rest,
      books,
      initialBook: initialBook ?? (initialBookIndex === undefined ? undefined : books[initialBookIndex]),
      invoke: withInvoke ? invoke : undefined,
      onRead: (book) => events.push(['read', book.title]),
      // Like the page: reload, then replace the list's contents in place.
      onRefresh: async () => {
        events.push(['refresh']);
        books.splice(0, books.length, ...(await bridge('list_books')));
      },
      onPickDestination: async () => {
        events.push(['pick']);
        if (pick && 'err' in pick) throw pick.err;
        return pick?.ok;
      },
      mountAccount: (target) => {
        const input = document.createElement('input');
        input.setAttribute('aria-label', 'E-mail');
        target.append('account panel', input);
        events.push(['account']);
        return () => events.push(['account disposed']);
      },
    });
  },
  destroy() {
    view?.destroy();
    view = null;
  },
};
