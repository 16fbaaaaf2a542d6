// What the narration room and the convert workbench share: the element
// builder their views are drawn with.

export const filled = (value) => typeof value === 'string' && value !== '';

/**
 * An element with props (className, text, hidden, disabled, on<event>, else
 * attributes; null, undefined and false are left out) and children.
 */
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'className') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'hidden') node.hidden = true;
    else if (key === 'disabled') node.disabled = true;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : value);
  }
  node.append(...children.filter((child) => child !== null && child !== undefined));
  return node;
}
