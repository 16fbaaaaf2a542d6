// Shared by the test pages: report results to the harness, settle a promise
// into a plain {ok} or {err} record.
export const { invoke } = window.__QUIREVALE__.core;
export const { listen } = window.__QUIREVALE__.event;

export const report = (name, value) => invoke('test_report', { name, value });
export const done = () => invoke('test_done');

export async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (e) {
    return { err: e };
  }
}

// Reports a failure of the page itself instead of hanging the run.
export function run(main) {
  main()
    .catch((e) => report('page-error', String((e && e.stack) || e)))
    .finally(done);
}
