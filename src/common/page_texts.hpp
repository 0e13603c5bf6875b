#pragma once

// Every fixed text a page can receive from the commands, in one table. The
// code that answers with a text names it from here; the hosted app's client
// module (web/client/quillmark.js, `Errors`) carries the same table under the
// same keys, and a test holds the two together. Texts with a variable part
// are listed by their fixed prefix.

#include <array>
#include <string_view>

namespace quillmark {

// The capture.
inline constexpr std::string_view kCaptureStatePoisoned = "capture state poisoned";
inline constexpr std::string_view kCaptureAlreadyInProgress = "Capture already in progress.";
inline constexpr std::string_view kNoCaptureInProgress = "No capture in progress.";
inline constexpr std::string_view kCaptureThreadPanicked = "Capture thread panicked.";

// The recordings.
inline constexpr std::string_view kNoAudioCaptured =
    "No audio was captured \u2014 no microphone or system audio device was available.";
inline constexpr std::string_view kRecordingTooLong =
    "This recording is too long to mix into one WAV file; its audio files are kept.";
inline constexpr std::string_view kUnknownRecording = "Unknown recording.";
inline constexpr std::string_view kRecordingGone = "That recording is no longer on this computer.";
inline constexpr std::string_view kRecordingStillRunning = "That recording is still running.";
inline constexpr std::string_view kRecordingNotWritten =
    "The recording could not be written to disk in time; it is kept to finish later.";
inline constexpr std::string_view kUnknownPath = "unknown path";
inline constexpr std::string_view kClockBefore1970 = "The system clock reads a time before 1970.";

// The updates.
inline constexpr std::string_view kFinishRecordingFirst = "Finish the recording first, then update.";
inline constexpr std::string_view kAlreadyLatest = "You already have the latest version.";
inline constexpr std::string_view kUpdatesUnavailable = "Updates are not available in this build.";
inline constexpr std::string_view kUpdateInstalledRestartByHand =
    "The update was installed; restart the application to use it.";
inline constexpr std::string_view kUpdateInstalledRestartFailedPrefix =
    "The update was installed, but the application could not restart: ";
inline constexpr std::string_view kNoUpdateEndpoint = "No update endpoint is configured.";
inline constexpr std::string_view kUpdateEndpointNotHttpsPrefix = "The update endpoint must use https: ";
inline constexpr std::string_view kUpdateDownloadNotHttpsPrefix =
    "The update's download address must use https: ";
inline constexpr std::string_view kManifestRequestFailedPrefix =
    "Update manifest request failed with status: ";
inline constexpr std::string_view kDownloadFailedPrefix = "Download request failed with status: ";
inline constexpr std::string_view kManifestNotJson = "The update manifest is not valid JSON.";
inline constexpr std::string_view kManifestNotObject = "The update manifest is not a JSON object.";
inline constexpr std::string_view kManifestNoVersion = "The update manifest names no version.";
inline constexpr std::string_view kManifestNoPackagePrefix = "The update manifest has no package for ";
inline constexpr std::string_view kUpdaterKeyInvalid =
    "The updater's public key is not a valid minisign public key.";
inline constexpr std::string_view kSignatureInvalid =
    "The update's signature is not a valid minisign signature.";
inline constexpr std::string_view kSignatureUnknownAlgorithm =
    "The update's signature uses an unknown algorithm.";
inline constexpr std::string_view kCryptoUnavailable = "The cryptography library could not start.";
inline constexpr std::string_view kSignedWithOtherKey =
    "The update was signed with another key than this application trusts.";
inline constexpr std::string_view kSignatureMismatch =
    "The update's signature does not match the package.";
inline constexpr std::string_view kTrustedCommentMismatch =
    "The update's trusted comment does not match its signature.";
inline constexpr std::string_view kSignatureWithoutTime =
    "The update's signature carries no signing time.";
inline constexpr std::string_view kUpdateOlderThanRunning =
    "The update is older than the running version.";
inline constexpr std::string_view kFetchFailedPrefix = "Could not fetch ";

// One row of the table: the client module's key for the text, and the text.
struct PageText {
  std::string_view key;
  std::string_view text;
  bool prefix = false;  // the page sees the text followed by details
};

inline constexpr std::array kPageTexts = {
    PageText{"CAPTURE_STATE_POISONED", kCaptureStatePoisoned},
    PageText{"CAPTURE_ALREADY_RUNNING", kCaptureAlreadyInProgress},
    PageText{"NO_CAPTURE", kNoCaptureInProgress},
    PageText{"CAPTURE_THREAD_PANICKED", kCaptureThreadPanicked},
    PageText{"NO_AUDIO", kNoAudioCaptured},
    PageText{"RECORDING_TOO_LONG", kRecordingTooLong},
    PageText{"UNKNOWN_RECORDING", kUnknownRecording},
    PageText{"RECORDING_GONE", kRecordingGone},
    PageText{"RECORDING_RUNNING", kRecordingStillRunning},
    PageText{"RECORDING_NOT_WRITTEN", kRecordingNotWritten},
    PageText{"UNKNOWN_PATH", kUnknownPath},
    PageText{"CLOCK_BEFORE_1970", kClockBefore1970},
    PageText{"FINISH_RECORDING_FIRST", kFinishRecordingFirst},
    PageText{"ALREADY_LATEST", kAlreadyLatest},
    PageText{"UPDATES_UNAVAILABLE", kUpdatesUnavailable},
    PageText{"UPDATE_INSTALLED_RESTART_BY_HAND", kUpdateInstalledRestartByHand},
    PageText{"UPDATE_INSTALLED_RESTART_FAILED_PREFIX", kUpdateInstalledRestartFailedPrefix, true},
    PageText{"NO_UPDATE_ENDPOINT", kNoUpdateEndpoint},
    PageText{"UPDATE_ENDPOINT_NOT_HTTPS_PREFIX", kUpdateEndpointNotHttpsPrefix, true},
    PageText{"UPDATE_DOWNLOAD_NOT_HTTPS_PREFIX", kUpdateDownloadNotHttpsPrefix, true},
    PageText{"MANIFEST_REQUEST_FAILED_PREFIX", kManifestRequestFailedPrefix, true},
    PageText{"DOWNLOAD_FAILED_PREFIX", kDownloadFailedPrefix, true},
    PageText{"MANIFEST_NOT_JSON", kManifestNotJson},
    PageText{"MANIFEST_NOT_OBJECT", kManifestNotObject},
    PageText{"MANIFEST_NO_VERSION", kManifestNoVersion},
    PageText{"MANIFEST_NO_PACKAGE_PREFIX", kManifestNoPackagePrefix, true},
    PageText{"UPDATER_KEY_INVALID", kUpdaterKeyInvalid},
    PageText{"SIGNATURE_INVALID", kSignatureInvalid},
    PageText{"SIGNATURE_UNKNOWN_ALGORITHM", kSignatureUnknownAlgorithm},
    PageText{"CRYPTO_UNAVAILABLE", kCryptoUnavailable},
    PageText{"SIGNED_WITH_OTHER_KEY", kSignedWithOtherKey},
    PageText{"SIGNATURE_MISMATCH", kSignatureMismatch},
    PageText{"TRUSTED_COMMENT_MISMATCH", kTrustedCommentMismatch},
    PageText{"SIGNATURE_WITHOUT_TIME", kSignatureWithoutTime},
    PageText{"UPDATE_OLDER_THAN_RUNNING", kUpdateOlderThanRunning},
    PageText{"FETCH_FAILED_PREFIX", kFetchFailedPrefix, true},
};

}  // namespace quillmark
