// Quirevale skin engine: strict validation of "quirevale.skin/1"
// packs, applying them as nine allow-listed CSS custom properties and three
// data attributes, export and parsing, and the SkinManager that keeps the
// applied skin, a preview and the last known good skin in local storage.
//
// Error kinds: a value of the wrong kind is a TypeError, a value outside its
// allowed set or bounds a RangeError, everything else a plain Error; the
// message is always the exact user-facing text.
import { errorText } from './base/error-text.mjs';

export const SCHEMA_VERSION = 'quirevale.skin/1';
export const MAX_SKIN_JSON_LENGTH = 16384;
export const DEFAULT_STORAGE_KEY = 'quirevale.skin.lastKnownGood';

export const TOKEN_CSS_VAR_MAP = Object.freeze({
  surface: '--skin-surface',
  text: '--skin-text',
  accent: '--skin-accent',
  secondary: '--skin-secondary',
  radius: '--skin-radius',
  bevel: '--skin-bevel',
  glassOpacity: '--skin-glassOpacity',
  grain: '--skin-grain',
  spacing: '--skin-spacing',
});

export const FORBIDDEN_VALUE_RE = /url\s*\(|expression\s*\(|javascript:|data:|@import|[<>;\\]/i;

export const LAYOUTS = Object.freeze(['folio', 'console', 'compact']);
export const MATERIALS = Object.freeze(['glass', 'nickel', 'graphite']);

const PACK_KEYS = Object.freeze(['schema', 'id', 'name', 'layout', 'material', 'tokens']);
const TOKEN_KEYS = Object.freeze(Object.keys(TOKEN_CSS_VAR_MAP));
const COLOR_TOKENS = Object.freeze(['surface', 'text', 'accent', 'secondary']);
const NUMBER_TOKENS = Object.freeze({
  radius: { min: 0, max: 48, unit: 'px' },
  bevel: { min: 0, max: 16, unit: 'px' },
  glassOpacity: { min: 0, max: 1, unit: '' },
  grain: { min: 0, max: 1, unit: '' },
  spacing: { min: 0, max: 48, unit: 'px' },
});
const ALLOWED_CSS_VARS = new Set(Object.values(TOKEN_CSS_VAR_MAP));
const SLUG_RE = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const HEX_RE = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
const MAX_ID_LENGTH = 64;
const MAX_NAME_LENGTH = 80;

function isPlainObject(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    Object.prototype.toString.call(value) === '[object Object]'
  );
}

function asText(value) {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function nameFromId(id) {
  return id
    .split('-')
    .filter((piece) => piece !== '')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(' ');
}

function normaliseColor(key, value) {
  if (typeof value !== 'string') {
    throw new TypeError(`Invalid color token "${key}": expected hex string`);
  }
  const trimmed = value.trim();
  if (!HEX_RE.test(trimmed) || FORBIDDEN_VALUE_RE.test(trimmed)) {
    throw new Error(`Invalid color token "${key}": must be a #RGB or #RRGGBB hex color`);
  }
  const hex = trimmed.slice(1).toLowerCase();
  if (hex.length === 3) return `#${hex[0]}${hex[0]}${hex[1]}${hex[1]}${hex[2]}${hex[2]}`;
  return `#${hex}`;
}

function normaliseNumber(key, value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`Invalid numeric token "${key}": expected finite number`);
  }
  const { min, max } = NUMBER_TOKENS[key];
  if (value < min || value > max) {
    throw new RangeError(`Invalid numeric token "${key}": must be between ${min} and ${max}`);
  }
  return Math.round(value * 1e4) / 1e4 + 0;
}

/** Algorithms step 1: a new, normalised pack, or an error. Never changes its input. */
export function validateSkin(value) {
  if (!isPlainObject(value)) throw new TypeError('Skin pack must be a non-null plain object');
  for (const key of Object.keys(value)) {
    if (!PACK_KEYS.includes(key)) throw new Error(`Unknown skin pack property "${key}"`);
  }
  if (value.schema !== SCHEMA_VERSION) {
    throw new RangeError(`Unsupported skin schema "${asText(value.schema)}": expected "${SCHEMA_VERSION}"`);
  }
  const id = typeof value.id === 'string' ? value.id.trim() : null;
  if (id === null || id.length > MAX_ID_LENGTH || !SLUG_RE.test(id)) {
    throw new Error('Invalid skin id: expected lowercase slug');
  }
  let name;
  if (value.name === undefined) {
    name = nameFromId(id);
  } else {
    if (typeof value.name !== 'string') throw new TypeError('Invalid skin name: expected string');
    name = value.name.trim();
    if (name === '' || name.length > MAX_NAME_LENGTH || FORBIDDEN_VALUE_RE.test(name)) {
      throw new Error('Invalid skin name: must be a safe non-empty string up to 80 chars');
    }
  }
  if (!LAYOUTS.includes(value.layout)) throw new RangeError(`Invalid skin layout "${asText(value.layout)}"`);
  if (!MATERIALS.includes(value.material)) {
    throw new RangeError(`Invalid skin material "${asText(value.material)}"`);
  }
  const source = value.tokens;
  if (!isPlainObject(source)) throw new TypeError('Skin tokens must be a non-null plain object');
  for (const key of Object.keys(source)) {
    if (!TOKEN_KEYS.includes(key)) throw new Error(`Unknown skin token "${key}"`);
  }
  for (const key of TOKEN_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(source, key)) {
      throw new Error(`Missing required skin token "${key}"`);
    }
  }
  const values = {};
  for (const key of COLOR_TOKENS) values[key] = normaliseColor(key, source[key]);
  for (const key of Object.keys(NUMBER_TOKENS)) values[key] = normaliseNumber(key, source[key]);
  const tokens = {};
  for (const key of TOKEN_KEYS) tokens[key] = values[key];
  return { schema: SCHEMA_VERSION, id, name, layout: value.layout, material: value.material, tokens };
}

function copyPack(pack) {
  return { ...pack, tokens: { ...pack.tokens } };
}

function cssValue(key, value) {
  if (typeof value === 'string') return value;
  return `${String(value)}${NUMBER_TOKENS[key].unit}`;
}

function writeCssVar(style, name, value) {
  if (!ALLOWED_CSS_VARS.has(name)) {
    throw new Error(`Refusing to write non-allowlisted CSS variable "${name}"`);
  }
  if (typeof style.setProperty === 'function') style.setProperty(name, value);
  else style[name] = value;
}

function checkRoot(root) {
  if (root === null || (typeof root !== 'object' && typeof root !== 'function')) {
    throw new TypeError('applySkin requires a valid root element with style and dataset');
  }
  if (root.style === null || typeof root.style !== 'object') throw new TypeError('applySkin requires root.style');
  if (root.dataset === null || typeof root.dataset !== 'object') {
    throw new TypeError('applySkin requires root.dataset');
  }
}

/** Algorithms step 4: validates, writes the nine properties and three attributes, answers a copy. */
export function applySkin(root, pack) {
  checkRoot(root);
  const skin = validateSkin(pack);
  for (const key of TOKEN_KEYS) writeCssVar(root.style, TOKEN_CSS_VAR_MAP[key], cssValue(key, skin.tokens[key]));
  root.dataset.skin = skin.id;
  root.dataset.layout = skin.layout;
  root.dataset.material = skin.material;
  return skin;
}

/** Algorithms step 6: two-space-indented JSON text, no final line break. */
export function exportSkin(pack) {
  return JSON.stringify(validateSkin(pack), null, 2);
}

/** Algorithms step 2: checks the text, parses it as JSON and validates it. */
export function parseSkin(text) {
  if (typeof text !== 'string') throw new TypeError('Skin JSON input must be a string');
  if (text.length === 0) throw new Error('Skin JSON input cannot be empty');
  if (text.length > MAX_SKIN_JSON_LENGTH) {
    throw new RangeError(`Skin JSON exceeds maximum length of ${MAX_SKIN_JSON_LENGTH} characters`);
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new Error(`Invalid skin JSON: ${errorText(error)}`);
  }
  return validateSkin(value);
}

function builtIn(id, name, layout, material, radius, bevel, glassOpacity, grain, spacing) {
  return Object.freeze({
    schema: SCHEMA_VERSION,
    id,
    name,
    layout,
    material,
    tokens: Object.freeze({
      surface: '#1e1e1e',
      text: '#e8e8e8',
      accent: '#f92672',
      secondary: '#ae81ff',
      radius,
      bevel,
      glassOpacity,
      grain,
      spacing,
    }),
  });
}

/** The three built-in packs; the first is the default and the corrupt-storage fallback. */
export const SKINS = Object.freeze([
  builtIn('folio-glass', 'Folio Glass', 'folio', 'glass', 18, 2, 0.78, 0.08, 16),
  builtIn('precision-deck', 'Precision Deck', 'console', 'nickel', 10, 4, 0.35, 0.14, 14),
  builtIn('pocket-console', 'Pocket Console', 'compact', 'graphite', 14, 6, 0.2, 0.18, 12),
]);

const DEFAULT_SKIN = SKINS[0];

function pageStorage() {
  try {
    const storage = globalThis.localStorage;
    return storage && typeof storage.getItem === 'function' ? storage : null;
  } catch {
    return null;
  }
}

/** One applied skin, an optional preview and the last known good skin in storage. */
export class SkinManager {
  #root;
  #storage;
  #storageKey;
  #current;
  #previewing = null;

  constructor(root, options) {
    if (
      root === null ||
      (typeof root !== 'object' && typeof root !== 'function') ||
      root.style === null ||
      typeof root.style !== 'object' ||
      root.dataset === null ||
      typeof root.dataset !== 'object'
    ) {
      throw new TypeError('SkinManager requires a root target with style and dataset');
    }
    const opts = options !== null && typeof options === 'object' ? options : {};
    this.#root = root;
    this.#storage = opts.storage !== undefined ? opts.storage || null : pageStorage();
    this.#storageKey =
      typeof opts.storageKey === 'string' && opts.storageKey !== '' ? opts.storageKey : DEFAULT_STORAGE_KEY;
    this.#current = applySkin(root, DEFAULT_SKIN);
  }

  get root() {
    return this.#root;
  }

  get storageKey() {
    return this.#storageKey;
  }

  /** A copy of the applied pack. */
  get current() {
    return copyPack(this.#current);
  }

  /** A copy of the previewed pack, or null. */
  get previewing() {
    return this.#previewing ? copyPack(this.#previewing) : null;
  }

  preview(pack) {
    const skin = applySkin(this.#root, pack);
    this.#previewing = skin;
    return copyPack(skin);
  }

  apply(pack) {
    const candidate = validateSkin(pack != null ? pack : this.#previewing || this.#current);
    const rollback = this.#previewing || this.#current;
    applySkin(this.#root, candidate);
    if (this.#storage) {
      try {
        this.#storage.setItem(this.#storageKey, exportSkin(candidate));
      } catch (error) {
        applySkin(this.#root, rollback);
        throw new Error(`Failed to persist skin to storage: ${errorText(error)}`);
      }
    }
    this.#current = candidate;
    this.#previewing = null;
    return copyPack(candidate);
  }

  revert() {
    this.#previewing = null;
    applySkin(this.#root, this.#current);
    return copyPack(this.#current);
  }

  reset() {
    return this.apply(DEFAULT_SKIN);
  }

  restore() {
    if (!this.#storage) return this.revert();
    let stored;
    try {
      stored = this.#storage.getItem(this.#storageKey);
    } catch (error) {
      this.revert();
      throw new Error(`Failed to read skin from storage: ${errorText(error)}`);
    }
    if (stored === null || stored === undefined) return this.revert();
    let skin = null;
    try {
      skin = parseSkin(stored);
    } catch {
      // corrupt storage falls back to the default, which then replaces it
    }
    this.#current = applySkin(this.#root, skin ?? DEFAULT_SKIN);
    this.#previewing = null;
    if (skin === null) {
      try {
        this.#storage.setItem(this.#storageKey, exportSkin(this.#current));
      } catch (error) {
        throw new Error(`Failed to recover corrupt skin storage: ${errorText(error)}`);
      }
    }
    return copyPack(this.#current);
  }

  export() {
    return exportSkin(this.#current);
  }
}
