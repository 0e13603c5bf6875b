// A hosted-app developer's code against the installed package, checked with
// `tsc --strict`: the types must describe what the module does.
import {
  Errors,
  getAudioCaptureStatus,
  invoke,
  isDesktop,
  listUnfinishedRecordings,
  startAudioCapture,
  stopAudioCapture,
  wavBlob,
  wavSeconds,
  type CaptureStatus,
  type UnfinishedRecording,
  type WavBytes,
} from '@quillmark/desktop-client';

export async function record(): Promise<number> {
  if (!isDesktop() || window.__QUILLMARK__ === undefined) return 0;
  const id: string = await startAudioCapture();
  const status: CaptureStatus = await getAudioCaptureStatus();
  const level: number = status.micLevel + status.systemLevel;
  const listed: UnfinishedRecording[] = await listUnfinishedRecordings();
  const started: number = listed.find((r) => r.id === id)?.startedAt ?? 0;
  try {
    const wav: WavBytes = await stopAudioCapture();
    const blob: Blob = wavBlob(wav);
    return wavSeconds(new Uint8Array(wav)) + blob.size + level + started;
  } catch (message) {
    if (message === Errors.NO_AUDIO) return -1;
    const direct = await window.__QUILLMARK__.invoke<string>('get_app_version');
    const platform = await invoke<string>('os.platform');
    return direct.length + platform.length + (await invoke<number>('get_app_version'));
  }
}

// Names are checked: a misspelt command or service operation does not compile.
export async function misspelt(): Promise<void> {
  // @ts-expect-error: no such command
  await invoke('start_audio_captur');
  // @ts-expect-error: no such service operation
  await invoke('os.platfrom');
  // @ts-expect-error: the bridge itself takes only known names too
  await window.__QUILLMARK__?.invoke('get_version');
}

// Choices are typed: the app's values compile, others do not.
export async function withChoices(): Promise<number> {
  await startAudioCapture({ followDefaultDevices: true });
  const opus: Uint8Array = await stopAudioCapture({ tracks: 'separate', format: 'opus', binary: true });
  const plain: WavBytes = await stopAudioCapture();
  const kept: null = await stopAudioCapture({ discardBytes: true });
  // @ts-expect-error: no such format
  await stopAudioCapture({ format: 'mp3' });
  // @ts-expect-error: tracks are 'mono' or 'separate'
  await stopAudioCapture({ tracks: 2 });
  return opus.length + plain.length + (kept === null ? 0 : 1);
}
