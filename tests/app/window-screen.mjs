// What the real window shows, beside what the page says it drew: where a
// page box is, how a screenshot looks inside it, and which X window is the
// application's own (the window sits at 0,0 under bare Xvfb).
import { execFileSync } from 'node:child_process';

// Page-side: an element's box, in CSS pixels from the window's corner.
export const BOX = (selector) => `(() => {
  const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
})()`;

/** The mean and spread of a screenshot's pixels inside a page box. */
export function boxLook(file, { x, y, width, height }) {
  const crop = `${Math.max(1, Math.round(width))}x${Math.max(1, Math.round(height))}+${Math.round(x)}+${Math.round(y)}`;
  const [mean, spread] = execFileSync('convert', [file, '-crop', crop, '+repage', '-format', '%[fx:mean] %[fx:standard_deviation]', 'info:'], { encoding: 'utf8' })
    .trim().split(' ').map(Number);
  return { mean, spread };
}

/**
 * The id of the application's window on the display `env` names. GDK also
 * names its hidden leader window after the program: the mapped toplevel is
 * the one of the window's size, 1280 × 900.
 */
export function mainWindowId(env = process.env) {
  const line = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', env }).split('\n')
    .find((l) => l.includes('"quirevale-app": (') && l.includes(' 1280x900+'));
  return line?.trim().split(/\s+/)[0] ?? null;
}
