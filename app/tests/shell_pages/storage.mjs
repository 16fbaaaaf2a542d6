import { report, run } from './harness.mjs';

// ?write=VALUE stores VALUE; a later run without it reads back what it finds.
run(async () => {
  const value = new URLSearchParams(location.search).get('write');
  if (value !== null) localStorage.setItem('qv-shell-test', value);
  await report('storage', localStorage.getItem('qv-shell-test'));
});
