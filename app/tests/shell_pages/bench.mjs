// Time from invoke to the parsed answer for the cases of ?cases=[[name, cmd,
// args], ...], and the peak memory of the UI and web processes meanwhile.
import { invoke, report, run } from './harness.mjs';

const RUNS = 5;

run(async () => {
  const cases = JSON.parse(new URLSearchParams(location.search).get('cases') || '[]');
  for (const [name, cmd, args] of cases) {
    const idle = await invoke('test_reset_peaks');
    const ms = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      let answer = await invoke(cmd, args);
      ms.push(Math.round((performance.now() - t0) * 10) / 10);
      answer = null;
    }
    await report(name, { ms, idle, peak: await invoke('test_peaks') });
  }
});
