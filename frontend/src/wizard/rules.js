// The setup wizard's rules: its steps, which checks still need running,
// what the sound check's readings mean, and the verdicts it shows. Pure.

/** @typedef {'welcome'|'audio'|'latency'|'network'|'signin'|'band'|'done'} Step */

/** The checks of the machine, in the order the wizard runs them. */
export const CHECK_STEPS = /** @type {const} */ (['audio', 'latency', 'network']);

/** Steps in the progress indicator, out of this many. */
export const STEP_COUNT = 6;

const STEP_NUMBERS = { audio: 1, latency: 2, network: 3, signin: 4, band: 5, done: 6 };

/** The step's number in the progress indicator; null for "welcome". */
export const stepNumber = (step) => STEP_NUMBERS[step] ?? null;

/**
 * A check needs running when the wizard was opened again from the bands
 * screen, or when it has not been passed on this machine.
 * @param {string} check
 * @param {{rerun: boolean, passed: (check: string) => boolean}} how
 */
export const needsRunning = (check, { rerun, passed }) => rerun || !passed(check);

/**
 * The first check after `after` (from the first check when null) that needs
 * running, or null when none does.
 * @param {string|null} after
 * @param {{rerun: boolean, passed: (check: string) => boolean}} how
 */
export function nextCheck(after, how) {
  const start = after === null ? 0 : CHECK_STEPS.indexOf(after) + 1;
  return CHECK_STEPS.slice(start).find((check) => needsRunning(check, how)) ?? null;
}

/** A peak reading above this means the member was heard. */
export const HEARD_ABOVE = 0.02;

/** The input level (0 to 1) for a peak: four times the peak, at most 1. */
export const inputLevel = (peak) => Math.min(1, 4 * (Number(peak) || 0));

/** Whether a peak reading shows the member was heard. */
export const heard = (peak) => Number(peak) > HEARD_ABOVE;

/** The meter's fill, in per cent of its width: never below 3. */
export const meterFillPercent = (level) => Math.max(3, level * 100);

/**
 * The engine's audio failure from a net status: the driver's start failure
 * or a stall of its calls, while it lasts; null when audio is well.
 */
export const audioFailureOf = (status) => {
  const text = status?.asio_error;
  return typeof text === 'string' && text !== '' ? text : null;
};

/**
 * What the sound check shows: the meter's level and the line under it, with
 * its tone ('plain', 'heard' or 'problem'). While the engine holds an audio
 * failure its text takes the line's place and the meter stays empty (a peak
 * read then is the last block's from before the failure); once the failure
 * has gone, the level and the heard flag show again.
 * @param {{level: number, heard: boolean, failure: string|null}} state
 */
export function soundCheckShows({ level, heard, failure }) {
  if (failure !== null) return { level: 0, line: `We couldn't start the sound check: ${failure}`, tone: 'problem' };
  if (heard) return { level, line: 'We can hear you.', tone: 'heard' };
  return { level, line: 'Listening...', tone: 'plain' };
}

/** A response time from a meters reading, or null when none was reported. */
export const reportedLatency = (meters) => {
  const ms = Number(meters?.latency_ms);
  return ms > 0 ? ms : null;
};

/** The response time as shown: one decimal and " ms". */
export const formatResponseTime = (ms) => `${ms.toFixed(1)} ms`;

/** What a response time in milliseconds means for playing together. */
export function responseVerdict(ms) {
  if (ms <= 10) return 'Great for jamming!';
  if (ms <= 20) return 'Good for playing together.';
  return 'Usable, but a faster sound-device setting may feel better.';
}

/** What a NAT type means for reaching bandmates. */
export function natVerdict(natType) {
  if (natType === 'full_cone' || natType === 'restricted') return 'Your network supports direct connections.';
  if (natType === 'symmetric') return 'Ruvane may have trouble reaching some bandmates on this network.';
  return 'Your connection is available, but direct access could not be confirmed.';
}

/** The devices the device view names: whether an input exists, the defaults. */
export function deviceSummary(devices) {
  const inputs = devices.filter((d) => d.is_input);
  const outputs = devices.filter((d) => !d.is_input);
  return {
    hasInput: inputs.length > 0,
    defaultInput: inputs.find((d) => d.is_default)?.name ?? null,
    defaultOutput: outputs.find((d) => d.is_default)?.name ?? null,
  };
}

/** Each step's eyebrow line and heading. */
export const STEP_TITLES = {
  welcome: { eyebrow: 'Welcome to Ruvane', heading: "Let's get you set up in 60 seconds" },
  audio: { eyebrow: 'Sound check', heading: 'Check your sound' },
  latency: { eyebrow: 'Response check', heading: 'Does your setup feel immediate?' },
  network: { eyebrow: 'Connection check', heading: 'Can bandmates reach you?' },
  signin: { eyebrow: 'Your account', heading: 'Sign in to Ruvane' },
  band: { eyebrow: 'Your band', heading: 'Who are you playing with?' },
  done: { eyebrow: 'Setup complete', heading: "You're ready to jam!" },
};
