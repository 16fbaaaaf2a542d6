// A plain stand-in view for routes whose own view is not built yet. It keeps
// the views' mount contract: a host element in, {destroy} out.
export function mountPlaceholder(host, { title, text }) {
  const doc = host.ownerDocument;
  const section = doc.createElement('section');
  section.className = 'view-placeholder paper-surface';
  const heading = doc.createElement('h2');
  heading.textContent = title;
  const body = doc.createElement('p');
  body.textContent = text;
  section.append(heading, body);
  host.append(section);
  return {
    destroy() {
      section.remove();
    },
  };
}
