import { invoke, report, run } from './harness.mjs';

// With ?set, leaves a cookie in the sign-in window's store; otherwise reports
// what that store and the application's hold for the same site.
run(async () => {
  await invoke('open_amazon_signin');
  if (location.search.includes('set')) {
    await report('set', await invoke('test_signin_cookie', { set: true }));
  } else {
    await report('signin', await invoke('test_signin_cookie', {}));
    await report('main', await invoke('test_signin_cookie', { main: true }));
  }
});
