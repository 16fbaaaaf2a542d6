// The account panel: sign-in form, "Sync now", "Sign out", the status line
// and the list of books the last sync skipped.
import { cloudAccount } from './cloud-account.mjs';
import { errorText } from './base/error-text.mjs';
import { element } from './dom/element.mjs';

/** Adds the panel's style sheet to the document once. */
export function installCloudStyles(doc = globalThis.document) {
  if (!doc?.head || doc.querySelector('link[data-cloud-styles]')) return;
  const link = doc.createElement('link');
  link.rel = 'stylesheet';
  link.href = new URL('./cloud-account.css', import.meta.url).href;
  link.setAttribute('data-cloud-styles', '');
  doc.head.append(link);
}

function field(doc, labelText, attributes) {
  const label = element(doc, 'label');
  const input = element(doc, 'input', attributes);
  input.required = true;
  label.append(element(doc, 'span', { text: labelText }), input);
  return { label, input };
}

/** Builds the panel into `host`; answers a function that takes it down again. */
export function mountCloudAccount(host, { account = cloudAccount, compact = false } = {}) {
  const doc = host.ownerDocument;
  const section = element(doc, 'section', { class: 'cloud-account', 'aria-label': 'Quirevale cloud account' });
  const identity = element(doc, 'strong');
  const form = element(doc, 'form', { class: 'cloud-account-form' });
  const email = field(doc, 'Email', { type: 'email', name: 'email', autocomplete: 'username' });
  const password = field(doc, 'Password', { type: 'password', name: 'password', autocomplete: 'current-password' });
  const signIn = element(doc, 'button', { type: 'submit', text: 'Sign in' });
  const create = element(doc, 'button', { type: 'submit', text: 'Create account' });
  form.append(email.label, password.label, signIn, create);
  const sync = element(doc, 'button', { type: 'button', text: 'Sync now' });
  const signOut = element(doc, 'button', { type: 'button', text: 'Sign out' });
  const status = element(doc, 'p', { role: 'status', 'aria-live': 'polite' });
  const report = element(doc, 'ul', { class: 'cloud-sync-report' });
  section.append(identity, form, sync, signOut, status, report);

  let root = section;
  if (compact) {
    root = element(doc, 'details', { class: 'cloud-account-menu' });
    root.append(element(doc, 'summary', { text: 'Account' }), section);
  }
  host.append(root);

  const showFailure = (error) => {
    status.textContent = errorText(error);
  };
  let createClicked = false;
  signIn.addEventListener('click', () => {
    createClicked = false;
  });
  create.addEventListener('click', () => {
    createClicked = true;
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const creating = event.submitter ? event.submitter === create : createClicked;
    createClicked = false;
    // The password leaves the page's fields at once.
    const typed = password.input.value;
    password.input.value = '';
    Promise.resolve()
      .then(() => account.authenticate(email.input.value, typed, creating))
      .catch(showFailure);
  });
  sync.addEventListener('click', () => {
    Promise.resolve()
      .then(() => account.syncNow())
      .catch(showFailure);
  });
  signOut.addEventListener('click', () => {
    Promise.resolve()
      .then(() => account.signOut())
      .catch(showFailure);
  });

  const controls = [email.input, password.input, signIn, create, sync, signOut];
  const render = (state) => {
    const signedIn = state.email !== '';
    identity.textContent = state.email || 'Quirevale account';
    form.hidden = signedIn || !state.configured;
    sync.hidden = !signedIn;
    signOut.hidden = !signedIn;
    const disabled = !state.ready || state.busy;
    for (const control of controls) control.disabled = disabled;
    status.textContent = state.message;
    const items = (state.report?.failures ?? []).map((failure) =>
      element(doc, 'li', { text: `${failure.title}: ${failure.reason}` }),
    );
    report.replaceChildren(...items);
  };
  const unsubscribe = account.subscribe(render);
  Promise.resolve()
    .then(() => account.initialize())
    .catch(() => {});

  return () => {
    unsubscribe();
    root.remove();
  };
}
