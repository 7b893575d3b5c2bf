// Rules of the latency-test row and its result: the button, the note under
// it, which status is kept as the result, and what the result means.

export const NO_REPLIES_TEXT = 'No replies received. Check the connection and try again.';
export const RESPONDING_TEXT = 'Your bandmate is measuring latency. Audio is muted briefly.';
export const NOT_CONNECTED_TEXT = 'Connect to a bandmate to measure latency.';

const VERDICTS = [
  { below: 10, icon: '🟢', text: 'Like being in the same room' },
  { below: 20, icon: '🟡', text: 'Great for most genres' },
  { below: 30, icon: '🟠', text: 'Works for rock, blues, loose styles' },
  { below: 50, icon: '🔴', text: 'Only ambient or experimental. Tight rhythms will drift' },
  { below: Infinity, icon: '⛔', text: 'Too high for real-time playing. Check your setup' },
];

/** What an average one-way latency (ms) allows: {icon, text}. */
export function latencyVerdict(averageMs) {
  const { icon, text } = VERDICTS.find((v) => averageMs < v.below) ?? VERDICTS[VERDICTS.length - 1];
  return { icon, text };
}

/**
 * What to improve for an average one-way latency (ms), given the current
 * net status and the audio buffer size in frames; null when it is good enough.
 */
export function latencyAdvice(averageMs, netStats, bufferSize) {
  if (averageMs < 20) return null;
  if ((netStats?.max_recv_gap_ms ?? 0) > 20) return 'Try a wired connection instead of WiFi.';
  if (bufferSize > 128) return 'Lower the buffer size in your ASIO control panel.';
  return 'Most of this is network distance to your bandmate.';
}

/** The test button's label for the last latency status (or null). */
export function latencyButtonText(status) {
  return status?.running ? `Measuring... ${status.completed + status.lost}/${status.total}` : 'Test Latency';
}

/** Whether the test button is disabled. */
export function latencyButtonDisabled(status, netStats) {
  return !netStats?.connected || Boolean(status?.running) || Boolean(status?.responding);
}

/**
 * The note next to the button: {text, error} or null when none applies.
 * ours: the status belongs to a test of this visit (see followLatencyStatus);
 * the error of an older test is not shown.
 */
export function latencyNote(status, startError, netStats, ours) {
  if (status?.responding) return { text: RESPONDING_TEXT, error: false };
  if (startError != null) return { text: startError, error: true };
  if (ours && status?.error != null) return { text: status.error, error: true };
  if (!netStats?.connected) return { text: NOT_CONNECTED_TEXT, error: false };
  return null;
}

/** What the jam screen holds of the latency test when it opens. */
export const noLatencyTest = Object.freeze({ result: null, ours: false });

/**
 * What the jam screen holds after a poll's reply: {result, ours}.
 *
 * The back end keeps the outcome of its last test until the next test
 * starts, across jams too. So an outcome counts only for a test of this
 * visit to the screen (ours): one whose start succeeded here (startedHere)
 * or that a poll here has seen running. Then a running test empties the
 * result, a test that finished without an error takes its place, and
 * anything else keeps it.
 */
export function followLatencyStatus(held, reply, startedHere) {
  const ours = held.ours || Boolean(startedHere) || Boolean(reply.running);
  if (reply.running) return { result: null, ours };
  if (ours && reply.finished && reply.error == null) return { result: reply, ours };
  return { result: held.result, ours };
}

const ms = (value) => Number(value).toFixed(1);

/**
 * The lines of a held result: {noReplies: true} when nothing was measured,
 * otherwise the average, the verdict, the detail line and the advice (or null).
 */
export function latencyResultLines(result, netStats, bufferSize) {
  const average = result.avg_one_way_ms;
  if (average == null) return { noReplies: true };
  const lost = result.lost > 0 ? `· ${result.lost} lost` : '';
  return {
    noReplies: false,
    average: `${ms(average)} ms`,
    verdict: latencyVerdict(average),
    detail:
      `min ${ms(result.min_one_way_ms)} ms · max ${ms(result.max_one_way_ms)} ms · jitter ${ms(result.jitter_ms)} ms ` +
      lost,
    advice: latencyAdvice(average, netStats, bufferSize),
  };
}
