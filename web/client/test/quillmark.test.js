// The client module against a stand-in for the desktop window's bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import * as quillmark from '../quillmark.js';

// A stand-in bridge that answers like the window: a value, or a rejection
// with the bare message string.
function withBridge(answer) {
  const calls = [];
  globalThis.window = {
    __QUILLMARK__: {
      invoke: (name, args, options) => {
        calls.push(options === undefined ? { name, args } : { name, args, options });
        return answer(name, args);
      },
    },
  };
  return calls;
}

test('outside the window, nothing is desktop and calls reject with a plain string', async () => {
  delete globalThis.window;
  assert.equal(quillmark.isDesktop(), false);
  await assert.rejects(quillmark.getAppVersion(), (message) => typeof message === 'string');
});

test('each wrapper calls its command with the page argument it takes', async () => {
  const calls = withBridge(() => Promise.resolve(null));
  assert.equal(quillmark.isDesktop(), true);
  await quillmark.startAudioCapture();
  await quillmark.stopAudioCapture();
  await quillmark.getAudioCaptureStatus();
  await quillmark.listUnfinishedRecordings();
  await quillmark.finishRecording(1765812345678);
  await quillmark.deleteRecording('42');
  await quillmark.checkForUpdate();
  await quillmark.installUpdate();
  await quillmark.getAppVersion();
  assert.deepEqual(calls, [
    { name: 'start_audio_capture', args: undefined },
    { name: 'stop_audio_capture', args: undefined },
    { name: 'get_audio_capture_status', args: undefined },
    { name: 'list_unfinished_recordings', args: undefined },
    { name: 'finish_recording', args: { id: '1765812345678' } },
    { name: 'delete_recording', args: { id: '42' } },
    { name: 'check_for_update', args: undefined },
    { name: 'install_update', args: undefined },
    { name: 'get_app_version', args: undefined },
  ]);
});

test('choices go in the arguments, binary in the call options, and nothing else is sent', async () => {
  const calls = withBridge(() => Promise.resolve(null));
  await quillmark.startAudioCapture({ followDefaultDevices: true });
  await quillmark.startAudioCapture({});
  await quillmark.stopAudioCapture({ binary: true });
  await quillmark.stopAudioCapture({ tracks: 'separate', format: 'opus', binary: true });
  await quillmark.finishRecording('7', { echoCancellation: true, format: 'flac', other: 1 });
  await quillmark.finishRecording('8', { binary: false });
  await quillmark.stopAudioCapture({ discardBytes: true });
  assert.deepEqual(calls, [
    { name: 'start_audio_capture', args: { followDefaultDevices: true } },
    { name: 'start_audio_capture', args: undefined },
    { name: 'stop_audio_capture', args: undefined, options: { binary: true } },
    { name: 'stop_audio_capture', args: { tracks: 'separate', format: 'opus' }, options: { binary: true } },
    { name: 'finish_recording', args: { id: '7', echoCancellation: true, format: 'flac' } },
    { name: 'finish_recording', args: { id: '8' }, options: { binary: false } },
    { name: 'stop_audio_capture', args: undefined, options: { discardBytes: true } },
  ]);
});

test('a command failure arrives as one of the Errors texts', async () => {
  withBridge(() => Promise.reject(quillmark.Errors.NO_CAPTURE));
  await assert.rejects(quillmark.stopAudioCapture(), (message) => message === quillmark.Errors.NO_CAPTURE);
  assert.ok(Object.isFrozen(quillmark.Errors));
});

test('the WAV helpers take a plain array, a Uint8Array or an ArrayBuffer alike', async () => {
  const header = new Uint8Array(44);
  const second = new Uint8Array(44 + 32000);
  second.set(header);
  second[44] = 7;
  for (const form of [Array.from(second), second, second.buffer]) {
    assert.equal(quillmark.wavSeconds(form), 1);
    const blob = quillmark.wavBlob(form);
    assert.equal(blob.type, 'audio/wav');
    assert.equal(blob.size, second.length);
    assert.equal(new Uint8Array(await blob.arrayBuffer())[44], 7);
  }
  assert.equal(quillmark.wavSeconds([]), 0);
});
