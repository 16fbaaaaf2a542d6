import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builders, button, element } from '../../src/dom/element.mjs';

// Just enough of a document to see what the builder sets.
function fakeDocument() {
  return {
    createElement(tag) {
      const node = {
        tag, className: '', textContent: '', hidden: false, disabled: false, attributes: {}, listeners: {}, children: [],
        setAttribute(name, value) { node.attributes[name] = String(value); },
        addEventListener(type, fn) { node.listeners[type] = fn; },
        append(...items) { node.children.push(...items); },
      };
      return node;
    },
  };
}

test('props: a class name, or class, text, flags, label, listeners and attributes; empty values left out', () => {
  const doc = fakeDocument();
  const onClick = () => {};
  for (const [name, props, want] of [
    ['a class name', 'row', { className: 'row' }],
    ['no class', '', { className: '' }],
    ['text is text content, never markup', { text: '<b>x</b>' }, { textContent: '<b>x</b>' }],
    ['flags', { hidden: true, disabled: true }, { hidden: true, disabled: true }],
    ['false, null and undefined are left out', { hidden: false, disabled: null, title: undefined, className: '' }, { hidden: false, disabled: false, attributes: {} }],
    ['the label is the aria-label', { label: 'Close' }, { attributes: { 'aria-label': 'Close' } }],
    ['attributes, true as present', { role: 'tab', 'aria-selected': 'true', open: true }, { attributes: { role: 'tab', 'aria-selected': 'true', open: '' } }],
    ['a listener, in either case', { onClick, onkeydown: onClick }, { listeners: { click: onClick, keydown: onClick } }],
  ]) {
    const node = element(doc, 'div', props);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(node[key], value, `${name}: ${key}`);
  }
});

test('children are nodes and strings; a class name\'s text is its child; empty ones are left out', () => {
  const doc = fakeDocument();
  const child = element(doc, 'span');
  assert.deepEqual(element(doc, 'p', 'note', 'Some text').children, ['Some text']);
  assert.deepEqual(element(doc, 'p', {}, child, null, undefined, '', 'tail', 0).children, [child, 'tail', 0]);
});

test('a button submits nothing and takes the element\'s props; the bound builders use their document', () => {
  const doc = fakeDocument();
  const b = button(doc, 'Play', { className: 'reader-btn', label: 'Play the book' });
  assert.deepEqual([b.tag, b.attributes.type, b.textContent, b.className, b.attributes['aria-label']],
    ['button', 'button', 'Play', 'reader-btn', 'Play the book']);
  assert.equal(button(doc, 'Send', { type: 'submit' }).attributes.type, 'submit');
  const { el, button: bound } = builders(doc);
  assert.equal(el('li', 'item', 'One').children[0], 'One');
  assert.equal(bound('Go').attributes.type, 'button');
});
