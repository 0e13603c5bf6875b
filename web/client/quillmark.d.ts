// Types of the Quillmark desktop client (quillmark.js).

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

/** Every rejection is one of these texts, or the operating system's or updater's own. */
export type CommandError = string;

export declare const Errors: Readonly<{
  CAPTURE_STATE_POISONED: 'capture state poisoned';
  CAPTURE_ALREADY_RUNNING: 'Capture already in progress.';
  NO_CAPTURE: 'No capture in progress.';
  CAPTURE_THREAD_PANICKED: 'Capture thread panicked.';
  NO_AUDIO: 'No audio was captured \u2014 no microphone or system audio device was available.';
  UNKNOWN_RECORDING: 'Unknown recording.';
  RECORDING_GONE: 'That recording is no longer on this computer.';
  RECORDING_RUNNING: 'That recording is still running.';
  FINISH_RECORDING_FIRST: 'Finish the recording first, then update.';
  ALREADY_LATEST: 'You already have the latest version.';
  UNKNOWN_PATH: 'unknown path';
  DOWNLOAD_FAILED_PREFIX: 'Download request failed with status: ';
}>;

export declare function isDesktop(): boolean;
export declare function invoke<T = unknown>(name: string, args?: object): Promise<T>;

/** Starts recording the microphone and the system audio; resolves with the recording id. */
export declare function startAudioCapture(): Promise<string>;
/** Stops and mixes the running recording. */
export declare function stopAudioCapture(): Promise<WavBytes>;
export declare function getAudioCaptureStatus(): Promise<CaptureStatus>;
/** Recordings on disk other than the running one, oldest first. */
export declare function listUnfinishedRecordings(): Promise<UnfinishedRecording[]>;
/** Mixes a listed recording (or returns its earlier mix). */
export declare function finishRecording(id: string): Promise<WavBytes>;
export declare function deleteRecording(id: string): Promise<null>;
/** Resolves with null when this is the latest version. */
export declare function checkForUpdate(): Promise<UpdateOffer | null>;
/** Never resolves on success: the app restarts into the new version. */
export declare function installUpdate(): Promise<never>;
export declare function getAppVersion(): Promise<string>;

export declare function wavBlob(bytes: WavBytes): Blob;
export declare function wavSeconds(bytes: WavBytes): number;
