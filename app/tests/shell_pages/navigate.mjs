// Moves on by the page's own hand once it has loaded: first by setting
// location.href, then by a link; the third page ends the run.
import { done } from './harness.mjs';

const step = new URLSearchParams(location.search).get('step');
window.addEventListener('load', () => {
  if (!step) {
    location.href = '/navigate.html?step=1';
  } else if (step === '1') {
    const link = document.createElement('a');
    link.href = '/navigate.html?step=2';
    link.textContent = 'next';
    document.body.append(link);
    link.click();
  } else {
    done();
  }
});
