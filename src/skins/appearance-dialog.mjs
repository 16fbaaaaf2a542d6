// The modern page's appearance dialog: the built-in skins to preview and
// apply, and skin files to import and export.
import { pageBuilders } from '../dom/page-builders.mjs';
import { SKINS, parseSkin } from '../skin-engine.mjs';
import { errorText } from '../base/error-text.mjs';

const MAX_SKIN_BYTES = 65536;

const SKIN_CAPTIONS = {
  'folio-glass': 'Optical glass · bottom transport',
  'precision-deck': 'Nickel console · side transport',
};

/**
 * The dialog in the page's markup. page: { skins() (the page's SkinManager),
 * message(text, isError) (the status line), roomMessage(text) (a status line
 * text that belongs to the room it is shown in) }. Answers { attach, show }:
 * attach binds the dialog's controls once, show opens it.
 */
export function createAppearanceDialog(doc, { skins, message, roomMessage }) {
  const { el, button } = pageBuilders(doc);
  const dialog = doc.getElementById('appearance-dialog');
  const skinChoices = doc.getElementById('skin-choices');
  const skinMessage = doc.getElementById('skin-message');
  const skinInput = doc.getElementById('skin-file');

  function currentSkinId() {
    return (skins().previewing ?? skins().current).id;
  }

  function show() {
    skinChoices.replaceChildren();
    skinMessage.textContent = '';
    const selected = currentSkinId();
    for (const pack of SKINS) {
      const choice = button('', { className: `skin-choice${pack.id === selected ? ' selected' : ''}` });
      choice.dataset.choice = pack.id;
      const mini = el('span', `skin-mini ${pack.layout}`);
      mini.append(el('span', 'mini-paper', 'Aa'), el('span', 'mini-deck', '◀  ▷  ▶'));
      choice.append(
        mini,
        el('span', 'skin-name', pack.name),
        el('span', 'skin-caption', SKIN_CAPTIONS[pack.id] ?? 'Raised keys · compact deck'),
      );
      choice.addEventListener('click', () => {
        try {
          skins().preview(pack);
          for (const c of skinChoices.querySelectorAll('.skin-choice')) c.classList.toggle('selected', c === choice);
        } catch (error) {
          skinMessage.textContent = errorText(error);
        }
      });
      skinChoices.append(choice);
    }
    if (!dialog.open) dialog.showModal();
  }

  function exportSkin() {
    try {
      const text = skins().export();
      const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      const link = el('a');
      link.href = url;
      link.download = `${skins().current.id || 'quirevale'}.skin.json`;
      link.hidden = true;
      doc.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    } catch (error) {
      skinMessage.textContent = errorText(error);
    }
  }

  async function importSkin() {
    const file = skinInput.files?.[0];
    try {
      if (!file) return;
      if (file.size > MAX_SKIN_BYTES) throw new Error('Skin JSON must be under 64 KB.');
      const pack = parseSkin(await file.text());
      skins().preview(pack);
      for (const c of skinChoices.querySelectorAll('.skin-choice')) c.classList.toggle('selected', c.dataset.choice === pack.id);
      skinMessage.textContent = `Previewing ${pack.name}. Apply to keep it.`;
    } catch (error) {
      skinMessage.textContent = errorText(error);
    } finally {
      skinInput.value = '';
    }
  }

  function attach() {
    dialog.querySelector('.dialog-close').addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (!skins().previewing) return;
      try {
        skins().revert();
      } catch (error) {
        message(errorText(error), true);
      }
    });
    doc.getElementById('cancel-skin').addEventListener('click', () => {
      try {
        skins().revert();
        dialog.close();
      } catch (error) {
        skinMessage.textContent = errorText(error);
      }
    });
    doc.getElementById('apply-skin').addEventListener('click', () => {
      try {
        skins().apply(skins().previewing ?? skins().current);
        dialog.close();
        roomMessage('Skin applied. Reading position preserved.');
      } catch (error) {
        skinMessage.textContent = errorText(error);
      }
    });
    doc.getElementById('export-skin').addEventListener('click', exportSkin);
    doc.getElementById('import-skin').addEventListener('click', () => skinInput.click());
    skinInput.addEventListener('change', importSkin);
  }

  return { attach, show };
}
