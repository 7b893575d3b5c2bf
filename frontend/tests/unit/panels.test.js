import { describe, it, expect } from 'vitest';
import { render, screen, fireEvent, within } from '@testing-library/svelte';
import LatencyTest from '../../src/jam/panels/LatencyTest.svelte';
import DiagnosticsToggle from '../../src/jam/panels/DiagnosticsToggle.svelte';
import DiagnosticsPanel from '../../src/jam/panels/DiagnosticsPanel.svelte';
import Readouts from '../../src/jam/panels/Readouts.svelte';
import BuildText from '../../src/jam/panels/BuildText.svelte';
import TileLatency from '../../src/jam/panels/TileLatency.svelte';
import { scriptCommands, fail, deferred } from './support/commands.js';
import { latencyStatus, streamingNetStats } from './support/jamBackend.js';

const button = () => screen.getByRole('button', { name: /Test Latency|Measuring/ });
const resultPanel = () => screen.queryByRole('status', { name: 'Latency result' });
const measured = (over = {}) =>
  latencyStatus({
    finished: true, completed: 10, avg_one_way_ms: 8.25, min_one_way_ms: 7.5, max_one_way_ms: 9.04, jitter_ms: 0.5,
    round_trips_ms: [16.5], ...over,
  });

/** The row after a test of this visit was seen running and then finished with `reply`. */
async function afterTest(props, reply = measured()) {
  const view = render(LatencyTest, { ...props, latencyStatus: latencyStatus({ running: true }) });
  await view.rerender({ latencyStatus: reply });
  return view;
}

describe('latency test row', () => {
  it('starts a test, clearing a previous start error', async () => {
    const backend = scriptCommands({ start_latency_test: fail('Audio is not running') });
    render(LatencyTest, { netStats: streamingNetStats(), latencyStatus: latencyStatus(), bufferSize: 64 });
    expect(button()).toHaveAccessibleName('Test Latency');
    expect(button()).toHaveAttribute('title', 'Measure real one-way latency to your bandmate');

    await fireEvent.click(button());
    const note = await screen.findByText('Audio is not running');
    expect(note).toHaveClass('error');

    const reply = deferred();
    backend.handlers.start_latency_test = () => reply.promise;
    await fireEvent.click(button());
    expect(screen.queryByText('Audio is not running')).toBeNull();
    reply.resolve(null);
    expect(backend.callsOf('start_latency_test')).toEqual([{}, {}]);
  });

  it('follows a test through the polls: progress, result, next test empties it, its failure leaves nothing', async () => {
    scriptCommands({ start_latency_test: null });
    const view = render(LatencyTest, { netStats: streamingNetStats(), latencyStatus: null, bufferSize: 64 });
    expect(resultPanel()).toBeNull();

    await view.rerender({ latencyStatus: latencyStatus({ running: true, completed: 2, lost: 1 }) });
    expect(button()).toHaveTextContent('Measuring... 3/10');
    expect(button()).toBeDisabled();

    await view.rerender({ latencyStatus: measured() });
    expect(button()).toHaveTextContent('Test Latency');
    expect(button()).toBeEnabled();
    const panel = resultPanel();
    expect(panel).toHaveTextContent('8.3 ms one-way');
    expect(within(panel).getByText('8.3 ms')).toHaveClass('average');
    expect(panel).toHaveTextContent('🟢 Like being in the same room');
    expect(panel).toHaveTextContent('min 7.5 ms · max 9.0 ms · jitter 0.5 ms');
    expect(panel).not.toHaveTextContent('lost');

    await view.rerender({ latencyStatus: latencyStatus({ running: true }) });
    expect(resultPanel()).toBeNull();

    const failed = 'Your bandmate did not enter test mode. Check the connection and try again.';
    await view.rerender({ latencyStatus: latencyStatus({ finished: true, error: failed }) });
    expect(resultPanel()).toBeNull();
    expect(screen.getByText(failed)).toHaveClass('error');
  });

  it('a later good result takes the place of the earlier one', async () => {
    const view = await afterTest({ netStats: streamingNetStats(), bufferSize: 256 });
    await view.rerender({
      latencyStatus: measured({ avg_one_way_ms: 31, min_one_way_ms: 30, max_one_way_ms: 32, jitter_ms: 1, lost: 2 }),
    });
    const panel = resultPanel();
    expect(panel).toHaveTextContent('31.0 ms one-way');
    expect(panel).toHaveTextContent('🔴 Only ambient or experimental. Tight rhythms will drift');
    expect(panel).toHaveTextContent('min 30.0 ms · max 32.0 ms · jitter 1.0 ms · 2 lost');
    expect(within(panel).getByText('Lower the buffer size in your ASIO control panel.')).toBeInTheDocument();
  });

  it('advice follows the current net status', async () => {
    const view = await afterTest({ netStats: streamingNetStats({ max_recv_gap_ms: 3 }), bufferSize: 128 }, measured({ avg_one_way_ms: 25 }));
    expect(resultPanel()).toHaveTextContent('Most of this is network distance to your bandmate.');
    await view.rerender({ netStats: streamingNetStats({ max_recv_gap_ms: 40 }) });
    expect(resultPanel()).toHaveTextContent('Try a wired connection instead of WiFi.');
  });

  it('a start that fails at once leaves the previous result', async () => {
    scriptCommands({ start_latency_test: fail('Connect to a bandmate before testing latency') });
    await afterTest({ netStats: streamingNetStats(), bufferSize: 64 });
    await fireEvent.click(button());
    expect(await screen.findByText('Connect to a bandmate before testing latency')).toBeInTheDocument();
    expect(resultPanel()).toHaveTextContent('8.3 ms one-way');
  });

  it('while the bandmate measures, the button is disabled, the note says so and the own result stays', async () => {
    const view = await afterTest({ netStats: streamingNetStats(), bufferSize: 64 });
    await view.rerender({ latencyStatus: measured({ responding: true }) });
    expect(button()).toBeDisabled();
    expect(screen.getByText('Your bandmate is measuring latency. Audio is muted briefly.')).not.toHaveClass('error');
    expect(resultPanel()).toHaveTextContent('8.3 ms one-way');
  });

  it('the outcome the back end still holds from an earlier jam is neither a result nor a note; a test started here is', async () => {
    const backend = scriptCommands({ start_latency_test: null });
    const failed = 'Your bandmate did not enter test mode. Check the connection and try again.';
    const view = render(LatencyTest, { netStats: streamingNetStats(), latencyStatus: measured(), bufferSize: 64 });
    expect(resultPanel()).toBeNull();
    await view.rerender({ latencyStatus: latencyStatus({ finished: true, error: failed }) });
    expect(screen.queryByText(failed)).toBeNull();

    await fireEvent.click(button());
    expect(backend.callsOf('start_latency_test')).toEqual([{}]);
    await view.rerender({ latencyStatus: latencyStatus({ finished: true, error: failed }) });
    expect(screen.getByText(failed)).toHaveClass('error');
    await view.rerender({ latencyStatus: measured() });
    expect(resultPanel()).toHaveTextContent('8.3 ms one-way');
  });

  it('without a connection the button is disabled and the note asks for one', () => {
    render(LatencyTest, { netStats: { connected: false }, latencyStatus: null, bufferSize: 0 });
    expect(button()).toBeDisabled();
    expect(screen.getByText('Connect to a bandmate to measure latency.')).toBeInTheDocument();
  });

  it('a test without a single echo says so in red', async () => {
    await afterTest({ netStats: streamingNetStats(), bufferSize: 64 }, latencyStatus({ finished: true, lost: 10 }));
    const line = within(resultPanel()).getByText('No replies received. Check the connection and try again.');
    expect(line).toHaveClass('error');
  });
});

describe('diagnostics toggle', () => {
  it('turns diagnostics on and off, exposing the pressed state', async () => {
    const view = render(DiagnosticsToggle, { shown: false });
    const toggle = screen.getByRole('button', { name: 'Show diagnostics' });
    expect(toggle).toHaveTextContent('ⓘ');
    expect(toggle).toHaveAttribute('aria-pressed', 'false');
    expect(toggle).toHaveAttribute('title', 'Show diagnostics');

    await fireEvent.click(toggle);
    expect(toggle).toHaveAccessibleName('Hide diagnostics');
    expect(toggle).toHaveAttribute('title', 'Hide diagnostics');
    expect(toggle).toHaveAttribute('aria-pressed', 'true');

    await fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-pressed', 'false');
    view.unmount();
  });
});

describe('diagnostics panel', () => {
  const stun = { public_ip: '203.0.113.5', public_port: 40000, local_ip: '192.168.1.20', local_port: 50123 };
  const stream = () => screen.queryByRole('list', { name: 'Stream diagnostics' });

  it('without a connection shows no stream panel, and the endpoint lines once the public endpoint is known', async () => {
    const view = render(DiagnosticsPanel, { netStats: { connected: false }, connecting: false, publicEndpoint: '', stunResult: null });
    expect(stream()).toBeNull();
    expect(screen.queryByText(/endpoint:/)).toBeNull();
    await view.rerender({ publicEndpoint: '203.0.113.5:40000', stunResult: stun });
    expect(stream()).toBeNull();
    expect(screen.getByText('Audio endpoint: 203.0.113.5:40000')).toBeInTheDocument();
    expect(screen.getByText('LAN endpoint: 192.168.1.20:50123')).toBeInTheDocument();
  });

  it('shows the stream while connecting, values bold, errors red, tooltips on the items that have them', () => {
    render(DiagnosticsPanel, {
      netStats: streamingNetStats({ send_errors: 2, last_send_error_code: 0, underruns: 3, underrun_samples: 96 }),
      connecting: true,
    });
    const items = within(stream()).getAllByRole('listitem');
    expect(items.map((li) => li.textContent.trim())).toEqual([
      'TX: 120', 'RX: 118', 'TX err: 2', 'TX code: unknown', 'SndBuf: 64', 'RcvBuf: 512', 'SR: 48000',
      'Underrun: 3', 'MaxGap: 7ms', 'SendGap: 3ms', 'LoopGap: 2ms', 'SendCall: 1ms', 'Rebuffer: 4ms', 'ASIOGap: 6ms',
    ]);
    const value = (label) => items.find((li) => li.textContent.trim().startsWith(label)).querySelector('b');
    expect(value('TX code:')).toHaveClass('error');
    expect(value('RX:')).not.toHaveClass('error');
    expect(items.find((li) => li.textContent.includes('Underrun:'))).toHaveAttribute('title', '96 missing samples');
  });
});

describe('readouts, build text and tile latency', () => {
  it('shows "—" before the first meter reply and the buffer size only once known', async () => {
    const view = render(Readouts, { latencyText: '—', bufferSize: 0 });
    expect(screen.getByText('— ms')).toBeInTheDocument();
    expect(screen.queryByText(/smp/)).toBeNull();
    await view.rerender({ latencyText: '2.7', bufferSize: 64 });
    expect(screen.getByText('2.7 ms')).toBeInTheDocument();
    expect(screen.getByText('64 smp')).toBeInTheDocument();
  });

  it('build text and a bandmate latency', () => {
    render(BuildText, { buildId: '0.1.0-abc' });
    render(TileLatency, { latency: 14 });
    expect(screen.getByText('build 0.1.0-abc')).toBeInTheDocument();
    expect(screen.getByText('14ms')).toBeInTheDocument();
  });
});
