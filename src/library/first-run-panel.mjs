// The panel shown in place of the library while no library folder is chosen.
import { pageBuilders } from '../dom/page-builders.mjs';

/** on: { choose() (stages a folder), use() (saves it; answers true when saved) }. */
export function renderFirstRun(doc, staged, on) {
  const { el, button } = pageBuilders(doc);
  const panel = el('section', 'first-run paper-surface');
  panel.append(
    el('p', 'eyebrow', 'YOUR LIBRARY, YOUR FILES'),
    el('h2', '', 'Choose where your books are saved'),
    el('p', '', 'Keep your original downloads and open exports together in a folder you control.'),
    el('h3', '', 'Your destination'),
    el('p', 'destination-path', staged || 'Choose a folder to continue.'),
  );
  const actions = el('div', 'actions');
  const choose = button(staged ? 'Choose another folder' : 'Choose library folder', { onClick: () => on.choose() });
  const use = button('Use this folder', { className: 'primary' });
  use.disabled = !staged;
  use.addEventListener('click', async () => {
    use.disabled = true;
    if (!(await on.use())) use.disabled = false;
  });
  actions.append(choose, use);
  panel.append(actions);
  return panel;
}
