// Tests for src/skin-engine.mjs .
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  applySkin,
  exportSkin,
  MAX_SKIN_JSON_LENGTH,
  parseSkin,
  SCHEMA_VERSION,
  SKINS,
  SkinManager,
  TOKEN_CSS_VAR_MAP,
  validateSkin,
} from '../../src/skin-engine.mjs';

const [FOLIO, DECK, POCKET] = SKINS;
const STORAGE_KEY = 'quirevale.skin.lastKnownGood';

function assertFails(fn, Kind, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, Kind, `kind of "${error.message}"`);
    assert.equal(error.message, message);
    return true;
  });
}

/** A root element stand-in: a style with a property setter and a dataset. */
function fakeRoot({ setter = true } = {}) {
  const props = new Map();
  const style = setter ? { setProperty: (name, value) => props.set(name, value) } : {};
  return {
    style,
    dataset: {},
    props,
    look() {
      const get = (name) => (setter ? props.get(name) : style[name]);
      return { skin: this.dataset.skin, layout: this.dataset.layout, material: this.dataset.material, surface: get('--skin-surface') };
    },
  };
}

/** A local-storage stand-in (getItem, setItem) that can refuse reads or writes. */
function fakeStorage(initial = {}, { failRead = false, failWrite = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    writes: 0,
    getItem(key) {
      if (failRead) throw new Error('read denied');
      return data.has(key) ? data.get(key) : null;
    },
    setItem(key, value) {
      if (failWrite) throw new Error('quota exceeded');
      this.writes += 1;
      data.set(key, String(value));
    },
  };
}

const clone = (pack) => JSON.parse(JSON.stringify(pack));
const withTokens = (tokens) => ({ ...clone(FOLIO), tokens: { ...FOLIO.tokens, ...tokens } });

describe('skins: built-in packs', () => {
  for (const pack of SKINS) {
    test(`${pack.id} validates to an equal pack`, () => {
      const result = validateSkin(pack);
      assert.deepEqual(result, clone(pack));
      assert.equal(result.schema, SCHEMA_VERSION);
      assert.notEqual(result, pack);
    });
  }

  test('the list and packs are immutable, in order, with the documented values', () => {
    assert.ok(Object.isFrozen(SKINS) && SKINS.every((p) => Object.isFrozen(p) && Object.isFrozen(p.tokens)));
    assert.deepEqual(
      SKINS.map((p) => [p.id, p.name, p.layout, p.material, ...['radius', 'bevel', 'glassOpacity', 'grain', 'spacing'].map((k) => p.tokens[k])]),
      [
        ['folio-glass', 'Folio Glass', 'folio', 'glass', 18, 2, 0.78, 0.08, 16],
        ['precision-deck', 'Precision Deck', 'console', 'nickel', 10, 4, 0.35, 0.14, 14],
        ['pocket-console', 'Pocket Console', 'compact', 'graphite', 14, 6, 0.2, 0.18, 12],
      ],
    );
    for (const p of SKINS) {
      assert.deepEqual([p.tokens.surface, p.tokens.text, p.tokens.accent, p.tokens.secondary], ['#1e1e1e', '#e8e8e8', '#f92672', '#ae81ff']);
    }
  });

  test('skins.json holds the same three packs', () => {
    const file = JSON.parse(readFileSync(new URL('../../src/skins.json', import.meta.url), 'utf8'));
    assert.deepEqual(file, clone(SKINS));
  });
});

describe('skins: validation messages', () => {
  const cases = [
    [null, TypeError, 'Skin pack must be a non-null plain object'],
    [[], TypeError, 'Skin pack must be a non-null plain object'],
    ['{}', TypeError, 'Skin pack must be a non-null plain object'],
    [{ ...clone(FOLIO), extraField: 1 }, Error, 'Unknown skin pack property "extraField"'],
    [{ ...clone(FOLIO), schema: 'quirevale.skin/2' }, RangeError, 'Unsupported skin schema "quirevale.skin/2": expected "quirevale.skin/1"'],
    [{ ...clone(FOLIO), schema: undefined }, RangeError, 'Unsupported skin schema "undefined": expected "quirevale.skin/1"'],
    [{ ...clone(FOLIO), id: 'Folio-Glass' }, Error, 'Invalid skin id: expected lowercase slug'],
    [{ ...clone(FOLIO), id: 'folio--glass' }, Error, 'Invalid skin id: expected lowercase slug'],
    [{ ...clone(FOLIO), id: '-folio' }, Error, 'Invalid skin id: expected lowercase slug'],
    [{ ...clone(FOLIO), id: 'a'.repeat(65) }, Error, 'Invalid skin id: expected lowercase slug'],
    [{ ...clone(FOLIO), id: 7 }, Error, 'Invalid skin id: expected lowercase slug'],
    [{ ...clone(FOLIO), name: 7 }, TypeError, 'Invalid skin name: expected string'],
    [{ ...clone(FOLIO), name: '   ' }, Error, 'Invalid skin name: must be a safe non-empty string up to 80 chars'],
    [{ ...clone(FOLIO), name: 'n'.repeat(81) }, Error, 'Invalid skin name: must be a safe non-empty string up to 80 chars'],
    [{ ...clone(FOLIO), name: '<b>Bold</b>' }, Error, 'Invalid skin name: must be a safe non-empty string up to 80 chars'],
    [{ ...clone(FOLIO), name: 'JavaScript:alert' }, Error, 'Invalid skin name: must be a safe non-empty string up to 80 chars'],
    [{ ...clone(FOLIO), layout: 'floating' }, RangeError, 'Invalid skin layout "floating"'],
    [{ ...clone(FOLIO), layout: 'Folio' }, RangeError, 'Invalid skin layout "Folio"'],
    [{ ...clone(FOLIO), material: 'plastic' }, RangeError, 'Invalid skin material "plastic"'],
    [{ ...clone(FOLIO), tokens: null }, TypeError, 'Skin tokens must be a non-null plain object'],
    [{ ...clone(FOLIO), tokens: [] }, TypeError, 'Skin tokens must be a non-null plain object'],
    [withTokens({ iconCommand: 'x' }), Error, 'Unknown skin token "iconCommand"'],
    [(() => { const p = clone(FOLIO); delete p.tokens.accent; delete p.tokens.grain; return p; })(), Error, 'Missing required skin token "accent"'],
    [withTokens({ surface: 5 }), TypeError, 'Invalid color token "surface": expected hex string'],
    [withTokens({ surface: 'url(https://x/y.png)' }), Error, 'Invalid color token "surface": must be a #RGB or #RRGGBB hex color'],
    [withTokens({ accent: '#12345' }), Error, 'Invalid color token "accent": must be a #RGB or #RRGGBB hex color'],
    [withTokens({ text: 'red' }), Error, 'Invalid color token "text": must be a #RGB or #RRGGBB hex color'],
    [withTokens({ secondary: '#ggg' }), Error, 'Invalid color token "secondary": must be a #RGB or #RRGGBB hex color'],
    [withTokens({ radius: '18' }), TypeError, 'Invalid numeric token "radius": expected finite number'],
    [withTokens({ bevel: NaN }), TypeError, 'Invalid numeric token "bevel": expected finite number'],
    [withTokens({ spacing: Infinity }), TypeError, 'Invalid numeric token "spacing": expected finite number'],
    [withTokens({ glassOpacity: 1.5 }), RangeError, 'Invalid numeric token "glassOpacity": must be between 0 and 1'],
    [withTokens({ radius: -2 }), RangeError, 'Invalid numeric token "radius": must be between 0 and 48'],
    [withTokens({ bevel: 16.01 }), RangeError, 'Invalid numeric token "bevel": must be between 0 and 16'],
    [withTokens({ grain: -0.1 }), RangeError, 'Invalid numeric token "grain": must be between 0 and 1'],
    [withTokens({ spacing: 49 }), RangeError, 'Invalid numeric token "spacing": must be between 0 and 48'],
  ];
  for (const [value, Kind, message] of cases) {
    test(message, () => assertFails(() => validateSkin(value), Kind, message));
  }

  test('checks run in their fixed order', () => {
    assertFails(() => validateSkin({ bogus: 1, schema: 'x' }), Error, 'Unknown skin pack property "bogus"');
    assertFails(() => validateSkin({ ...clone(FOLIO), schema: 'x', id: 'BAD' }), RangeError, 'Unsupported skin schema "x": expected "quirevale.skin/1"');
    assertFails(() => validateSkin({ ...clone(FOLIO), layout: 'x', material: 'y' }), RangeError, 'Invalid skin layout "x"');
    assertFails(() => validateSkin(withTokens({ radius: -1, surface: 'bad' })), Error, 'Invalid color token "surface": must be a #RGB or #RRGGBB hex color');
    assertFails(() => validateSkin(withTokens({ bogus: 1, surface: 'bad' })), Error, 'Unknown skin token "bogus"');
  });

  test('validation never changes its input', () => {
    const input = withTokens({ surface: ' #ABC ' });
    input.id = ' folio-glass ';
    const before = clone(input);
    validateSkin(input);
    assert.deepEqual(input, before);
  });
});

describe('skins: normalising', () => {
  const colours = [
    ['#ABC', '#aabbcc'],
    ['  #AbCdEf ', '#abcdef'],
    ['#000', '#000000'],
    ['#1E1E1E', '#1e1e1e'],
  ];
  for (const [input, stored] of colours) {
    test(`colour ${JSON.stringify(input)} is stored as ${stored}`, () => {
      assert.equal(validateSkin(withTokens({ surface: input })).tokens.surface, stored);
    });
  }

  const numbers = [
    ['grain', 0.123456, 0.1235, '0.1235'],
    ['glassOpacity', 0.35, 0.35, '0.35'],
    ['glassOpacity', 1, 1, '1'],
    ['radius', 18, 18, '18px'],
    ['radius', 17.99999, 18, '18px'],
    ['radius', 0, 0, '0px'],
    ['bevel', 2.00004, 2, '2px'],
    ['spacing', 48, 48, '48px'],
    ['grain', 0.00001, 0, '0'],
    ['radius', -0, 0, '0px'],
  ];
  for (const [key, input, stored, written] of numbers) {
    test(`${key} ${input} is stored as ${stored} and written as ${written}`, () => {
      const pack = validateSkin(withTokens({ [key]: input }));
      assert.equal(pack.tokens[key], stored);
      assert.ok(!Object.is(pack.tokens[key], -0));
      const root = fakeRoot();
      applySkin(root, pack);
      assert.equal(root.props.get(TOKEN_CSS_VAR_MAP[key]), written);
    });
  }

  const names = [
    [{ id: ' folio-glass ' }, 'folio-glass', 'Folio Glass'],
    [{ id: 'a1-b2-c3' }, 'a1-b2-c3', 'A1 B2 C3'],
    [{ id: 'solo', name: '  My Skin  ' }, 'solo', 'My Skin'],
  ];
  for (const [patch, id, name] of names) {
    test(`id ${JSON.stringify(patch.id)} → ${id}, name ${name}`, () => {
      const input = { ...clone(FOLIO), ...patch };
      if (!('name' in patch)) delete input.name;
      const pack = validateSkin(input);
      assert.equal(pack.id, id);
      assert.equal(pack.name, name);
    });
  }

  test('the result has the key order of the data model', () => {
    const shuffled = { tokens: { ...clone(FOLIO.tokens) }, material: 'glass', layout: 'folio', id: 'x', schema: SCHEMA_VERSION };
    shuffled.tokens = Object.fromEntries(Object.entries(shuffled.tokens).reverse());
    const pack = validateSkin(shuffled);
    assert.deepEqual(Object.keys(pack), ['schema', 'id', 'name', 'layout', 'material', 'tokens']);
    assert.deepEqual(Object.keys(pack.tokens), Object.keys(TOKEN_CSS_VAR_MAP));
  });
});

describe('skins: applying', () => {
  test('precision-deck writes exactly the nine properties and three attributes', () => {
    const root = fakeRoot();
    const answer = applySkin(root, DECK);
    assert.deepEqual([...root.props.entries()], [
      ['--skin-surface', '#1e1e1e'],
      ['--skin-text', '#e8e8e8'],
      ['--skin-accent', '#f92672'],
      ['--skin-secondary', '#ae81ff'],
      ['--skin-radius', '10px'],
      ['--skin-bevel', '4px'],
      ['--skin-glassOpacity', '0.35'],
      ['--skin-grain', '0.14'],
      ['--skin-spacing', '14px'],
    ]);
    assert.deepEqual({ ...root.dataset }, { skin: 'precision-deck', layout: 'console', material: 'nickel' });
    assert.deepEqual(answer, clone(DECK));
  });

  test('without a property setter the values become plain style fields', () => {
    const root = fakeRoot({ setter: false });
    applySkin(root, POCKET);
    assert.equal(root.style['--skin-radius'], '14px');
    assert.equal(root.style['--skin-surface'], '#1e1e1e');
    assert.equal(Object.keys(root.style).length, 9);
  });

  const roots = [
    [null, 'applySkin requires a valid root element with style and dataset'],
    ['html', 'applySkin requires a valid root element with style and dataset'],
    [{ dataset: {} }, 'applySkin requires root.style'],
    [{ style: {} }, 'applySkin requires root.dataset'],
  ];
  for (const [root, message] of roots) {
    test(`root refused: ${message}`, () => assertFails(() => applySkin(root, FOLIO), TypeError, message));
  }

  test('an invalid pack writes nothing', () => {
    const root = fakeRoot();
    assert.throws(() => applySkin(root, withTokens({ spacing: 99 })));
    assert.equal(root.props.size, 0);
    assert.deepEqual({ ...root.dataset }, {});
  });
});

describe('skins: export and parse', () => {
  test('export form: two-space JSON, data-model order, shortest numbers, no final line break', () => {
    const text = exportSkin(FOLIO);
    assert.equal(text, [
      '{',
      '  "schema": "quirevale.skin/1",',
      '  "id": "folio-glass",',
      '  "name": "Folio Glass",',
      '  "layout": "folio",',
      '  "material": "glass",',
      '  "tokens": {',
      '    "surface": "#1e1e1e",',
      '    "text": "#e8e8e8",',
      '    "accent": "#f92672",',
      '    "secondary": "#ae81ff",',
      '    "radius": 18,',
      '    "bevel": 2,',
      '    "glassOpacity": 0.78,',
      '    "grain": 0.08,',
      '    "spacing": 16',
      '  }',
      '}',
    ].join('\n'));
  });

  test('export normalises', () => {
    const text = exportSkin({ ...withTokens({ surface: '#ABC', grain: 0.123456 }), id: ' x-y ', name: undefined });
    const parsed = JSON.parse(text);
    assert.equal(parsed.tokens.surface, '#aabbcc');
    assert.equal(parsed.tokens.grain, 0.1235);
    assert.equal(parsed.name, 'X Y');
  });

  for (const pack of SKINS) {
    test(`parsing the export of ${pack.id} gives an equal pack`, () => {
      assert.deepEqual(parseSkin(exportSkin(pack)), clone(pack));
    });
  }

  const refusals = [
    [42, TypeError, 'Skin JSON input must be a string'],
    [null, TypeError, 'Skin JSON input must be a string'],
    ['', Error, 'Skin JSON input cannot be empty'],
    [' '.repeat(20000), RangeError, 'Skin JSON exceeds maximum length of 16384 characters'],
    [' '.repeat(MAX_SKIN_JSON_LENGTH + 1), RangeError, 'Skin JSON exceeds maximum length of 16384 characters'],
    ['[]', TypeError, 'Skin pack must be a non-null plain object'],
  ];
  for (const [input, Kind, message] of refusals) {
    test(`parse refuses: ${message}`, () => assertFails(() => parseSkin(input), Kind, message));
  }

  test('text that is not JSON names the parser message', () => {
    let parserMessage;
    try { JSON.parse('{not json'); } catch (e) { parserMessage = e.message; }
    assertFails(() => parseSkin('{not json'), Error, `Invalid skin JSON: ${parserMessage}`);
  });

  test('exactly 16384 characters are accepted', () => {
    const body = exportSkin(DECK);
    const text = body + ' '.repeat(MAX_SKIN_JSON_LENGTH - body.length);
    assert.equal(text.length, MAX_SKIN_JSON_LENGTH);
    assert.equal(parseSkin(text).id, 'precision-deck');
  });
});

describe('skins: manager', () => {
  test('construction applies folio-glass; refuses a bad root', () => {
    const root = fakeRoot();
    const manager = new SkinManager(root, { storage: null });
    assert.equal(root.dataset.skin, 'folio-glass');
    assert.deepEqual(manager.current, clone(FOLIO));
    assert.equal(manager.previewing, null);
    for (const bad of [null, {}, { style: {} }, { dataset: {} }]) {
      assertFails(() => new SkinManager(bad), TypeError, 'SkinManager requires a root target with style and dataset');
    }
  });

  test('preview, revert, preview then apply without a pack', () => {
    const root = fakeRoot();
    const storage = fakeStorage();
    const manager = new SkinManager(root, { storage });
    manager.preview(DECK);
    assert.equal(root.dataset.skin, 'precision-deck');
    assert.equal(manager.current.id, 'folio-glass');
    assert.equal(manager.previewing.id, 'precision-deck');
    assert.equal(storage.writes, 0);
    manager.revert();
    assert.equal(root.dataset.skin, 'folio-glass');
    assert.equal(manager.previewing, null);
    assert.equal(storage.writes, 0);
    manager.preview(POCKET);
    const applied = manager.apply();
    assert.equal(applied.id, 'pocket-console');
    assert.equal(manager.current.id, 'pocket-console');
    assert.equal(manager.previewing, null);
    assert.deepEqual(parseSkin(storage.data.get(STORAGE_KEY)), clone(POCKET));
    assert.equal(manager.export(), exportSkin(POCKET));
  });

  test('an invalid preview fails and leaves the look', () => {
    const root = fakeRoot();
    const manager = new SkinManager(root, { storage: null });
    manager.preview(DECK);
    assert.throws(() => manager.preview({ ...clone(POCKET), layout: 'x' }));
    assert.equal(root.dataset.skin, 'precision-deck');
    assert.equal(manager.previewing.id, 'precision-deck');
  });

  const refusingStoreCases = [
    { name: 'apply of pocket-console', act: (m) => m.apply(POCKET), look: 'folio-glass', previewing: null },
    { name: 'apply of a preview', act: (m) => { m.preview(DECK); return m.apply(); }, look: 'precision-deck', previewing: 'precision-deck' },
    { name: 'reset after a preview', act: (m) => { m.preview(POCKET); return m.reset(); }, look: 'pocket-console', previewing: 'pocket-console' },
  ];
  for (const c of refusingStoreCases) {
    test(`a store that refuses writes: ${c.name} fails and rolls the look back`, () => {
      const root = fakeRoot();
      const manager = new SkinManager(root, { storage: fakeStorage({}, { failWrite: true }) });
      assertFails(() => c.act(manager), Error, 'Failed to persist skin to storage: quota exceeded');
      assert.equal(manager.current.id, 'folio-glass');
      assert.equal(manager.previewing?.id ?? null, c.previewing);
      const look = root.look();
      assert.equal(look.skin, c.look);
      assert.equal(look.surface, '#1e1e1e');
    });
  }

  test('apply of pocket-console with a refusing store leaves data-layout and data-material', () => {
    const root = fakeRoot();
    const manager = new SkinManager(root, { storage: fakeStorage({}, { failWrite: true }) });
    assert.throws(() => manager.apply(POCKET));
    assert.deepEqual({ ...root.dataset }, { skin: 'folio-glass', layout: 'folio', material: 'glass' });
    assert.equal(root.props.get('--skin-radius'), '18px');
  });

  const restoreCases = [
    { name: 'stored precision-deck', stored: exportSkin(DECK), current: 'precision-deck', storedAfter: exportSkin(DECK) },
    (() => {
      const stored = JSON.stringify({ ...clone(DECK), tokens: { ...DECK.tokens, surface: '#ABC' } });
      return { name: 'a valid pack that needs normalising (left as stored)', stored, current: 'precision-deck', surface: '#aabbcc', storedAfter: stored };
    })(),
    { name: 'corrupt text', stored: '{"schema":', current: 'folio-glass', storedAfter: exportSkin(FOLIO) },
    { name: 'an invalid pack', stored: JSON.stringify({ ...clone(DECK), layout: 'floating' }), current: 'folio-glass', storedAfter: exportSkin(FOLIO) },
    { name: 'empty text', stored: '', current: 'folio-glass', storedAfter: exportSkin(FOLIO) },
    { name: 'nothing stored', stored: undefined, current: 'folio-glass', storedAfter: undefined },
  ];
  for (const c of restoreCases) {
    test(`restore over ${c.name}`, () => {
      const root = fakeRoot();
      const storage = fakeStorage(c.stored === undefined ? {} : { [STORAGE_KEY]: c.stored });
      const manager = new SkinManager(root, { storage });
      manager.preview(POCKET);
      const answer = manager.restore();
      assert.equal(answer.id, c.current);
      assert.equal(manager.current.id, c.current);
      assert.equal(manager.previewing, null);
      assert.equal(root.dataset.skin, c.current);
      if (c.surface) assert.equal(root.props.get('--skin-surface'), c.surface);
      assert.equal(storage.data.get(STORAGE_KEY), c.storedAfter);
    });
  }

  test('restore with a failing read applies current and fails', () => {
    const root = fakeRoot();
    const manager = new SkinManager(root, { storage: fakeStorage({}, { failRead: true }) });
    manager.preview(DECK);
    assertFails(() => manager.restore(), Error, 'Failed to read skin from storage: read denied');
    assert.equal(root.dataset.skin, 'folio-glass');
    assert.equal(manager.current.id, 'folio-glass');
  });

  test('restore over corrupt text with a refusing store: folio-glass either way', () => {
    const root = fakeRoot();
    const storage = fakeStorage({ [STORAGE_KEY]: 'garbage' }, { failWrite: true });
    const manager = new SkinManager(root, { storage });
    manager.preview(DECK);
    assertFails(() => manager.restore(), Error, 'Failed to recover corrupt skin storage: quota exceeded');
    assert.equal(root.dataset.skin, 'folio-glass');
    assert.equal(manager.current.id, 'folio-glass');
    assert.equal(manager.previewing, null);
  });

  test('restore without storage re-applies current', () => {
    const root = fakeRoot();
    const manager = new SkinManager(root, { storage: null });
    manager.apply(DECK);
    manager.preview(POCKET);
    assert.equal(manager.restore().id, 'precision-deck');
    assert.equal(root.dataset.skin, 'precision-deck');
  });

  test('reset applies and stores folio-glass; a custom key is used', () => {
    const storage = fakeStorage();
    const manager = new SkinManager(fakeRoot(), { storage, storageKey: 'custom.key' });
    manager.apply(DECK);
    manager.reset();
    assert.equal(manager.current.id, 'folio-glass');
    assert.equal(storage.data.get('custom.key'), exportSkin(FOLIO));
    assert.equal(storage.data.has(STORAGE_KEY), false);
  });

  test('answers are fresh copies', () => {
    const manager = new SkinManager(fakeRoot(), { storage: null });
    const answer = manager.apply(DECK);
    answer.tokens.radius = 40;
    const current = manager.current;
    current.id = 'changed';
    assert.equal(manager.current.id, 'precision-deck');
    assert.equal(manager.current.tokens.radius, 10);
    manager.preview(POCKET).tokens.grain = 1;
    assert.equal(manager.previewing.tokens.grain, 0.18);
  });

  test("without a storage option the page's local storage is used when there is one", () => {
    const storage = fakeStorage();
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
    Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true });
    try {
      new SkinManager(fakeRoot()).apply(POCKET);
      assert.equal(storage.data.get(STORAGE_KEY), exportSkin(POCKET));
    } finally {
      if (saved) Object.defineProperty(globalThis, 'localStorage', saved);
      else delete globalThis.localStorage;
    }
    // and with none, nothing is stored and nothing fails
    const manager = new SkinManager(fakeRoot());
    assert.equal(manager.apply(DECK).id, 'precision-deck');
  });
});
