// The one element builder every page draws with. Text always enters as text
// content, never as markup.

/**
 * An element: `props` is a class name, or an object of className, text,
 * hidden, disabled, label (the aria-label), on<event> (a listener), else
 * attributes, where null, undefined and false are left out; `children` are
 * nodes and strings, where null, undefined and '' are left out.
 */
export function element(doc, tag, props, ...children) {
  const node = doc.createElement(tag);
  if (typeof props === 'string') {
    if (props) node.className = props;
  } else if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'className') {
        if (value) node.className = value;
      } else if (key === 'text') node.textContent = value;
      else if (key === 'hidden') node.hidden = true;
      else if (key === 'disabled') node.disabled = true;
      else if (key === 'label') node.setAttribute('aria-label', value);
      else if (key.startsWith('on')) node.addEventListener(key.slice(2).toLowerCase(), value);
      else node.setAttribute(key, value === true ? '' : value);
    }
  }
  for (const child of children) if (child !== undefined && child !== null && child !== '') node.append(child);
  return node;
}

/** A button that submits nothing: `props` as element's object. */
export function button(doc, text, props = {}) {
  return element(doc, 'button', { type: 'button', text, ...props });
}

/** The builders bound to one document. */
export function builders(doc) {
  return {
    el: (tag, props, ...children) => element(doc, tag, props, ...children),
    button: (text, props) => button(doc, text, props),
  };
}
