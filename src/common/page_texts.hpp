/*
 * Holds the wording of command answers as compile-time string constants, then pairs each one with
 * its client key in kPageTexts. Command code copies a constant into the std::string error it
 * returns, as install_update does, and appends the details itself where the constant is a prefix.
 * The views point at string literals, so nothing here has an owner, a lifetime to watch or a
 * start-up order. A new text needs a constant, a row below it and the same entry in the client's
 * table.
 */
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
// The client's key for this one is CAPTURE_ALREADY_RUNNING: keys do not always follow the
// constant's name, so look them up in kPageTexts.
inline constexpr std::string_view kCaptureAlreadyInProgress = "Capture already in progress.";
inline constexpr std::string_view kNoCaptureInProgress = "No capture in progress.";
inline constexpr std::string_view kCaptureThreadPanicked = "Capture thread panicked.";
// Adjacent literals join with nothing between them, so the space after "try" inside the first
// literal is what keeps "try again" two words.
inline constexpr std::string_view kRecordingFolderNoAnswer =
    "The disk did not answer in time, so the recording did not start; check the disk, then try "
    "again.";
// Kept apart from kNoAudioCaptured because the cause differs: here sound arrived and the disk
// failed, there no device was available.
inline constexpr std::string_view kCapturedAudioNotWritten =
    "Audio was captured, but the disk took none of it.";

// The recordings.
inline constexpr std::string_view kNoAudioCaptured =
    "No audio was captured \u2014 no microphone or system audio device was available.";
// WAV headers hold sizes in 32-bit fields, so one file ends near 4 GiB; 16-bit mono at 48 kHz
// (96,000 bytes a second) would get there after about 12.4 hours. The text promises that the audio
// files are kept, so they must still exist when it is sent.
inline constexpr std::string_view kRecordingTooLong =
    "This recording is too long to mix into one WAV file; its audio files are kept.";
inline constexpr std::string_view kUnknownRecording = "Unknown recording.";
inline constexpr std::string_view kRecordingGone = "That recording is no longer on this computer.";
inline constexpr std::string_view kRecordingStillRunning = "That recording is still running.";
inline constexpr std::string_view kRecordingBeingMixed = "That recording is still being mixed.";
// Also a promise: whoever answers with this must leave the recording in place.
inline constexpr std::string_view kRecordingNotWritten =
    "The recording could not be written to disk in time; it is kept to finish later.";
// Lower case and without a full stop, unlike most texts here; tidying it means changing the
// client's copy too.
inline constexpr std::string_view kUnknownPath = "unknown path";
// The closing space belongs to the text, as in the other prefixes, so details can be appended
// directly.
inline constexpr std::string_view kRecordingsFolderRefusedPrefix =
    "The recordings folder is a link or belongs to another user, so it is not used: ";
// 1970 is where Unix time starts, so an earlier clock gives a negative time since then.
inline constexpr std::string_view kClockBefore1970 = "The system clock reads a time before 1970.";
// A finish's output choices (tracks, echo removal, format) that this build or
// this recording cannot give.
inline constexpr std::string_view kEchoRemovalUnavailable =
    "Echo removal is not available in this build.";
inline constexpr std::string_view kEchoRemovalFailedPrefix = "Echo removal could not start: ";
// Names WAV as the way out, so it holds only while a build that sends it can write WAV.
inline constexpr std::string_view kFormatUnavailable =
    "This build cannot write that audio format; WAV is available.";
inline constexpr std::string_view kTracksNoLongerKept =
    "This recording's microphone and system audio are no longer kept apart, so it can be given "
    "only as its plain mono mix.";

// Any command, and the way its answer travels.
inline constexpr std::string_view kNotEnoughMemory =
    "Not enough memory to complete this request; recordings on disk are kept.";
inline constexpr std::string_view kRequestFailedPrefix = "The request failed: ";
// The name speaks of shrinking, but the text and its key, ANSWER_FILE_CHANGED, say only that the
// file changed.
inline constexpr std::string_view kAnswerFileShrank =
    "The recording's file changed while it was being sent.";
inline constexpr std::string_view kAnswerLost = "The answer was lost on its way to the page.";

// The updates.
inline constexpr std::string_view kFinishRecordingFirst =
    "Finish the recording first, then update.";
// Sent by install_update when the check finds no offer; check_for_update answers the same case
// with JSON null, not with this text.
inline constexpr std::string_view kAlreadyLatest = "You already have the latest version.";
// In a build without an updater, install_update still looks at the capture first, so during a
// recording the page gets kFinishRecordingFirst instead.
inline constexpr std::string_view kUpdatesUnavailable = "Updates are not available in this build.";
// Reached when restart() reports no error and yet returns: a restart that works replaces the
// process and answers nothing.
inline constexpr std::string_view kUpdateInstalledRestartByHand =
    "The update was installed; restart the application to use it.";
// install_update wraps this in std::string before adding restart()'s error, since a string_view
// cannot be joined to a string with + in C++23.
inline constexpr std::string_view kUpdateInstalledRestartFailedPrefix =
    "The update was installed, but the application could not restart: ";
// Updater::build answers with the same words when its endpoint list is empty, before it looks at
// the key or the version.
inline constexpr std::string_view kNoUpdateEndpoint = "No update endpoint is configured.";
// Updater::build gives the same wording followed by the endpoint itself, so the user sees which
// address was refused.
inline constexpr std::string_view kUpdateEndpointNotHttpsPrefix =
    "The update endpoint must use https: ";
inline constexpr std::string_view kUpdateDownloadNotHttpsPrefix =
    "The update's download address must use https: ";
inline constexpr std::string_view kManifestRequestFailedPrefix =
    "Update manifest request failed with status: ";
inline constexpr std::string_view kDownloadFailedPrefix = "Download request failed with status: ";
inline constexpr std::string_view kManifestNotJson = "The update manifest is not valid JSON.";
// Differs from kManifestNotJson: a manifest of just [] is valid JSON but not an object.
inline constexpr std::string_view kManifestNotObject = "The update manifest is not a JSON object.";
inline constexpr std::string_view kManifestNoVersion = "The update manifest names no version.";
// Has no colon, because the detail finishes the sentence.
inline constexpr std::string_view kManifestNoPackagePrefix =
    "The update manifest has no package for ";
// Concerns the key built into the application's settings, not the downloaded update, so another
// download cannot cure it.
inline constexpr std::string_view kUpdaterKeyInvalid =
    "The updater's public key is not a valid minisign public key.";
// The signature cannot be read at all; kSignatureMismatch is for one that reads well but does not
// fit the package.
inline constexpr std::string_view kSignatureInvalid =
    "The update's signature is not a valid minisign signature.";
inline constexpr std::string_view kSignatureUnknownAlgorithm =
    "The update's signature uses an unknown algorithm.";
inline constexpr std::string_view kCryptoUnavailable = "The cryptography library could not start.";
// Minisign puts a key id in both the public key and the signature, which lets a wrong key be told
// from a damaged package.
inline constexpr std::string_view kSignedWithOtherKey =
    "The update was signed with another key than this application trusts.";
inline constexpr std::string_view kSignatureMismatch =
    "The update's signature does not match the package.";
// The legacy form signs the whole package, which must then be held in
// memory to be checked; only small packages are checked that way.
inline constexpr std::string_view kLegacySignatureTooLargePrefix =
    "The update is signed in minisign's legacy form, which this updater checks only for packages "
    "of up to ";
// Minisign signs the trusted comment separately, together with the package's signature, so it can
// fail when the package itself matches.
inline constexpr std::string_view kTrustedCommentMismatch =
    "The update's trusted comment does not match its signature.";
inline constexpr std::string_view kSignatureWithoutTime =
    "The update's signature carries no signing time.";
inline constexpr std::string_view kUpdateOlderThanRunning =
    "The update is older than the running version.";
inline constexpr std::string_view kFetchFailedPrefix = "Could not fetch ";
// How the app was installed decides how it updates; an installation that
// can take no update says why and what to do instead, before any download.
inline constexpr std::string_view kInstallCannotUpdatePrefix =
    "This installation cannot update itself: ";
// Updater::build passes the release time into the session's settings next to the version and the
// downgrade option.
inline constexpr std::string_view kReleaseTimeUnknown =
    "This build does not know when it was released, so it cannot tell an "
    "older update from a newer one; install the new version by hand.";
// A package is bound to its version and platform by the file name it was
// signed under.
inline constexpr std::string_view kSignatureForOtherReleasePrefix =
    "The update's signature is for another version or platform: ";
inline constexpr std::string_view kSignatureWithoutFileName =
    "The update's signature names no file, so it cannot show which version and platform it is for.";
inline constexpr std::string_view kPackageContentWrongPrefix = "The update package is not ";
inline constexpr std::string_view kDownloadDeadlinePrefix =
    "The download took too long and was stopped: ";
// Sent when install_update's last look finds a capture running or its state unknown: the new
// version is in place, but restarting would end the recording.
inline constexpr std::string_view kUpdateInstalledFinishRecording =
    "The update was installed; finish the recording, then restart the application to use it.";
// Separate from kInstallNotAuthorised, so that a closed prompt does not read as a refusal by the
// system.
inline constexpr std::string_view kInstallAuthorisationDismissed =
    "The update was not installed: the request for authorisation was dismissed.";
inline constexpr std::string_view kInstallNotAuthorised =
    "The update was not installed: the system did not authorise the installation.";
inline constexpr std::string_view kPackageInstallerFailedPrefix =
    "The system's package installer did not install the update: ";
inline constexpr std::string_view kInstallFailedPrefix = "Could not install the update: ";
inline constexpr std::string_view kUpdateNeedsPackagesPrefix =
    "The update needs packages this system does not have: ";

// One row of the table: the client module's key for the text, and the text.
struct PageText {
  // Must equal the client's key exactly, since the two tables are matched by it.
  std::string_view key;
  std::string_view text;
  // False means the page gets exactly `text`, so rows for whole texts leave it out. Every row that
  // sets it has a key ending in _PREFIX.
  bool prefix = false;  // the page sees the text followed by details
};

// The compiler deduces the row type and count, so a new row needs no size changed but must spell
// out PageText. No prefix here is the start of another row's text, so matching a message by its
// start finds at most one prefix row; keep that true when adding one. For example, the three texts
// that begin "The update was installed" part at the next character or word.
inline constexpr std::array kPageTexts = {
    PageText{"CAPTURE_STATE_POISONED", kCaptureStatePoisoned},
    PageText{"CAPTURE_ALREADY_RUNNING", kCaptureAlreadyInProgress},
    PageText{"NO_CAPTURE", kNoCaptureInProgress},
    PageText{"CAPTURE_THREAD_PANICKED", kCaptureThreadPanicked},
    PageText{"RECORDING_FOLDER_NO_ANSWER", kRecordingFolderNoAnswer},
    PageText{"AUDIO_NOT_WRITTEN", kCapturedAudioNotWritten},
    PageText{"NO_AUDIO", kNoAudioCaptured},
    PageText{"RECORDING_TOO_LONG", kRecordingTooLong},
    PageText{"UNKNOWN_RECORDING", kUnknownRecording},
    PageText{"RECORDING_GONE", kRecordingGone},
    PageText{"RECORDING_RUNNING", kRecordingStillRunning},
    PageText{"RECORDING_BEING_MIXED", kRecordingBeingMixed},
    PageText{"RECORDING_NOT_WRITTEN", kRecordingNotWritten},
    PageText{"UNKNOWN_PATH", kUnknownPath},
    PageText{"RECORDINGS_FOLDER_REFUSED_PREFIX", kRecordingsFolderRefusedPrefix, true},
    PageText{"CLOCK_BEFORE_1970", kClockBefore1970},
    PageText{"ECHO_REMOVAL_UNAVAILABLE", kEchoRemovalUnavailable},
    PageText{"ECHO_REMOVAL_FAILED_PREFIX", kEchoRemovalFailedPrefix, true},
    PageText{"FORMAT_UNAVAILABLE", kFormatUnavailable},
    PageText{"TRACKS_NOT_KEPT", kTracksNoLongerKept},
    PageText{"NOT_ENOUGH_MEMORY", kNotEnoughMemory},
    PageText{"REQUEST_FAILED_PREFIX", kRequestFailedPrefix, true},
    PageText{"ANSWER_FILE_CHANGED", kAnswerFileShrank},
    PageText{"ANSWER_LOST", kAnswerLost},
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
    PageText{"LEGACY_SIGNATURE_TOO_LARGE_PREFIX", kLegacySignatureTooLargePrefix, true},
    PageText{"TRUSTED_COMMENT_MISMATCH", kTrustedCommentMismatch},
    PageText{"SIGNATURE_WITHOUT_TIME", kSignatureWithoutTime},
    PageText{"UPDATE_OLDER_THAN_RUNNING", kUpdateOlderThanRunning},
    PageText{"FETCH_FAILED_PREFIX", kFetchFailedPrefix, true},
    PageText{"INSTALL_CANNOT_UPDATE_PREFIX", kInstallCannotUpdatePrefix, true},
    PageText{"RELEASE_TIME_UNKNOWN", kReleaseTimeUnknown},
    PageText{"SIGNATURE_FOR_OTHER_RELEASE_PREFIX", kSignatureForOtherReleasePrefix, true},
    PageText{"SIGNATURE_WITHOUT_FILE_NAME", kSignatureWithoutFileName},
    PageText{"PACKAGE_CONTENT_WRONG_PREFIX", kPackageContentWrongPrefix, true},
    PageText{"DOWNLOAD_DEADLINE_PREFIX", kDownloadDeadlinePrefix, true},
    PageText{"UPDATE_INSTALLED_FINISH_RECORDING", kUpdateInstalledFinishRecording},
    PageText{"INSTALL_AUTHORISATION_DISMISSED", kInstallAuthorisationDismissed},
    PageText{"INSTALL_NOT_AUTHORISED", kInstallNotAuthorised},
    PageText{"PACKAGE_INSTALLER_FAILED_PREFIX", kPackageInstallerFailedPrefix, true},
    PageText{"INSTALL_FAILED_PREFIX", kInstallFailedPrefix, true},
    PageText{"UPDATE_NEEDS_PACKAGES_PREFIX", kUpdateNeedsPackagesPrefix, true},
};

}  // namespace quillmark
