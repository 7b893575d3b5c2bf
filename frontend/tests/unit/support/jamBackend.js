// A scripted back end for the jam screen: every command the screen calls
// answers at once with a quiet reply (audio runs, nobody else is in the
// session, no packets). Tests replace single handlers.
//
// Release every reply a test holds back before it ends: a jam screen opened
// later waits until the previous one has run its end steps.
import { scriptCommands } from './commands.js';

export const stunReply = (over = {}) => ({
  public_ip: '198.51.100.9',
  public_port: 41000,
  local_ip: '192.168.1.20',
  local_ips: ['192.168.1.20', '10.0.0.3'],
  local_port: 41000,
  nat_type: 'full_cone',
  server_used: '127.0.0.1:3478',
  ...over,
});

export const quietNetStats = (over = {}) => ({
  packets_sent: 0,
  packets_received: 0,
  send_errors: 0,
  last_send_error_code: 0,
  recv_errors: 0,
  connected: false,
  asio_ok: true,
  asio_error: null,
  recv_alive: false,
  recv_error: null,
  recv_buf: 0,
  send_buf: 0,
  skipped: 0,
  underruns: 0,
  underrun_samples: 0,
  sequence_gaps: 0,
  late_packets: 0,
  max_recv_gap_ms: 0,
  max_send_gap_ms: 0,
  max_sender_loop_gap_ms: 0,
  max_send_call_ms: 0,
  max_rebuffer_ms: 0,
  max_asio_gap_ms: 0,
  dropped_samples: 0,
  sample_rate: 48000,
  asio_driver: null,
  stray_packets: 0,
  last_stray_src: null,
  channels: 1,
  ...over,
});

// A net status while audio streams both ways, every longest gap measured.
export const streamingNetStats = (over = {}) =>
  quietNetStats({
    packets_sent: 120,
    packets_received: 118,
    connected: true,
    recv_alive: true,
    recv_buf: 512,
    send_buf: 64,
    max_recv_gap_ms: 7,
    max_send_gap_ms: 3,
    max_sender_loop_gap_ms: 2,
    max_send_call_ms: 1,
    max_rebuffer_ms: 4,
    max_asio_gap_ms: 6,
    ...over,
  });

export const session = (over = {}) => ({
  connected: true,
  peer_id: 1,
  members: [],
  candidates: [],
  error: null,
  ...over,
});

// A latency test status: no test has run yet.
export const latencyStatus = (over = {}) => ({
  running: false,
  finished: false,
  responding: false,
  error: null,
  completed: 0,
  lost: 0,
  total: 10,
  round_trips_ms: [],
  avg_one_way_ms: null,
  min_one_way_ms: null,
  max_one_way_ms: null,
  jitter_ms: null,
  ...over,
});

export function jamBackend(overrides = {}) {
  return scriptCommands({
    build_info: 'ruvane 0.1.0 (test)',
    set_channel_mode: null,
    list_asio_drivers: [],
    set_asio_driver: null,
    start_audio: null,
    stop_audio: null,
    prepare_auto_connect: () => stunReply(),
    connect_signaling: null,
    disconnect_signaling: null,
    get_meters: { peak: 0.25, buffer_size: 256, latency_ms: 10.666666666666666 },
    net_status: () => quietNetStats(),
    signaling_status: () => session(),
    latency_test_status: () => latencyStatus(),
    connect_discovered_peer: null,
    connect_peer: null,
    disconnect_peer: null,
    set_volume: null,
    set_buffer_mode: null,
    ...overrides,
  });
}

export const alice = { email: 'alice@example.com' };
export const band = {
  id: 'band-7',
  name: 'The Loopbacks',
  inviteCode: 'QX7P2M',
  members: ['alice@example.com', 'bob@example.com', 'carol'],
};
