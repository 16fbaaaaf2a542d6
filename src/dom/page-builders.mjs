// The modern page's builders, bound to one document: the one element
// builder's, and the section heading its rooms share.
import { builders } from './element.mjs';

export function pageBuilders(doc) {
  const { el, button } = builders(doc);

  function heading(eyebrow, title, detail) {
    const head = el('header', 'section-heading');
    head.append(el('p', 'eyebrow', eyebrow), el('h1', '', title), el('p', 'section-detail', detail));
    return head;
  }

  return { el, button, heading };
}
