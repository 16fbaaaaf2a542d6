// The reader view's small control builders: ranges, selects and labelled
// fields, each of the classes and labels the view gives them.
import { element } from '../dom/element.mjs';

export function range(doc, className, min, max, step, label) {
  const input = doc.createElement('input');
  input.type = 'range';
  input.className = className;
  input.min = String(min);
  input.max = String(max);
  input.step = String(step);
  input.setAttribute('aria-label', label);
  return input;
}

export function select(doc, className, label) {
  const s = element(doc, 'select', className);
  s.setAttribute('aria-label', label);
  return s;
}

export function field(doc, className, text, ...controls) {
  const label = element(doc, 'label', className, text);
  label.append(...controls);
  return label;
}

export function show(node, visible) {
  node.hidden = !visible;
}
