// Quillmark desktop client: the native commands the desktop app gives a page,
// with their exact error texts. Works only inside the Quillmark window; use
// isDesktop() to tell.
//
// Every call returns a promise that resolves with the command's result or
// rejects with the command's message, a plain string.
//
// A recording's WAV file comes as a plain array of byte values (numbers
// 0-255), or, for a caller that passes { binary: true }, as a Uint8Array:
// for an hour-long meeting (115 MB) that is well under a second instead of
// several seconds spent building a 115-million-element array.

/** The program's own messages, word for word. */
export const Errors = Object.freeze({
  CAPTURE_STATE_POISONED: 'capture state poisoned',
  CAPTURE_ALREADY_RUNNING: 'Capture already in progress.',
  NO_CAPTURE: 'No capture in progress.',
  CAPTURE_THREAD_PANICKED: 'Capture thread panicked.',
  RECORDING_FOLDER_NO_ANSWER: 'The disk did not answer in time, so the recording did not start; check the disk, then try again.',
  AUDIO_NOT_WRITTEN: 'Audio was captured, but the disk took none of it.',
  NO_AUDIO: 'No audio was captured \u2014 no microphone or system audio device was available.',
  RECORDING_TOO_LONG: 'This recording is too long to mix into one WAV file; its audio files are kept.',
  UNKNOWN_RECORDING: 'Unknown recording.',
  RECORDING_GONE: 'That recording is no longer on this computer.',
  RECORDING_RUNNING: 'That recording is still running.',
  RECORDING_BEING_MIXED: 'That recording is still being mixed.',
  RECORDING_NOT_WRITTEN: 'The recording could not be written to disk in time; it is kept to finish later.',
  UNKNOWN_PATH: 'unknown path',
  RECORDINGS_FOLDER_REFUSED_PREFIX: 'The recordings folder is a link or belongs to another user, so it is not used: ',
  CLOCK_BEFORE_1970: 'The system clock reads a time before 1970.',
  ECHO_REMOVAL_UNAVAILABLE: 'Echo removal is not available in this build.',
  ECHO_REMOVAL_FAILED_PREFIX: 'Echo removal could not start: ',
  FORMAT_UNAVAILABLE: 'This build cannot write that audio format; WAV is available.',
  TRACKS_NOT_KEPT: 'This recording\'s microphone and system audio are no longer kept apart, so it can be given only as its plain mono mix.',
  NOT_ENOUGH_MEMORY: 'Not enough memory to complete this request; recordings on disk are kept.',
  /** The fixed start of a longer message; details follow. */
  REQUEST_FAILED_PREFIX: 'The request failed: ',
  ANSWER_FILE_CHANGED: 'The recording\'s file changed while it was being sent.',
  ANSWER_LOST: 'The answer was lost on its way to the page.',
  FINISH_RECORDING_FIRST: 'Finish the recording first, then update.',
  ALREADY_LATEST: 'You already have the latest version.',
  UPDATES_UNAVAILABLE: 'Updates are not available in this build.',
  UPDATE_INSTALLED_RESTART_BY_HAND: 'The update was installed; restart the application to use it.',
  /** The fixed start of a longer message; details follow. */
  UPDATE_INSTALLED_RESTART_FAILED_PREFIX: 'The update was installed, but the application could not restart: ',
  NO_UPDATE_ENDPOINT: 'No update endpoint is configured.',
  /** The fixed start of a longer message; details follow. */
  UPDATE_ENDPOINT_NOT_HTTPS_PREFIX: 'The update endpoint must use https: ',
  /** The fixed start of a longer message; details follow. */
  UPDATE_DOWNLOAD_NOT_HTTPS_PREFIX: 'The update\'s download address must use https: ',
  /** The fixed start of a longer message; details follow. */
  MANIFEST_REQUEST_FAILED_PREFIX: 'Update manifest request failed with status: ',
  /** The fixed start of a longer message; details follow. */
  DOWNLOAD_FAILED_PREFIX: 'Download request failed with status: ',
  MANIFEST_NOT_JSON: 'The update manifest is not valid JSON.',
  MANIFEST_NOT_OBJECT: 'The update manifest is not a JSON object.',
  MANIFEST_NO_VERSION: 'The update manifest names no version.',
  /** The fixed start of a longer message; details follow. */
  MANIFEST_NO_PACKAGE_PREFIX: 'The update manifest has no package for ',
  UPDATER_KEY_INVALID: 'The updater\'s public key is not a valid minisign public key.',
  SIGNATURE_INVALID: 'The update\'s signature is not a valid minisign signature.',
  SIGNATURE_UNKNOWN_ALGORITHM: 'The update\'s signature uses an unknown algorithm.',
  CRYPTO_UNAVAILABLE: 'The cryptography library could not start.',
  SIGNED_WITH_OTHER_KEY: 'The update was signed with another key than this application trusts.',
  SIGNATURE_MISMATCH: 'The update\'s signature does not match the package.',
  LEGACY_SIGNATURE_TOO_LARGE_PREFIX: 'The update is signed in minisign\'s legacy form, which this updater checks only for packages of up to ',
  TRUSTED_COMMENT_MISMATCH: 'The update\'s trusted comment does not match its signature.',
  SIGNATURE_WITHOUT_TIME: 'The update\'s signature carries no signing time.',
  UPDATE_OLDER_THAN_RUNNING: 'The update is older than the running version.',
  /** The fixed start of a longer message; details follow. */
  FETCH_FAILED_PREFIX: 'Could not fetch ',
  /** The fixed start of a longer message; details follow. */
  INSTALL_CANNOT_UPDATE_PREFIX: 'This installation cannot update itself: ',
  RELEASE_TIME_UNKNOWN: 'This build does not know when it was released, so it cannot tell an older update from a newer one; install the new version by hand.',
  /** The fixed start of a longer message; details follow. */
  SIGNATURE_FOR_OTHER_RELEASE_PREFIX: 'The update\'s signature is for another version or platform: ',
  SIGNATURE_WITHOUT_FILE_NAME: 'The update\'s signature names no file, so it cannot show which version and platform it is for.',
  /** The fixed start of a longer message; details follow. */
  PACKAGE_CONTENT_WRONG_PREFIX: 'The update package is not ',
  /** The fixed start of a longer message; details follow. */
  DOWNLOAD_DEADLINE_PREFIX: 'The download took too long and was stopped: ',
  UPDATE_INSTALLED_FINISH_RECORDING: 'The update was installed; finish the recording, then restart the application to use it.',
  INSTALL_AUTHORISATION_DISMISSED: 'The update was not installed: the request for authorisation was dismissed.',
  INSTALL_NOT_AUTHORISED: 'The update was not installed: the system did not authorise the installation.',
  /** The fixed start of a longer message; details follow. */
  PACKAGE_INSTALLER_FAILED_PREFIX: 'The system\'s package installer did not install the update: ',
  /** The fixed start of a longer message; details follow. */
  INSTALL_FAILED_PREFIX: 'Could not install the update: ',
  /** The fixed start of a longer message; details follow. */
  UPDATE_NEEDS_PACKAGES_PREFIX: 'The update needs packages this system does not have: ',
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

/**
 * Calls a command by name; the typed wrappers below are the usual way.
 * `options.binary`: a byte result comes as a Uint8Array, not a plain array.
 * `options.discardBytes`: a byte result is not sent at all; null comes once
 * the command has answered (a stop's WAV file stays in its recording's
 * folder, to finish later).
 */
export function invoke(name, args, options) {
  let b;
  try {
    b = bridge();
  } catch (e) {
    return Promise.reject(e.message);
  }
  return options === undefined ? b.invoke(name, args) : b.invoke(name, args, options);
}

// The choices a command reads from its arguments, by the names the app reads
// them with; `binary` and `discardBytes` are not among them: they say how
// the answer travels.
const CAPTURE_CHOICES = ['followDefaultDevices'];
const OUTPUT_CHOICES = ['tracks', 'echoCancellation', 'format'];

// The page arguments: `base` plus whichever of `keys` the caller gave. A call
// without choices sends exactly what it always has (nothing, or just `id`).
function withChoices(base, options, keys) {
  const args = base === undefined ? {} : { ...base };
  let chosen = false;
  for (const key of keys) {
    if (options && options[key] !== undefined) {
      args[key] = options[key];
      chosen = true;
    }
  }
  return chosen ? args : base;
}

// How the answer travels, when the caller said.
function callOptions(options) {
  if (!options) return undefined;
  const travel = {};
  for (const key of ['binary', 'discardBytes']) {
    if (options[key] !== undefined) travel[key] = options[key];
  }
  return Object.keys(travel).length ? travel : undefined;
}

/**
 * Starts recording the microphone and the system audio; resolves with the
 * recording id. `{ followDefaultDevices: true }`: each source follows the
 * system's default device through changes, unplugging and audio-server
 * restarts.
 */
export const startAudioCapture = (options) =>
  invoke('start_audio_capture', withChoices(undefined, options, CAPTURE_CHOICES));
/**
 * Stops and mixes the running recording; resolves with its file (the mono
 * WAV unless `tracks`, `echoCancellation` or `format` choose another).
 */
export const stopAudioCapture = (options) =>
  invoke('stop_audio_capture', withChoices(undefined, options, OUTPUT_CHOICES), callOptions(options));
/** Elapsed time, live sources and peak levels of the running recording. */
export const getAudioCaptureStatus = () => invoke('get_audio_capture_status');
/** Recordings on disk other than the running one. */
export const listUnfinishedRecordings = () => invoke('list_unfinished_recordings');
/** Mixes a listed recording (or returns its earlier mix); resolves with its file, as for stopAudioCapture. */
export const finishRecording = (id, options) =>
  invoke('finish_recording', withChoices({ id: String(id) }, options, OUTPUT_CHOICES), callOptions(options));
/** Removes a recording from this computer. */
export const deleteRecording = (id) => invoke('delete_recording', { id: String(id) });
/** Resolves with the newer release on offer, or null. */
export const checkForUpdate = () => invoke('check_for_update');
/** Downloads, checks and installs the newer release; the app then restarts. */
export const installUpdate = () => invoke('install_update');
/** The desktop app's version. */
export const getAppVersion = () => invoke('get_app_version');

// The bytes of a WAV answer as a Uint8Array, whichever form they came in: a
// plain array of byte values (the default answer), a Uint8Array or an
// ArrayBuffer.
function wavBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  return Uint8Array.from(bytes);
}

/** A WAV answer as a Blob for <audio> or download. */
export function wavBlob(bytes) {
  return new Blob([wavBytes(bytes)], { type: 'audio/wav' });
}

/** Seconds of audio in a 16 kHz mono 16-bit WAV answer. */
export function wavSeconds(bytes) {
  const length = bytes instanceof ArrayBuffer ? bytes.byteLength : bytes.length;
  return Math.max(0, length - 44) / 2 / 16000;
}
