// Time from invoke to the parsed answer for the cases of ?cases=[[name, cmd,
// args], ...], each asked ?runs= times, and the peak memory of the UI and web
// processes meanwhile.
import { invoke, report, run } from './harness.mjs';

run(async () => {
  const params = new URLSearchParams(location.search);
  const runs = Number(params.get('runs')) || 5;
  const cases = JSON.parse(params.get('cases') || '[]');
  for (const [name, cmd, args] of cases) {
    const idle = await invoke('test_reset_peaks');
    const ms = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      let answer = await invoke(cmd, args);
      ms.push(Math.round((performance.now() - t0) * 10) / 10);
      answer = null;
    }
    await report(name, { ms, idle, peak: await invoke('test_peaks') });
  }
});
