// The reader's typography: text size, line spacing and typeface, read from
// and saved to local storage, shown in the reader's typography panel and set
// on the view's root as custom properties.
import { button, element } from '../dom/element.mjs';
import { field, range, select } from './reader-controls.mjs';
import { clamp } from './reader-passages.mjs';

export const TYPE_KEY = 'quirevale.reader.typography.v1';

export const FACES = Object.freeze({
  serif: { label: 'Book serif', family: '"Source Serif 4", "New York", Charter, Georgia, serif' },
  sans: {
    label: 'Humanist sans',
    family: 'Inter, -apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", sans-serif',
  },
  mono: { label: 'Mono', family: 'ui-monospace, "SF Mono", Menlo, Consolas, monospace' },
});

export const TYPE_DEFAULTS = Object.freeze({ size: 21, line: 1.65, face: 'serif' });
const SIZE_RANGE = [14, 24];
const LINE_RANGE = [1.3, 2];

function asFinite(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const x = Number(value);
    return Number.isFinite(x) ? x : null;
  }
  return null;
}

/** Stored typography text to settings: readable fields clamped, the rest defaults. */
export function parseTypography(text) {
  const out = { ...TYPE_DEFAULTS };
  if (typeof text !== 'string') return out;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return out;
  }
  if (value === null || typeof value !== 'object') return out;
  const size = asFinite(value.size);
  if (size !== null) out.size = clamp(size, ...SIZE_RANGE);
  const line = asFinite(value.line);
  if (line !== null) out.line = clamp(line, ...LINE_RANGE);
  if (Object.hasOwn(FACES, value.face)) out.face = value.face;
  return out;
}

/** The typography panel: its details element (`box`) and its controls. */
export function buildTypographyPanel(doc) {
  const box = element(doc, 'details', 'reader-type');
  const grid = element(doc, 'div', 'reader-type-grid');
  const sizeInput = range(doc, 'reader-range', SIZE_RANGE[0], SIZE_RANGE[1], 1, 'Text size in pixels');
  const sizeOut = element(doc, 'span', 'reader-out');
  const lineInput = range(doc, 'reader-range', LINE_RANGE[0], LINE_RANGE[1], 0.05, 'Line spacing');
  const lineOut = element(doc, 'output', 'reader-out');
  const faceSelect = select(doc, 'reader-sel', 'Typeface');
  for (const [value, face] of Object.entries(FACES)) {
    const option = element(doc, 'option', '', face.label);
    option.value = value;
    faceSelect.append(option);
  }
  const reset = button(doc, 'Reset typography', { className: 'reader-btn reader-small' });
  const err = element(doc, 'p', 'reader-type-err');
  err.setAttribute('role', 'status');
  grid.append(
    field(doc, 'reader-field', 'Text size ', sizeInput, sizeOut),
    field(doc, 'reader-field', 'Line spacing ', lineInput, lineOut),
    field(doc, 'reader-field', 'Typeface ', faceSelect),
    reset,
    err,
  );
  box.append(element(doc, 'summary', 'reader-type-sum', 'Typography'), grid);
  return { box, sizeInput, sizeOut, lineInput, lineOut, faceSelect, reset, err };
}

/**
 * Loads the stored settings, applies them on `root` and shows them in the
 * panel; every change of a control applies and saves the whole record.
 */
export function mountTypography(root, panel, storage) {
  const { sizeInput, sizeOut, lineInput, lineOut, faceSelect, reset, err } = panel;
  let typography = { ...TYPE_DEFAULTS };
  try {
    typography = parseTypography(storage?.getItem(TYPE_KEY) ?? null);
  } catch {
    // unreadable storage keeps the defaults
  }
  function applyTypography() {
    root.style.setProperty('--reader-font-size', `${typography.size}px`);
    root.style.setProperty('--reader-line-height', String(typography.line));
    root.style.setProperty('--reader-face', FACES[typography.face].family);
    sizeInput.value = String(typography.size);
    lineInput.value = String(typography.line);
    faceSelect.value = typography.face;
    sizeOut.textContent = `${typography.size}px`;
    lineOut.textContent = `${typography.line.toFixed(2)}×`;
  }
  function saveTypography() {
    applyTypography();
    try {
      if (!storage) throw new Error('no storage');
      storage.setItem(TYPE_KEY, JSON.stringify({ size: typography.size, line: typography.line, face: typography.face }));
      err.textContent = '';
    } catch {
      err.textContent = 'Typography could not be saved on this device.';
    }
  }
  sizeInput.addEventListener('input', () => {
    const x = asFinite(sizeInput.value);
    if (x === null) return;
    typography.size = clamp(x, ...SIZE_RANGE);
    saveTypography();
  });
  lineInput.addEventListener('input', () => {
    const x = asFinite(lineInput.value);
    if (x === null) return;
    typography.line = clamp(x, ...LINE_RANGE);
    saveTypography();
  });
  faceSelect.addEventListener('change', () => {
    if (!Object.hasOwn(FACES, faceSelect.value)) return;
    typography.face = faceSelect.value;
    saveTypography();
  });
  reset.addEventListener('click', () => {
    typography = { ...TYPE_DEFAULTS };
    saveTypography();
  });
  applyTypography();
}

/** Takes the typography's custom properties off the view's root. */
export function clearTypography(root) {
  for (const name of ['--reader-font-size', '--reader-line-height', '--reader-face']) root.style.removeProperty(name);
}
