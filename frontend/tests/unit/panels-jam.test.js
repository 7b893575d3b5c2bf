// The latency test and the diagnostics as parts of the jam screen: fed by
// its 50 ms poll, the toggle in its header, latency on the bandmates' tiles.
import { describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { latencyStatus, jamBackend, quietNetStats } from './support/jamBackend.js';
import { openJam, settle, useJamClock } from './support/jamScreen.js';

const testButton = () => screen.getByRole('button', { name: /Test Latency|Measuring/ });
const toggle = () => screen.getByRole('button', { name: /diagnostics/ });
const stream = () => screen.queryByRole('list', { name: 'Stream diagnostics' });
const streaming = () => quietNetStats({ connected: true, recv_alive: true, packets_sent: 40, packets_received: 38 });

useJamClock();

describe('latency test on the jam screen', () => {
  it('runs a test from the button and shows its progress and result from the polls', async () => {
    let reply = latencyStatus();
    const { backend } = await openJam(
      jamBackend({ net_status: () => streaming(), latency_test_status: () => reply, start_latency_test: null }),
    );
    expect(testButton()).toBeDisabled(); // no net status yet
    await settle(50);
    expect(testButton()).toBeEnabled();

    await fireEvent.click(testButton());
    expect(backend.callsOf('start_latency_test')).toEqual([{}]);
    reply = { ...latencyStatus(), running: true, completed: 4, lost: 0 };
    await settle(50);
    expect(testButton()).toHaveTextContent('Measuring... 4/10');

    reply = {
      ...latencyStatus(), finished: true, completed: 10, round_trips_ms: [24],
      avg_one_way_ms: 12, min_one_way_ms: 11, max_one_way_ms: 13.25, jitter_ms: 0.7,
    };
    await settle(50);
    const result = screen.getByRole('status', { name: 'Latency result' });
    expect(result).toHaveTextContent('12.0 ms one-way');
    expect(result).toHaveTextContent('🟡 Great for most genres');
    expect(result).toHaveTextContent('min 11.0 ms · max 13.3 ms · jitter 0.7 ms');

    // A failed poll changes nothing.
    backend.handlers.latency_test_status = () => Promise.reject(new Error('busy'));
    await settle(200);
    expect(screen.getByRole('status', { name: 'Latency result' })).toHaveTextContent('12.0 ms one-way');
  });

  it('a test from an earlier jam, still reported by the back end, shows nothing until a test of this jam runs', async () => {
    const earlier = {
      ...latencyStatus(), finished: true, completed: 10, round_trips_ms: [32],
      avg_one_way_ms: 16, min_one_way_ms: 16, max_one_way_ms: 16, jitter_ms: 0,
    };
    let reply = earlier;
    await openJam(jamBackend({ net_status: () => streaming(), latency_test_status: () => reply, start_latency_test: null }));
    await settle(500);
    expect(screen.queryByRole('status', { name: 'Latency result' })).toBeNull();
    expect(testButton()).toBeEnabled();

    await fireEvent.click(testButton());
    reply = { ...latencyStatus(), running: true, completed: 1 };
    await settle(50);
    reply = { ...earlier, avg_one_way_ms: 9, min_one_way_ms: 8, max_one_way_ms: 10 };
    await settle(50);
    expect(screen.getByRole('status', { name: 'Latency result' })).toHaveTextContent('9.0 ms one-way');
  });

  it('before audio has started there is no poll, so the note asks for a connection', async () => {
    await openJam(jamBackend({ start_audio: () => Promise.reject(new Error('No audio device')) }));
    await settle(500);
    expect(testButton()).toBeDisabled();
    expect(screen.getByText('Connect to a bandmate to measure latency.')).toBeInTheDocument();
  });
});

describe('diagnostics on the jam screen', () => {
  it('start hidden; the toggle shows build, readouts, stream, endpoints and bandmate latency, and hides them again', async () => {
    await openJam(jamBackend({ net_status: () => streaming() }));
    await settle(550); // first polls, bandmates' tiles added
    expect(toggle()).toHaveAccessibleName('Show diagnostics');
    expect(screen.queryByText(/^build /)).toBeNull();
    expect(stream()).toBeNull();
    expect(screen.queryByText(/ms$/, { selector: '.tile *' })).toBeNull();

    await fireEvent.click(toggle());
    expect(toggle()).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('build ruvane 0.1.0 (test)')).toBeInTheDocument();
    expect(screen.getByText('10.7 ms')).toBeInTheDocument();
    expect(screen.getByText('256 smp')).toBeInTheDocument();
    expect(within(stream()).getByText('TX:').parentElement).toHaveTextContent('TX: 40');
    expect(screen.getByText('Audio endpoint: 198.51.100.9:41000')).toBeInTheDocument();
    expect(screen.getByText('LAN endpoint: 192.168.1.20:41000')).toBeInTheDocument();

    const bob = screen.getByRole('group', { name: 'bob' });
    expect(within(bob).getByText(/^\d+ms$/).textContent).toMatch(/^(?:[5-9]|1\d)ms$/);
    expect(within(screen.getByRole('group', { name: 'You (you)' })).queryByText(/^\d+ms$/)).toBeNull();

    await fireEvent.click(toggle());
    expect(toggle()).toHaveAccessibleName('Show diagnostics');
    expect(stream()).toBeNull();
    expect(within(bob).queryByText(/^\d+ms$/)).toBeNull();
  });

  it('without a connection no stream panel, the endpoint lines still', async () => {
    await openJam(jamBackend());
    await settle(50);
    await fireEvent.click(toggle());
    expect(stream()).toBeNull();
    expect(screen.getByText('Audio endpoint: 198.51.100.9:41000')).toBeInTheDocument();
  });
});
