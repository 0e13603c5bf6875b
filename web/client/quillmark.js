// Quillmark desktop client: the native commands the desktop app gives a page,
// with their exact error texts. Works only inside the Quillmark window; use
// isDesktop() to tell.
//
// Every call returns a promise that resolves with the command's result or
// rejects with the command's message, a plain string.

/** The program's own messages, word for word. */
export const Errors = Object.freeze({
  CAPTURE_STATE_POISONED: 'capture state poisoned',
  CAPTURE_ALREADY_RUNNING: 'Capture already in progress.',
  NO_CAPTURE: 'No capture in progress.',
  CAPTURE_THREAD_PANICKED: 'Capture thread panicked.',
  NO_AUDIO: 'No audio was captured \u2014 no microphone or system audio device was available.',
  UNKNOWN_RECORDING: 'Unknown recording.',
  RECORDING_GONE: 'That recording is no longer on this computer.',
  RECORDING_RUNNING: 'That recording is still running.',
  FINISH_RECORDING_FIRST: 'Finish the recording first, then update.',
  ALREADY_LATEST: 'You already have the latest version.',
  UNKNOWN_PATH: 'unknown path',
  /** Prefix of the updater's failed-download message; the status follows. */
  DOWNLOAD_FAILED_PREFIX: 'Download request failed with status: ',
});

function bridge() {
  const b = typeof window !== 'undefined' ? window.__QUILLMARK__ : undefined;
  if (!b || typeof b.invoke !== 'function') {
    throw new Error('Not running inside the Quillmark desktop app.');
  }
  return b;
}

/** True inside the Quillmark desktop window. */
export function isDesktop() {
  return typeof window !== 'undefined' && !!window.__QUILLMARK__;
}

/** Calls a command by name; the typed wrappers below are the usual way. */
export function invoke(name, args) {
  let b;
  try {
    b = bridge();
  } catch (e) {
    return Promise.reject(e.message);
  }
  return b.invoke(name, args);
}

export const startAudioCapture = () => invoke('start_audio_capture');
export const stopAudioCapture = () => invoke('stop_audio_capture');
export const getAudioCaptureStatus = () => invoke('get_audio_capture_status');
export const listUnfinishedRecordings = () => invoke('list_unfinished_recordings');
export const finishRecording = (id) => invoke('finish_recording', { id: String(id) });
export const deleteRecording = (id) => invoke('delete_recording', { id: String(id) });
export const checkForUpdate = () => invoke('check_for_update');
export const installUpdate = () => invoke('install_update');
export const getAppVersion = () => invoke('get_app_version');

/** A WAV answer (an array of byte values) as a Blob for <audio> or download. */
export function wavBlob(bytes) {
  return new Blob([Uint8Array.from(bytes)], { type: 'audio/wav' });
}

/** Seconds of audio in a 16 kHz mono 16-bit WAV answer. */
export function wavSeconds(bytes) {
  return Math.max(0, bytes.length - 44) / 2 / 16000;
}
