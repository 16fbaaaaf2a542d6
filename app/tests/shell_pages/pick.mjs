import { invoke, report, run, settle } from './harness.mjs';

run(async () => {
  await report('pick', await settle(invoke('test_pick')));
});
