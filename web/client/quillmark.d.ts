// Types of the Quillmark desktop client (quillmark.js).

/** The app's native commands, by the names a page calls them with. */
export type CommandName =
  | 'start_audio_capture'
  | 'stop_audio_capture'
  | 'get_audio_capture_status'
  | 'list_unfinished_recordings'
  | 'finish_recording'
  | 'delete_recording'
  | 'check_for_update'
  | 'install_update'
  | 'get_app_version';

/**
 * The window's own services a page may call as `service.operation`: the
 * system, the app, the window and desktop notifications.
 */
export type ServiceOperation =
  | 'os.platform'
  | 'os.os_type'
  | 'os.family'
  | 'os.arch'
  | 'os.exe_extension'
  | 'os.version'
  | 'os.locale'
  | 'app.name'
  | 'app.version'
  | 'app.identifier'
  | 'app.shell_version'
  | 'app.supports_multiple_windows'
  | 'window.list'
  | 'window.title'
  | 'window.scale_factor'
  | 'window.inner_size'
  | 'window.outer_size'
  | 'window.inner_position'
  | 'window.outer_position'
  | 'window.is_fullscreen'
  | 'window.is_minimized'
  | 'window.is_maximized'
  | 'window.is_always_on_top'
  | 'window.is_focused'
  | 'window.is_decorated'
  | 'window.is_resizable'
  | 'window.is_maximizable'
  | 'window.is_minimizable'
  | 'window.is_closable'
  | 'window.is_visible'
  | 'window.is_enabled'
  | 'window.theme'
  | 'notification.is_permission_granted'
  | 'notification.request_permission'
  | 'notification.permission_state'
  | 'notification.notify'
  | 'notification.show';

/** Every name `invoke` takes: a misspelt one does not compile. */
export type CallName = CommandName | ServiceOperation;

/** What get_audio_capture_status answers; levels are peaks since the last poll. */
export interface CaptureStatus {
  recording: boolean;
  elapsedSeconds: number;
  mic: boolean;
  system: boolean;
  micLevel: number;
  systemLevel: number;
}

/** A recording left on disk: id, start time (ms since the epoch), whole seconds of audio. */
export interface UnfinishedRecording {
  id: string;
  startedAt: number;
  seconds: number;
}

/** A newer release than the running one. */
export interface UpdateOffer {
  version: string;
  current: string;
}

/** The bytes of a 16 kHz mono 16-bit WAV file, one number (0-255) per byte. */
export type WavBytes = number[];

/** A WAV file's bytes in any form the helpers take. */
export type WavData = WavBytes | Uint8Array | ArrayBuffer;

/** What the desktop window puts on `window.__QUILLMARK__` in the hosted page. */
export interface QuillmarkBridge {
  /** Calls a command or service operation; rejects with the bare message string. */
  invoke<T = unknown>(name: CallName, args?: object, options?: CallOptions): Promise<T>;
}

declare global {
  interface Window {
    /** Present only inside the Quillmark desktop window. */
    __QUILLMARK__?: QuillmarkBridge;
  }
}

/**
 * How a call answers. `binary: true`: a byte result (a WAV file) comes as a
 * Uint8Array instead of a plain array, without the cost of building one
 * number per byte (seconds for an hour-long meeting). `discardBytes: true`:
 * no bytes come at all, only null once the command has answered: for a page
 * that stops a recording to finish it later (the WAV file stays in the
 * recording's folder, and finishRecording gives it). A page that passes
 * nothing gets plain arrays.
 */
export interface CallOptions {
  binary?: boolean;
  discardBytes?: boolean;
}

/**
 * What start_audio_capture may be asked beyond the defaults. Without it a
 * capture keeps the devices that were the defaults when it started.
 */
export interface CaptureOptions {
  /**
   * Each source (microphone, system audio) moves to the new default device
   * when the default changes, reopens on the current default when its device
   * goes away, and reconnects when the audio server comes back. While a
   * source has no device its status flag reads false and its track holds
   * silence, so both tracks keep the meeting's length.
   */
  followDefaultDevices?: boolean;
}

/**
 * Which file a stop or finish answers with. Without any choice the answer is
 * the one 16 kHz mono 16-bit WAV file, exactly as ever. With choices it is
 * the file they name, kept in the recording's folder beside that WAV file
 * (which the same call makes too, and which stays the recording's own):
 * `meeting.opus`, `meeting-tracks.wav`, `meeting-tracks-echo-removed.flac`,
 * ... Asked again, a file already made comes back as it is; another format
 * of a WAV file already made is made from it. Once a call with choices (or
 * without) has let the recording's spool files go, separate tracks and echo
 * removal that no kept file holds reject with `Errors.TRACKS_NOT_KEPT`. A
 * choice this build cannot make rejects before anything happens (a stop
 * then leaves the capture running): `Errors.FORMAT_UNAVAILABLE` (the
 * Windows build writes WAV only), `Errors.ECHO_REMOVAL_UNAVAILABLE`.
 */
export interface OutputChoices {
  /**
   * `'separate'`: two channels, the microphone left and the system audio
   * right, each brought to its own level by the mono mix's rules. Default
   * `'mono'`.
   */
  tracks?: 'mono' | 'separate';
  /**
   * The system audio's echo removed from the microphone before mixing (for
   * a user on speakers rather than a headset). Default false.
   */
  echoCancellation?: boolean;
  /**
   * `'opus'`: Ogg Opus tuned for speech, 24 kbit/s a channel, about 10 MB an
   * hour for the mono mix against the WAV's 115 MB. `'flac'`: lossless, the
   * WAV's very samples in about three quarters of its size. Default `'wav'`.
   */
  format?: 'wav' | 'opus' | 'flac';
}

/** A stop's or finish's choices: the file it answers with, and how the bytes travel. */
export type FinishOptions = CallOptions & OutputChoices;

/**
 * What a call rejects with: a plain string, never an Error object. The app's
 * own texts are listed, word for word, in the table below; other texts are
 * the operating system's or the updater's.
 */
export type CommandError = string;

/**
 * The app's own messages, word for word, to compare a rejection with. A key
 * ending in `_PREFIX` is the fixed start of a longer message: test it with
 * `startsWith`.
 */
export declare const Errors: Readonly<{
  CAPTURE_STATE_POISONED: 'capture state poisoned';
  CAPTURE_ALREADY_RUNNING: 'Capture already in progress.';
  NO_CAPTURE: 'No capture in progress.';
  CAPTURE_THREAD_PANICKED: 'Capture thread panicked.';
  RECORDING_FOLDER_NO_ANSWER: 'The disk did not answer in time, so the recording did not start; check the disk, then try again.';
  AUDIO_NOT_WRITTEN: 'Audio was captured, but the disk took none of it.';
  NO_AUDIO: 'No audio was captured \u2014 no microphone or system audio device was available.';
  RECORDING_TOO_LONG: 'This recording is too long to mix into one WAV file; its audio files are kept.';
  UNKNOWN_RECORDING: 'Unknown recording.';
  RECORDING_GONE: 'That recording is no longer on this computer.';
  RECORDING_RUNNING: 'That recording is still running.';
  RECORDING_BEING_MIXED: 'That recording is still being mixed.';
  RECORDING_NOT_WRITTEN: 'The recording could not be written to disk in time; it is kept to finish later.';
  UNKNOWN_PATH: 'unknown path';
  /** The fixed start of a longer message; details follow. */
  RECORDINGS_FOLDER_REFUSED_PREFIX: 'The recordings folder is a link or belongs to another user, so it is not used: ';
  CLOCK_BEFORE_1970: 'The system clock reads a time before 1970.';
  ECHO_REMOVAL_UNAVAILABLE: 'Echo removal is not available in this build.';
  /** The fixed start of a longer message; details follow. */
  ECHO_REMOVAL_FAILED_PREFIX: 'Echo removal could not start: ';
  FORMAT_UNAVAILABLE: 'This build cannot write that audio format; WAV is available.';
  TRACKS_NOT_KEPT: 'This recording\'s microphone and system audio are no longer kept apart, so it can be given only as its plain mono mix.';
  NOT_ENOUGH_MEMORY: 'Not enough memory to complete this request; recordings on disk are kept.';
  /** The fixed start of a longer message; details follow. */
  REQUEST_FAILED_PREFIX: 'The request failed: ';
  ANSWER_FILE_CHANGED: 'The recording\'s file changed while it was being sent.';
  ANSWER_LOST: 'The answer was lost on its way to the page.';
  FINISH_RECORDING_FIRST: 'Finish the recording first, then update.';
  ALREADY_LATEST: 'You already have the latest version.';
  UPDATES_UNAVAILABLE: 'Updates are not available in this build.';
  UPDATE_INSTALLED_RESTART_BY_HAND: 'The update was installed; restart the application to use it.';
  /** The fixed start of a longer message; details follow. */
  UPDATE_INSTALLED_RESTART_FAILED_PREFIX: 'The update was installed, but the application could not restart: ';
  NO_UPDATE_ENDPOINT: 'No update endpoint is configured.';
  /** The fixed start of a longer message; details follow. */
  UPDATE_ENDPOINT_NOT_HTTPS_PREFIX: 'The update endpoint must use https: ';
  /** The fixed start of a longer message; details follow. */
  UPDATE_DOWNLOAD_NOT_HTTPS_PREFIX: 'The update\'s download address must use https: ';
  /** The fixed start of a longer message; details follow. */
  MANIFEST_REQUEST_FAILED_PREFIX: 'Update manifest request failed with status: ';
  /** The fixed start of a longer message; details follow. */
  DOWNLOAD_FAILED_PREFIX: 'Download request failed with status: ';
  MANIFEST_NOT_JSON: 'The update manifest is not valid JSON.';
  MANIFEST_NOT_OBJECT: 'The update manifest is not a JSON object.';
  MANIFEST_NO_VERSION: 'The update manifest names no version.';
  /** The fixed start of a longer message; details follow. */
  MANIFEST_NO_PACKAGE_PREFIX: 'The update manifest has no package for ';
  UPDATER_KEY_INVALID: 'The updater\'s public key is not a valid minisign public key.';
  SIGNATURE_INVALID: 'The update\'s signature is not a valid minisign signature.';
  SIGNATURE_UNKNOWN_ALGORITHM: 'The update\'s signature uses an unknown algorithm.';
  CRYPTO_UNAVAILABLE: 'The cryptography library could not start.';
  SIGNED_WITH_OTHER_KEY: 'The update was signed with another key than this application trusts.';
  SIGNATURE_MISMATCH: 'The update\'s signature does not match the package.';
  LEGACY_SIGNATURE_TOO_LARGE_PREFIX: 'The update is signed in minisign\'s legacy form, which this updater checks only for packages of up to ';
  TRUSTED_COMMENT_MISMATCH: 'The update\'s trusted comment does not match its signature.';
  SIGNATURE_WITHOUT_TIME: 'The update\'s signature carries no signing time.';
  UPDATE_OLDER_THAN_RUNNING: 'The update is older than the running version.';
  /** The fixed start of a longer message; details follow. */
  FETCH_FAILED_PREFIX: 'Could not fetch ';
  /** The fixed start of a longer message; details follow. */
  INSTALL_CANNOT_UPDATE_PREFIX: 'This installation cannot update itself: ';
  RELEASE_TIME_UNKNOWN: 'This build does not know when it was released, so it cannot tell an older update from a newer one; install the new version by hand.';
  /** The fixed start of a longer message; details follow. */
  SIGNATURE_FOR_OTHER_RELEASE_PREFIX: 'The update\'s signature is for another version or platform: ';
  SIGNATURE_WITHOUT_FILE_NAME: 'The update\'s signature names no file, so it cannot show which version and platform it is for.';
  /** The fixed start of a longer message; details follow. */
  PACKAGE_CONTENT_WRONG_PREFIX: 'The update package is not ';
  /** The fixed start of a longer message; details follow. */
  DOWNLOAD_DEADLINE_PREFIX: 'The download took too long and was stopped: ';
  UPDATE_INSTALLED_FINISH_RECORDING: 'The update was installed; finish the recording, then restart the application to use it.';
  INSTALL_AUTHORISATION_DISMISSED: 'The update was not installed: the request for authorisation was dismissed.';
  INSTALL_NOT_AUTHORISED: 'The update was not installed: the system did not authorise the installation.';
  /** The fixed start of a longer message; details follow. */
  PACKAGE_INSTALLER_FAILED_PREFIX: 'The system\'s package installer did not install the update: ';
  /** The fixed start of a longer message; details follow. */
  INSTALL_FAILED_PREFIX: 'Could not install the update: ';
  /** The fixed start of a longer message; details follow. */
  UPDATE_NEEDS_PACKAGES_PREFIX: 'The update needs packages this system does not have: ';
}>;

/** True inside the Quillmark desktop window, where the commands work. */
export declare function isDesktop(): boolean;
/**
 * Calls a command or service operation by name; the typed functions below
 * are the usual way. Rejects with the bare message string; outside the
 * window, with "Not running inside the Quillmark desktop app.".
 */
export declare function invoke<T = unknown>(name: CallName, args?: object, options?: CallOptions): Promise<T>;

/** Starts recording the microphone and the system audio; resolves with the recording id. */
export declare function startAudioCapture(options?: CaptureOptions): Promise<string>;
/**
 * Stops and mixes the running recording; resolves with its file (the mono
 * WAV unless the choices say otherwise), as a plain array of byte values or,
 * with `{ binary: true }`, a Uint8Array; with `{ discardBytes: true }`, null
 * (the file stays in the recording's folder).
 */
export declare function stopAudioCapture(): Promise<WavBytes>;
export declare function stopAudioCapture(options: FinishOptions & { discardBytes: true }): Promise<null>;
export declare function stopAudioCapture(options: FinishOptions & { binary: true }): Promise<Uint8Array>;
export declare function stopAudioCapture(options?: FinishOptions): Promise<WavBytes | Uint8Array>;
/** Elapsed time, live sources and peak levels of the running recording; poll it a few times a second. */
export declare function getAudioCaptureStatus(): Promise<CaptureStatus>;
/** Recordings on disk other than the running one, oldest first. */
export declare function listUnfinishedRecordings(): Promise<UnfinishedRecording[]>;
/** Mixes a listed recording (or returns its earlier mix); the answer's form is as for stopAudioCapture. */
export declare function finishRecording(id: string): Promise<WavBytes>;
export declare function finishRecording(id: string, options: FinishOptions & { binary: true }): Promise<Uint8Array>;
export declare function finishRecording(id: string, options?: FinishOptions): Promise<WavBytes | Uint8Array>;
/** Removes a recording's folder and everything in it from this computer. */
export declare function deleteRecording(id: string): Promise<null>;
/** Resolves with null when this is the latest version. */
export declare function checkForUpdate(): Promise<UpdateOffer | null>;
/** Never resolves on success: the app restarts into the new version. */
export declare function installUpdate(): Promise<never>;
/** The desktop app's version, such as "0.6.2". */
export declare function getAppVersion(): Promise<string>;

/** A WAV answer, in any of its forms, as a Blob (type audio/wav) for an <audio> element or a download. */
export declare function wavBlob(bytes: WavData): Blob;
/** Seconds of audio in a WAV answer (16 kHz, mono, 16-bit), in any of its forms. */
export declare function wavSeconds(bytes: WavData): number;
