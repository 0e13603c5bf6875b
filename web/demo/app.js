// The demo hosted page: records a meeting through the desktop app's native
// commands the way the real hosted app does.
import * as quillmark from './client/quillmark.js';

const $ = (id) => document.getElementById(id);
const POLL_MS = 250;
// Both source flags read false until the app has tried both sources, which
// takes a fraction of a second; still false after this long means the source
// is not being recorded, and the user hears so at once, not at the end.
const SOURCES_SETTLE_SECONDS = 0.5;
// The WAV file as a Uint8Array: no plain array of a number per byte to build.
const AS_BYTES = { binary: true };
// The listing does not say which recordings were mixed, so the page keeps the
// ids of those whose WAV file it received.
const MIXED_KEY = 'quillmark-demo.mixed';

const SOURCE_TEXT = { off: 'Off', starting: 'Starting…', live: 'Live', missing: 'Not available' };
// The page records with followDefaultDevices: a source that comes later (a
// headset plugged in, the sound server back) joins the running recording.
const CAPTURE_OPTIONS = { followDefaultDevices: true };
const NO_SOURCE_WARNING =
  'Nothing is being recorded: neither a microphone nor the system audio is available. ' +
  'Connect a microphone or speakers; the recording takes them up by itself.';

let state = 'idle';  // idle, recording or mixing
let pollTimer = null;
let resultUrl = null;
// The recording the shown WAV was made from: once the user has saved the
// WAV, the page offers to delete that recording.
let resultId = null;
let currentId = null;

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function say(element, text, isError = false) {
  element.textContent = text;
  element.classList.toggle('error', isError);
}

function clock(seconds) {
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

// "45 s", "12 min 3 s", "1 h 5 min": a length as people say it.
function duration(seconds) {
  const s = Math.floor(seconds);
  if (s < 60) return `${s} s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h} h ${m} min` : `${m} min ${s % 60} s`;
}

// A recording id is the start time in milliseconds since 1970.
function startedAt(id) {
  return new Date(Number(id));
}

function wavFileName(id) {
  if (id === null) return 'meeting.wav';
  const d = startedAt(id);
  const two = (n) => String(n).padStart(2, '0');
  return `meeting-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-` +
         `${two(d.getHours())}${two(d.getMinutes())}.wav`;
}

function mixedIds() {
  try {
    return new Set(JSON.parse(localStorage.getItem(MIXED_KEY) || '[]'));
  } catch {
    return new Set();
  }
}

function keepMixedIds(ids) {
  try {
    localStorage.setItem(MIXED_KEY, JSON.stringify([...ids]));
  } catch {
    // Without storage the list only loses its finished marks.
  }
}

function markMixed(id) {
  const ids = mixedIds();
  ids.add(String(id));
  keepMixedIds(ids);
}

function setText(element, text) {
  // Unchanged text is not written again: a live region would repeat it.
  if (element.textContent !== text) element.textContent = text;
}

function showSource(name, live, status) {
  let shown = 'off';
  if (status.recording) {
    // The app sets both flags together, once it has tried both sources.
    const tried = status.mic || status.system || status.elapsedSeconds >= SOURCES_SETTLE_SECONDS;
    shown = live ? 'live' : tried ? 'missing' : 'starting';
  }
  $(`source-${name}`).dataset.state = shown;
  setText($(`state-${name}`), SOURCE_TEXT[shown]);
  return shown;
}

function showLevel(name, level) {
  const percent = Math.round(Math.min(1, Math.max(0, level)) * 100);
  const meter = $(`level-${name}`);
  meter.setAttribute('aria-valuenow', String(percent));
  meter.setAttribute('aria-valuetext', `${percent}%`);
  meter.firstElementChild.style.width = `${percent}%`;
}

function showStatus(status) {
  $('elapsed').textContent = clock(status.elapsedSeconds);
  const mic = showSource('mic', status.mic, status);
  const system = showSource('system', status.system, status);
  showLevel('mic', status.micLevel);
  showLevel('system', status.systemLevel);
  const nothing = status.recording && mic === 'missing' && system === 'missing';
  if (nothing) setText($('source-warning'), NO_SOURCE_WARNING);
  $('source-warning').hidden = !nothing;
}

async function poll() {
  try {
    showStatus(await quillmark.getAudioCaptureStatus());
  } catch (message) {
    say($('recorder-message'), message, true);
  }
}

function setState(next) {
  state = next;
  document.body.dataset.state = next;
  const button = $('record');
  button.textContent = next === 'idle' ? 'Start recording' : next === 'recording' ? 'Stop and mix' : 'Mixing…';
  button.disabled = next === 'mixing';
  $('mixing').hidden = next !== 'mixing';
  clearInterval(pollTimer);
  pollTimer = next === 'recording' ? setInterval(poll, POLL_MS) : null;
  if (next !== 'recording') $('source-warning').hidden = true;
}

function showResult(bytes, id) {
  const url = URL.createObjectURL(quillmark.wavBlob(bytes));
  const player = $('player');
  player.src = url;
  player.load();
  if (resultUrl) URL.revokeObjectURL(resultUrl);
  resultUrl = url;
  resultId = id ?? null;
  $('saved-offer').hidden = true;
  const download = $('download');
  download.href = url;
  download.download = wavFileName(resultId);
  const seconds = quillmark.wavSeconds(bytes);
  const when = resultId !== null ? `${dateFormat.format(startedAt(resultId))} · ` : '';
  $('result-info').textContent = `${when}${duration(seconds)}`;
  $('result').hidden = false;
  document.body.dataset.lastWavBytes = String(bytes.length);
}

async function startRecording() {
  const button = $('record');
  button.disabled = true;
  try {
    currentId = await quillmark.startAudioCapture(CAPTURE_OPTIONS);
    say($('recorder-message'), `Recording since ${dateFormat.format(startedAt(currentId))}.`);
    setState('recording');
    await poll();
    // One read right when the flags should be settled, not up to a poll later.
    setTimeout(() => state === 'recording' && poll(), SOURCES_SETTLE_SECONDS * 1000 + 20);
  } catch (message) {
    say($('recorder-message'), message, true);
    if (message === quillmark.Errors.CAPTURE_ALREADY_RUNNING) setState('recording');
  } finally {
    button.disabled = state === 'mixing';
  }
}

async function stopRecording() {
  setState('mixing');
  say($('recorder-message'), 'Mixing the recording into one WAV file…');
  try {
    const bytes = await quillmark.stopAudioCapture(AS_BYTES);
    if (currentId !== null) markMixed(currentId);
    showResult(bytes, currentId);
    say($('recorder-message'), 'Done: the recording is ready to play or save.');
  } catch (message) {
    say($('recorder-message'), message, true);
  }
  setState('idle');
  try {
    showStatus(await quillmark.getAudioCaptureStatus());
  } catch (message) {
    say($('recorder-message'), message, true);
  }
  await refreshRecordings();
}

async function toggleRecording() {
  if (state === 'idle') await startRecording();
  else if (state === 'recording') await stopRecording();
}

// Resolves true when the user confirms, in the page's own dialog: it can be
// read by screen readers, and the window's native dialogs are not the page's.
function confirmDelete(text) {
  const dialog = $('confirm-delete');
  $('confirm-text').textContent = text;
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'delete'), { once: true });
    dialog.returnValue = '';
    dialog.showModal();
  });
}

async function deleteRecording(id) {
  const when = dateFormat.format(startedAt(id));
  if (!(await confirmDelete(`The recording of ${when} is removed from this computer. ` +
                            'This cannot be undone.'))) {
    return false;
  }
  try {
    await quillmark.deleteRecording(id);
    const ids = mixedIds();
    ids.delete(String(id));
    keepMixedIds(ids);
    if (id === resultId) {
      resultId = null;
      $('saved-offer').hidden = true;
    }
    say($('recordings-message'), `The recording of ${when} was deleted.`);
    return true;
  } catch (message) {
    say($('recordings-message'), message, true);
    return false;
  } finally {
    await refreshRecordings(false);
  }
}

async function refreshRecordings(clearMessage = true) {
  const list = $('recordings');
  try {
    const recordings = await quillmark.listUnfinishedRecordings();
    recordings.sort((a, b) => b.startedAt - a.startedAt);
    // Marks of recordings no longer on this computer are dropped.
    const mixed = mixedIds();
    keepMixedIds(new Set(recordings.map((r) => r.id).filter((id) => mixed.has(id))));
    list.replaceChildren(...recordings.map((r) => recordingItem(r, mixed.has(r.id))));
    if (!recordings.length) say($('recordings-message'), 'No recordings on this computer.');
    else if (clearMessage) say($('recordings-message'), '');
  } catch (message) {
    say($('recordings-message'), message, true);
  }
}

function recordingItem(recording, finished) {
  const item = document.createElement('li');
  item.dataset.id = recording.id;
  item.dataset.finished = String(finished);
  const started = new Date(recording.startedAt);
  const when = document.createElement('span');
  when.className = 'when';
  const time = document.createElement('time');
  time.dateTime = started.toISOString();
  time.textContent = dateFormat.format(started);
  const length = document.createElement('span');
  length.className = 'length';
  length.textContent = `Length ${duration(recording.seconds)}`;
  const kind = document.createElement('span');
  kind.className = 'kind';
  kind.textContent = finished ? '✓ Finished: mixed into a WAV file'
                              : '⚠ Not finished: cut short or left over; Finish mixes it';
  const heading = document.createElement('strong');
  heading.append(time);
  when.append(heading, length, kind);

  const finish = document.createElement('button');
  finish.type = 'button';
  finish.className = 'finish';
  finish.textContent = finished ? 'Play' : 'Finish';
  finish.setAttribute('aria-label', `${finish.textContent} the recording of ${time.textContent}`);
  finish.onclick = async () => {
    finish.disabled = true;
    try {
      const bytes = await quillmark.finishRecording(recording.id, AS_BYTES);
      markMixed(recording.id);
      showResult(bytes, recording.id);
      await refreshRecordings();
    } catch (message) {
      say($('recordings-message'), message, true);
    } finally {
      finish.disabled = false;
    }
  };
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'delete';
  remove.textContent = 'Delete';
  remove.setAttribute('aria-label', `Delete the recording of ${time.textContent}`);
  remove.onclick = () => deleteRecording(recording.id);
  item.append(when, finish, remove);
  return item;
}

function offerToDelete() {
  if (resultId !== null) $('saved-offer').hidden = false;
}

async function deleteSaved() {
  const id = resultId;
  if (id !== null && (await deleteRecording(id))) {
    say($('recorder-message'), 'The recording was deleted from this computer.');
  }
}

async function checkForUpdate() {
  const button = $('check');
  button.disabled = true;
  $('install').hidden = true;
  say($('update-message'), 'Checking…');
  try {
    const offer = await quillmark.checkForUpdate();
    say($('update-message'), offer ? `Version ${offer.version} is available (you have ${offer.current}).`
                                   : 'You have the latest version.');
    $('install').hidden = !offer;
  } catch (message) {
    say($('update-message'), message, true);
  } finally {
    button.disabled = false;
  }
}

async function installUpdate() {
  const button = $('install');
  button.disabled = true;
  say($('update-message'), 'Installing…');
  try {
    await quillmark.installUpdate();  // on success the app restarts and never answers
  } catch (message) {
    say($('update-message'), message, true);
  } finally {
    button.disabled = false;
  }
}

async function start() {
  if (!quillmark.isDesktop()) {
    document.body.dataset.desktop = 'false';
    say($('recorder-message'), 'Open this page in the Quillmark desktop app to record.', true);
    for (const b of document.querySelectorAll('button')) b.disabled = true;
    return;
  }
  $('record').onclick = toggleRecording;
  $('refresh').onclick = () => refreshRecordings();
  $('download').addEventListener('click', offerToDelete);
  $('delete-saved').onclick = deleteSaved;
  $('check').onclick = checkForUpdate;
  $('install').onclick = installUpdate;
  $('install').hidden = true;
  try {
    $('version').textContent = await quillmark.getAppVersion();
    const status = await quillmark.getAudioCaptureStatus();
    // A reload while recording picks the capture up again.
    setState(status.recording ? 'recording' : 'idle');
    showStatus(status);
  } catch (message) {
    say($('recorder-message'), message, true);
  }
  await refreshRecordings();
  document.body.dataset.ready = 'true';
  const autorecord = Number(document.body.dataset.autorecord || 0);
  if (autorecord > 0 && state === 'idle') {
    await toggleRecording();
    setTimeout(toggleRecording, autorecord * 1000);
  }
}

start();
