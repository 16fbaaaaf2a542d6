// The element builder every page draws with: a tag, an optional class and
// optional text, which always enters as text content, never as markup.
export function element(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
