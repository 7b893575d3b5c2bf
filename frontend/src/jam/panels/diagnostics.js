// Rules of the diagnostics: the readouts, the stream panel's items and the
// own endpoint lines.

/** The toggle's tooltip and accessible label. */
export const toggleLabel = (shown) => (shown ? 'Hide diagnostics' : 'Show diagnostics');

/** The latency readout: the latency text followed by " ms". */
export const latencyReadout = (latencyText) => `${latencyText} ms`;

/** The buffer-size readout, or null while no buffer size is known. */
export const bufferReadout = (bufferSize) => (bufferSize > 0 ? `${bufferSize} smp` : null);

/** The stream panel is shown while connecting or while a session is open. */
export const streamPanelShown = (connecting, netStats) => Boolean(connecting) || Boolean(netStats?.connected);

const item = (label, value, error = false, title = null) => ({ label, value: String(value), error, title });
const maxMs = (value) => `${value ?? 0}ms`;

/**
 * The stream panel's items for a net status, in order:
 * {label, value, error, title}; error items are drawn red, title is a tooltip.
 */
export function streamItems(n) {
  const items = [item('TX:', n.packets_sent), item('RX:', n.packets_received)];
  if (n.send_errors > 0) {
    items.push(item('TX err:', n.send_errors, true));
    items.push(item('TX code:', n.last_send_error_code === 0 ? 'unknown' : n.last_send_error_code, true));
  }
  if (n.recv_errors > 0) items.push(item('RX err:', n.recv_errors, true));
  if (n.recv_error != null) items.push(item('Recv:', n.recv_error, true));
  else if (n.connected && !n.recv_alive) items.push(item('Recv:', 'dead', true));
  if (!n.connected) return items;

  items.push(item('SndBuf:', n.send_buf), item('RcvBuf:', n.recv_buf), item('SR:', n.sample_rate));
  if (n.stray_packets > 0) {
    items.push(item('Stray:', `${n.stray_packets} from ${n.last_stray_src}`, true, `Last from ${n.last_stray_src}`));
  }
  if (n.asio_driver != null) items.push(item('Driver:', n.asio_driver));
  if (n.skipped > 0) items.push(item('Skip:', n.skipped, true));
  if (n.underruns > 0) {
    items.push(item('Underrun:', n.underruns, true, `${n.underrun_samples} missing samples`));
  }
  if (n.sequence_gaps > 0) items.push(item('SeqGap:', n.sequence_gaps, true));
  if (n.late_packets > 0) items.push(item('Late:', n.late_packets, true));
  items.push(
    item('MaxGap:', maxMs(n.max_recv_gap_ms)),
    item('SendGap:', maxMs(n.max_send_gap_ms)),
    item('LoopGap:', maxMs(n.max_sender_loop_gap_ms)),
    item('SendCall:', maxMs(n.max_send_call_ms)),
    item('Rebuffer:', maxMs(n.max_rebuffer_ms)),
    item('ASIOGap:', maxMs(n.max_asio_gap_ms)),
  );
  if (n.dropped_samples > 0) items.push(item('Overflow:', n.dropped_samples, true));
  return items;
}

/** The own endpoint lines, or null while the public endpoint is unknown. */
export function endpointLines(publicEndpoint, stunResult) {
  if (!publicEndpoint) return null;
  return [`Audio endpoint: ${publicEndpoint}`, `LAN endpoint: ${stunResult?.local_ip}:${stunResult?.local_port}`];
}

/** A bandmate's latency on its tile. */
export const tileLatency = (latency) => `${latency}ms`;
