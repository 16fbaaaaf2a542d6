// Follow's device voice: the device's own speech synthesis speaks the book
// text in parts from the reading position and feeds its real word and
// sentence boundaries back to the session. Owns the voice controls: the
// voice list and preference, Start or Stop, the status and the options panel.
import { element } from '../dom/element.mjs';
import { clamp } from './reader-passages.mjs';
import { nextSpokenPart } from './speech-parts.mjs';
import { errorText } from '../base/error-text.mjs';

export const VOICE_KEY = 'quirevale.reader.voice.v1';

/**
 * ui: the layout's voiceSelect, voiceStart, voiceStatus, voiceSummary and
 * voiceOptions. onStart() runs as the voice starts, before the session plays.
 * Answers { start, stop, cancel, render, speaking, destroy }.
 */
export function createDeviceVoice({ win, session, storage, ui, onStart }) {
  const doc = ui.voiceSelect.ownerDocument;
  const book = session.book;
  const tokens = book.tokens;
  const { voiceSelect, voiceStart, voiceStatus, voiceSummary, voiceOptions } = ui;
  let destroyed = false;
  // Every start or cancel makes the events of older utterances stale.
  let generation = 0;
  let speaking = false;
  let heard = false;
  let heardKind = 'none';
  let voiceProblem = '';
  let voices = [];

  const engine = () => win.speechSynthesis ?? null;
  const Utterance = () => (typeof win.SpeechSynthesisUtterance === 'function' ? win.SpeechSynthesisUtterance : null);
  const voiceAvailable = () => Boolean(engine() && Utterance() && voices.length > 0);

  function storedVoice() {
    try {
      return storage?.getItem(VOICE_KEY) ?? '';
    } catch {
      return '';
    }
  }

  function fillVoices() {
    const previous = voices.length > 0 ? voiceSelect.value : storedVoice();
    let list = [];
    try {
      const synth = engine();
      list = synth ? Array.from(synth.getVoices() ?? []).filter((voice) => voice && voice.localService) : [];
    } catch (error) {
      voiceProblem = `Could not inspect device voices: ${errorText(error)}`;
      list = [];
    }
    voices = list;
    const auto = element(doc, 'option', '', 'System default device voice');
    auto.value = '';
    const options = list.map((voice) => {
      const option = element(doc, 'option', '', `${voice.name} — ${voice.lang || 'unknown'}`);
      option.value = voice.voiceURI;
      return option;
    });
    voiceSelect.replaceChildren(auto, ...options);
    voiceSelect.value = list.some((voice) => voice.voiceURI === previous) ? previous : '';
    renderVoice();
  }

  function chosenVoice() {
    const wanted = voiceSelect.value || storedVoice();
    return (
      voices.find((voice) => voice.voiceURI === wanted) ||
      voices.find((voice) => /^en/i.test(voice.lang || '')) ||
      voices[0] ||
      null
    );
  }

  function renderVoice() {
    if (destroyed) return;
    const available = voiceAvailable();
    voiceSelect.disabled = !available;
    voiceStart.disabled = !available && !speaking;
    voiceStart.textContent = speaking ? 'Stop device voice' : 'Start device voice';
    if (heard) voiceSummary.textContent = `Device voice · ${heardKind} follow`;
    else if (speaking) voiceSummary.textContent = 'Device voice · audio only';
    else voiceSummary.textContent = 'Device voice options';
    let status;
    if (voiceProblem) {
      status = voiceProblem;
      voiceOptions.open = true;
    } else if ((!engine() || !Utterance()) && voices.length > 0) status = 'Device voice unavailable in this browser.';
    else if (voices.length === 0) status = 'No installed device voice found.';
    else if (speaking && heard) status = `Device voice playing with real ${heardKind} positions.`;
    else if (speaking) status = 'Device voice playing audio only until it reports a real position.';
    else status = 'Device voice ready. No auto playback.';
    voiceStatus.textContent = status;
  }

  function cancelSpeech() {
    generation += 1;
    speaking = false;
    try {
      engine()?.cancel();
    } catch (error) {
      voiceProblem = `Could not stop device voice: ${errorText(error)}`;
    }
  }

  function stopSpeech(message) {
    cancelSpeech();
    try {
      session.pause();
    } catch (error) {
      voiceProblem = `Could not pause reading: ${errorText(error)}`;
    }
    if (message) voiceProblem = message;
    renderVoice();
  }

  function isStale(spoken) {
    return destroyed || spoken !== generation || !speaking;
  }

  // Parts are cut one at a time as the voice reaches them, not the whole
  // rest of the book at every start.
  function speakPart(part, spoken) {
    const synth = engine();
    const Ctor = Utterance();
    if (!synth || !Ctor) {
      stopSpeech('Device voice became unavailable.');
      return;
    }
    try {
      const utterance = new Ctor(part.text);
      const voice = chosenVoice();
      if (voice) utterance.voice = voice;
      utterance.rate = clamp(Number(session.state.rate) || 1, 0.5, 2);
      utterance.onboundary = (event) => {
        if (isStale(spoken)) return;
        const kind = String(event?.name ?? '').toLowerCase();
        if (kind !== 'word' && kind !== 'sentence') return;
        const at = event.charIndex;
        if (!Number.isInteger(at) || at < 0 || at >= part.text.length) return;
        if (session.applyBoundary(part.start + at, kind)) {
          heard = true;
          heardKind = kind;
          renderVoice();
        }
      };
      utterance.onend = () => {
        if (isStale(spoken)) return;
        session.completeSpokenRange(part.end);
        const next = nextSpokenPart(book.text ?? '', part.end);
        if (next) speakPart(next, spoken);
        else stopSpeech();
      };
      utterance.onerror = (event) => {
        if (destroyed || spoken !== generation) return;
        const detail = event?.error ? ` (${event.error})` : '';
        stopSpeech(`Device voice stopped with an error${detail}. Your reading position was preserved.`);
      };
      synth.speak(utterance);
    } catch (error) {
      stopSpeech(`Device voice could not start: ${errorText(error)}`);
    }
  }

  function startSpeech() {
    if (!voiceAvailable()) {
      renderVoice();
      return;
    }
    cancelSpeech();
    const spoken = generation;
    speaking = true;
    heard = false;
    heardKind = 'none';
    voiceProblem = '';
    onStart();
    session.play();
    const from = tokens[session.state.token]?.start ?? 0;
    const first = nextSpokenPart(book.text ?? '', from);
    if (!first) {
      stopSpeech('There is no remaining text for the device voice.');
      return;
    }
    renderVoice();
    speakPart(first, spoken);
  }

  voiceSelect.addEventListener('change', () => {
    try {
      if (!storage) throw new Error('no storage');
      storage.setItem(VOICE_KEY, voiceSelect.value);
    } catch {
      voiceProblem = 'Voice preference could not be saved.';
    }
    if (speaking) startSpeech();
    else renderVoice();
  });
  voiceStart.addEventListener('click', () => {
    if (speaking) {
      stopSpeech();
      return;
    }
    if (session.state.mode !== 'follow') session.setMode('follow');
    startSpeech();
  });

  const onVisibility = () => {
    if (doc.hidden && speaking) stopSpeech();
  };
  doc.addEventListener('visibilitychange', onVisibility);
  const narrow = typeof win.matchMedia === 'function' ? win.matchMedia('(max-width: 700px)') : null;
  const onNarrow = () => {
    voiceOptions.open = !narrow.matches;
  };
  voiceOptions.open = !(narrow && narrow.matches);
  narrow?.addEventListener?.('change', onNarrow);
  const onVoicesChanged = () => {
    if (!destroyed) fillVoices();
  };
  let voicesHooked = false;
  try {
    const synth = engine();
    if (synth) {
      synth.addEventListener('voiceschanged', onVoicesChanged);
      voicesHooked = true;
    }
  } catch (error) {
    voiceProblem = `Voice updates unavailable: ${errorText(error)}`;
  }
  fillVoices();

  return {
    start: startSpeech,
    stop: stopSpeech,
    cancel: cancelSpeech,
    render: renderVoice,
    get speaking() {
      return speaking;
    },
    destroy() {
      if (destroyed) return;
      cancelSpeech();
      destroyed = true;
      doc.removeEventListener('visibilitychange', onVisibility);
      narrow?.removeEventListener?.('change', onNarrow);
      if (voicesHooked) {
        try {
          engine()?.removeEventListener('voiceschanged', onVoicesChanged);
        } catch {
          // the engine went away with its handler
        }
      }
    },
  };
}
