// The demo page checking itself in the development build's window, as a
// newcomer uses it: the demo server (serve.py --selftest DIR) adds this
// script to the page, takes the screenshots it asks for and keeps its report
// in DIR/report.json, which scripts/run reads. The audio world is the one
// scripts/run sets up without a display: both sources present and playing.

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const checks = [];

function check(name, ok, detail = '') {
  checks.push({ name, ok: Boolean(ok), detail: String(detail) });
}

async function until(condition, limitMs, stepMs = 50) {
  const end = performance.now() + limitMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (performance.now() > end) return null;
    await sleep(stepMs);
  }
}

const shown = (el) => el !== null && el.getClientRects().length > 0;

async function shot(name) {
  // What the page shows reaches the screen a few frames after the change.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await sleep(800);
  const answer = await fetch(`/__selftest/shot?name=${name}`, { method: 'POST' });
  check(`screenshot ${name}`, answer.ok, await answer.text());
}

// WCAG contrast of two computed colours (rgb()/rgba(), opaque enough).
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

function checkSourcesReadable() {
  for (const name of ['mic', 'system']) {
    const meter = $(`level-${name}`);
    check(`${name} level meter is named`, meter.getAttribute('role') === 'meter' &&
          /level/.test(meter.getAttribute('aria-label') || '') &&
          meter.hasAttribute('aria-valuenow'), meter.outerHTML.slice(0, 160));
    check(`${name} state is announced`, $(`state-${name}`).getAttribute('aria-live') === 'polite');
  }
  const source = $('source-mic');
  const saved = source.dataset.state;
  const white = 'rgb(255, 255, 255)';
  for (const state of ['off', 'live', 'missing']) {
    source.dataset.state = state;
    const text = getComputedStyle(source.querySelector('.state')).color;
    const dot = getComputedStyle(source.querySelector('.dot'));
    const dotColour = state === 'live' ? dot.backgroundColor : dot.borderTopColor;
    check(`source "${state}": text contrast at least 4.5`, contrast(text, white) >= 4.5,
          contrast(text, white).toFixed(2));
    check(`source "${state}": dot contrast at least 3`, contrast(dotColour, white) >= 3,
          contrast(dotColour, white).toFixed(2));
  }
  source.dataset.state = saved;
}

async function record(ms) {
  const states = new Set();
  const watch = new MutationObserver(() => states.add(document.body.dataset.state));
  watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  const before = document.body.dataset.lastWavBytes;
  $('record').click();
  const started = performance.now();
  const live = await until(() => $('source-mic').dataset.state === 'live' &&
                                 $('source-system').dataset.state === 'live', 3000);
  check('both sources shown live, in words', live && $('state-mic').textContent === 'Live',
        `${$('state-mic').textContent} / ${$('state-system').textContent} after ` +
        `${Math.round(performance.now() - started)} ms`);
  await sleep(Math.max(0, ms - (performance.now() - started)));
  check('no warning while both sources are live', $('source-warning').hidden);
  return async (name) => {
    if (name) await shot(name);
    $('record').click();
    const done = await until(() => document.body.dataset.state === 'idle' &&
                                   document.body.dataset.lastWavBytes !== before, 60000);
    watch.disconnect();
    check('"Mixing…" shown while the recording is mixed', states.has('mixing'), [...states]);
    return Boolean(done);
  };
}

async function checkUpdates() {
  const ask = async () => {
    $('check').click();
    await until(() => !$('check').disabled && $('update-message').textContent !== 'Checking…', 30000);
    return $('update-message');
  };
  let message = await ask();
  check('update check answers "latest" at the same version',
        !message.classList.contains('error') && /latest version/.test(message.textContent),
        message.textContent);
  check('no install offered without an update', $('install').hidden);
  await fetch('/__selftest/offer?version=99.0.0', { method: 'POST' });
  message = await ask();
  check('update check offers a newer version', /99\.0\.0 is available/.test(message.textContent),
        message.textContent);
  check('install offered with an update', !$('install').hidden);
  check('no certificate failure', !/certificate|SSL|TLS/i.test(message.textContent), message.textContent);
  // The demo server signs nothing: installing its offer is refused, in words.
  $('install').click();
  await until(() => !$('install').disabled && $('update-message').textContent !== 'Installing…', 30000);
  check('installing the unsigned offer is refused with a reason',
        message.classList.contains('error') && !/certificate|SSL|TLS/i.test(message.textContent),
        message.textContent);
}

async function checkList() {
  await until(() => $('recordings').children.length >= 2, 5000);
  const items = [...$('recordings').children];
  const ids = items.map((li) => Number(li.dataset.id));
  check('at least two recordings listed', items.length >= 2, items.length);
  check('newest first', ids.every((id, i) => i === 0 || ids[i - 1] >= id), ids);
  for (const li of items) {
    const text = li.textContent;
    const time = li.querySelector('time');
    check(`recording ${li.dataset.id}: local date-time and length, no raw id`,
          time && time.textContent.length > 0 && !text.includes(li.dataset.id) &&
          /Length \d+ s/.test(text), text);
    check(`recording ${li.dataset.id}: told finished`, li.dataset.finished === 'true' &&
          /Finished/.test(text), text);
  }
}

async function checkDelete() {
  const items = () => [...$('recordings').children];
  const target = items()[items().length - 1];
  const id = target.dataset.id;
  const count = items().length;
  const dialog = $('confirm-delete');
  target.querySelector('button.delete').click();
  await until(() => dialog.open, 2000);
  check('Delete asks first', dialog.open && /cannot be undone/.test(dialog.textContent));
  check('the question is a labelled modal dialog', dialog.matches(':modal') &&
        document.getElementById(dialog.getAttribute('aria-labelledby')) !== null);
  dialog.querySelector('button[value="cancel"]').click();
  await until(() => !dialog.open, 2000);
  await sleep(300);
  check('"Keep it" keeps the recording', items().length === count &&
        items().some((li) => li.dataset.id === id));
  items().find((li) => li.dataset.id === id).querySelector('button.delete').click();
  await until(() => dialog.open, 2000);
  dialog.querySelector('button[value="delete"]').click();
  const gone = await until(() => !items().some((li) => li.dataset.id === id), 5000);
  check('confirmed Delete removes it', gone && items().length === count - 1);
}

async function run() {
  await until(() => document.body.dataset.ready === 'true', 30000);
  check('no player or Save before a recording', !shown($('player')) && !shown($('download')));
  checkSourcesReadable();
  await checkUpdates();
  await shot('idle');

  let stop = await record(2500);
  check('first recording mixed', await stop('recording'));
  check('player and Save shown after a recording', shown($('player')) && shown($('download')));
  const player = $('player');
  // Muted: the autoplay policy lets a page play muted media without a click.
  player.muted = true;
  try {
    await player.play();
  } catch (e) {
    check('the player starts', false, e);
  }
  const advanced = await until(() => player.currentTime > 0.3, 5000);
  check('the player plays the recording it just got', advanced,
        `currentTime ${player.currentTime}, readyState ${player.readyState}, ` +
        `error ${player.error && player.error.message}`);
  player.pause();
  const media = (p) => `duration ${p.duration}, readyState ${p.readyState}, networkState ${p.networkState}`;
  const seconds = (Number(document.body.dataset.lastWavBytes) - 44) / 32000;
  check('the player knows the length', await until(() => Math.abs(player.duration - seconds) < 0.1,
                                                   5000), `${seconds} s WAV, ${media(player)}`);

  stop = await record(1500);
  check('second recording mixed', await stop());
  await checkList();
  await shot('list');
  await checkDelete();
}

run()
  .catch((e) => check('the self-check ran to its end', false, e && e.stack ? e.stack : e))
  .finally(() => fetch('/__selftest/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ passed: checks.every((c) => c.ok), checks }),
  }));
