// The demo hosted page: records a meeting through the desktop app's native
// commands the way the real hosted app does.
import * as quillmark from './client/quillmark.js';

const $ = (id) => document.getElementById(id);
const POLL_MS = 250;
// The WAV file as a Uint8Array: no plain array of a number per byte to build.
const AS_BYTES = { binary: true };

let recording = false;
let pollTimer = null;
let resultUrl = null;
// The recording the shown WAV was made from, when the page knows it: once the
// user has saved the WAV, the page offers to delete that recording.
let resultId = null;
let currentId = null;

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

function showStatus(status) {
  $('elapsed').textContent = clock(status.elapsedSeconds);
  $('source-mic').classList.toggle('live', status.mic);
  $('source-system').classList.toggle('live', status.system);
  $('level-mic').value = status.micLevel;
  $('level-system').value = status.systemLevel;
  document.body.dataset.recording = String(status.recording);
}

async function poll() {
  try {
    showStatus(await quillmark.getAudioCaptureStatus());
  } catch (message) {
    say($('recorder-message'), message, true);
  }
}

function showResult(bytes, label, id) {
  if (resultUrl) URL.revokeObjectURL(resultUrl);
  resultId = id ?? null;
  $('saved-offer').hidden = true;
  resultUrl = URL.createObjectURL(quillmark.wavBlob(bytes));
  $('player').src = resultUrl;
  $('download').href = resultUrl;
  $('result-info').textContent = `${label}: ${quillmark.wavSeconds(bytes).toFixed(1)} s, ${bytes.length} bytes`;
  $('result').hidden = false;
  document.body.dataset.lastWavBytes = String(bytes.length);
}

function setRecording(on) {
  recording = on;
  const button = $('record');
  button.textContent = on ? 'Stop and mix' : 'Start recording';
  button.classList.toggle('recording', on);
  clearInterval(pollTimer);
  pollTimer = on ? setInterval(poll, POLL_MS) : null;
}

async function toggleRecording() {
  const button = $('record');
  button.disabled = true;
  try {
    if (!recording) {
      const id = await quillmark.startAudioCapture();
      currentId = id;
      say($('recorder-message'), `Recording ${id}…`);
      setRecording(true);
      await poll();
    } else {
      setRecording(false);
      say($('recorder-message'), 'Mixing…');
      const bytes = await quillmark.stopAudioCapture(AS_BYTES);
      say($('recorder-message'), 'Done.');
      showResult(bytes, 'Meeting', currentId);
      showStatus(await quillmark.getAudioCaptureStatus());
      await refreshRecordings();
    }
  } catch (message) {
    say($('recorder-message'), message, true);
    if (message === quillmark.Errors.NO_CAPTURE) setRecording(false);
    if (message === quillmark.Errors.CAPTURE_ALREADY_RUNNING) setRecording(true);
  } finally {
    button.disabled = false;
  }
}

async function refreshRecordings() {
  const list = $('recordings');
  try {
    const recordings = await quillmark.listUnfinishedRecordings();
    list.replaceChildren(...recordings.map(recordingItem));
    say($('recordings-message'), recordings.length ? '' : 'Nothing left on this computer.');
  } catch (message) {
    say($('recordings-message'), message, true);
  }
}

function recordingItem(recording) {
  const item = document.createElement('li');
  item.dataset.id = recording.id;
  const when = document.createElement('span');
  when.className = 'when';
  when.textContent = `${new Date(recording.startedAt).toLocaleString()} · ${clock(recording.seconds)}`;
  const finish = document.createElement('button');
  finish.textContent = 'Finish / Play';
  finish.className = 'finish';
  finish.onclick = async () => {
    finish.disabled = true;
    try {
      showResult(await quillmark.finishRecording(recording.id, AS_BYTES), `Recording ${recording.id}`,
                 recording.id);
    } catch (message) {
      say($('recordings-message'), message, true);
    } finally {
      finish.disabled = false;
    }
  };
  const remove = document.createElement('button');
  remove.textContent = 'Delete';
  remove.className = 'delete';
  remove.onclick = async () => {
    try {
      await quillmark.deleteRecording(recording.id);
      await refreshRecordings();
    } catch (message) {
      say($('recordings-message'), message, true);
    }
  };
  item.append(when, finish, remove);
  return item;
}

function offerToDelete() {
  if (resultId !== null) $('saved-offer').hidden = false;
}

async function deleteSaved() {
  const id = resultId;
  try {
    await quillmark.deleteRecording(id);
    resultId = null;
    $('saved-offer').hidden = true;
    say($('recorder-message'), `Recording ${id} deleted from this computer.`);
  } catch (message) {
    say($('recorder-message'), message, true);
  }
  await refreshRecordings();
}

async function checkForUpdate() {
  say($('update-message'), 'Checking…');
  try {
    const offer = await quillmark.checkForUpdate();
    say($('update-message'), offer ? `Version ${offer.version} is available (you have ${offer.current}).`
                                   : 'You have the latest version.');
  } catch (message) {
    say($('update-message'), message, true);
  }
}

async function installUpdate() {
  say($('update-message'), 'Installing…');
  try {
    await quillmark.installUpdate();  // on success the app restarts and never answers
  } catch (message) {
    say($('update-message'), message, true);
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
  $('refresh').onclick = refreshRecordings;
  $('download').addEventListener('click', offerToDelete);
  $('delete-saved').onclick = deleteSaved;
  $('check').onclick = checkForUpdate;
  $('install').onclick = installUpdate;
  try {
    $('version').textContent = await quillmark.getAppVersion();
    const status = await quillmark.getAudioCaptureStatus();
    showStatus(status);
    setRecording(status.recording);  // a reload while recording picks the capture up again
  } catch (message) {
    say($('recorder-message'), message, true);
  }
  await refreshRecordings();
  document.body.dataset.ready = 'true';
  const autorecord = Number(document.body.dataset.autorecord || 0);
  if (autorecord > 0 && !recording) {
    await toggleRecording();
    setTimeout(toggleRecording, autorecord * 1000);
  }
}

start();
