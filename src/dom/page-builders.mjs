// The modern page's small element builders, bound to one document.
import { element } from './element.mjs';

export function pageBuilders(doc) {
  const el = (tag, className, text) => element(doc, tag, className, text);

  function button(text, { className = '', label, title, onClick } = {}) {
    const b = el('button', className, text);
    b.type = 'button';
    if (label) b.setAttribute('aria-label', label);
    if (title) b.title = title;
    if (onClick) b.addEventListener('click', onClick);
    return b;
  }

  function heading(eyebrow, title, detail) {
    const head = el('header', 'section-heading');
    head.append(el('p', 'eyebrow', eyebrow), el('h1', '', title), el('p', 'section-detail', detail));
    return head;
  }

  return { el, button, heading };
}
