import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { signalingServerUrl } from '../../src/lib/settings.js';
import { deferred, fail } from './support/commands.js';
import { band, jamBackend, quietNetStats, session, stunReply } from './support/jamBackend.js';
import { openJam, settle, useJamClock } from './support/jamScreen.js';

const polled = ['get_meters', 'net_status', 'signaling_status', 'latency_test_status'];
const pollCalls = (backend) => backend.names().filter((n) => polled.includes(n));

const ownTile = () => screen.getByRole('group', { name: 'You (you)' });

useJamClock();

describe('start sequence', () => {
  it('runs its steps in order, then polls every 50 ms', async () => {
    localStorage.setItem('ruvane_asio_driver', 'Virtual Test Driver');
    localStorage.setItem('ruvane_stereo', 'true');
    const backend = jamBackend({ list_asio_drivers: ['Virtual Test Driver'] });
    await openJam(backend);

    expect(backend.names()).toEqual([
      'build_info',
      'set_channel_mode',
      'list_asio_drivers',
      'set_asio_driver',
      'start_audio',
      'prepare_auto_connect',
      'connect_signaling',
    ]);
    expect(backend.callsOf('set_channel_mode')).toEqual([{ stereo: true }]);
    expect(backend.callsOf('set_asio_driver')).toEqual([{ driver: 'Virtual Test Driver' }]);
    expect(backend.callsOf('connect_signaling')).toEqual([
      {
        signalUrl: signalingServerUrl,
        bandId: 'band-7',
        memberId: 'alice@example.com',
        displayName: 'alice',
        publicEndpoint: '198.51.100.9:41000',
        localEndpoints: ['192.168.1.20:41000', '10.0.0.3:41000'],
      },
    ]);

    await settle(49);
    expect(pollCalls(backend)).toEqual([]);
    await settle(1);
    expect(pollCalls(backend)).toEqual(polled);
    await settle(100);
    expect(pollCalls(backend)).toEqual([...polled, ...polled, ...polled]);
  });

  it('uses local_ip for the LAN endpoint when local_ips is empty, and no driver when none is stored', async () => {
    const backend = jamBackend({ prepare_auto_connect: () => stunReply({ local_ips: [], local_ip: '10.1.2.3' }) });
    await openJam(backend);
    expect(backend.callsOf('set_asio_driver')).toEqual([]);
    expect(backend.callsOf('set_channel_mode')).toEqual([{ stereo: false }]);
    expect(backend.callsOf('connect_signaling')[0].localEndpoints).toEqual(['10.1.2.3:41000']);
  });

  it('goes on past failures before the audio start', async () => {
    localStorage.setItem('ruvane_asio_driver', 'Gone');
    const backend = jamBackend({
      build_info: fail('no build'),
      set_channel_mode: fail('x'),
      list_asio_drivers: fail('x'),
      set_asio_driver: fail('Driver not found'),
    });
    await openJam(backend);
    expect(backend.names()).toContain('start_audio');
    expect(backend.names()).toContain('connect_signaling');
    expect(screen.queryByText('Audio driver:')).toBeNull();
    await settle(50);
    expect(pollCalls(backend)).toEqual(polled);
  });

  it('keeps every poll off when audio does not start, but still joins the session', async () => {
    const backend = jamBackend({ start_audio: fail('ASIO driver not found') });
    await openJam(backend);
    expect(console.error).toHaveBeenCalledWith('Failed to start audio:', 'ASIO driver not found');
    expect(screen.getByText('Starting audio engine...')).toBeInTheDocument();
    expect(backend.names()).toContain('connect_signaling');
    await settle(2000);
    expect(pollCalls(backend)).toEqual([]);
    expect(screen.queryByText(/ASIO/)).toBeNull();
  });

  it('does not poll while audio is starting', async () => {
    const audio = deferred();
    const backend = jamBackend({ start_audio: () => audio.promise });
    await openJam(backend);
    await settle(1000);
    expect(pollCalls(backend)).toEqual([]);
    expect(screen.getByText('Starting audio engine...')).toBeInTheDocument();
    audio.resolve(null);
    await settle(50);
    expect(pollCalls(backend)).toEqual(polled);
    expect(screen.queryByText('Starting audio engine...')).toBeNull();
  });

  it('shows a failed STUN preparation and joins no session', async () => {
    const backend = jamBackend({
      prepare_auto_connect: fail('STUN request timed out'),
      signaling_status: () => session({ connected: false, peer_id: null }),
    });
    await openJam(backend);
    expect(backend.callsOf('connect_signaling')).toEqual([]);
    await settle(50);
    const line = screen.getByRole('status');
    expect(line).toHaveTextContent('Automatic connection unavailable: STUN request timed out');
    expect(line).toHaveClass('warn');
  });

  it('shows a failed session join', async () => {
    const backend = jamBackend({
      connect_signaling: fail('Could not connect to signaling server: IO error: refused'),
      signaling_status: () => session({ connected: false, peer_id: null }),
    });
    await openJam(backend);
    await settle(50);
    expect(screen.getByRole('status')).toHaveTextContent(
      'Automatic connection unavailable: Could not connect to signaling server: IO error: refused',
    );
  });

  it('starts the calls of a tick without waiting for the others, and each poll again only once its reply is in', async () => {
    const held = { net_status: deferred(), get_meters: deferred(), signaling_status: deferred() };
    const backend = jamBackend();
    await openJam(backend);
    for (const cmd of Object.keys(held)) backend.handlers[cmd] = () => held[cmd].promise;
    await settle(50 * 20);
    // A slow back end gets no queue of polls to work through.
    for (const cmd of Object.keys(held)) expect(backend.callsOf(cmd), cmd).toHaveLength(1);
    expect(backend.callsOf('latency_test_status')).toHaveLength(20);

    held.net_status.resolve(quietNetStats());
    held.get_meters.reject(new Error('no meters'));
    held.signaling_status.resolve(session());
    await settle(50);
    for (const cmd of Object.keys(held)) expect(backend.callsOf(cmd), cmd).toHaveLength(2);
  });

  it('asks a poll again once its last request has gone unanswered for 2 s', async () => {
    const backend = jamBackend();
    await openJam(backend);
    const hung = ['net_status', 'get_meters', 'signaling_status'];
    for (const cmd of hung) backend.handlers[cmd] = () => new Promise(() => {});
    const before = Object.fromEntries(hung.map((cmd) => [cmd, backend.callsOf(cmd).length]));
    await settle(1950);
    for (const cmd of hung) expect(backend.callsOf(cmd).length, cmd).toBe(before[cmd] + 1);
    await settle(150); // the limit, then the next tick
    for (const cmd of hung) expect(backend.callsOf(cmd).length, cmd).toBe(before[cmd] + 2);
  });
});

describe('leaving', () => {
  it('Leave Jam disconnects the peer without waiting and raises onleave; the screen then ends its session and audio', async () => {
    const peerGone = deferred();
    const backend = jamBackend({ disconnect_peer: () => peerGone.promise });
    const { onleave, unmount } = await openJam(backend);
    await settle(100);

    await fireEvent.click(screen.getByRole('button', { name: 'Leave Jam' }));
    expect(backend.callsOf('disconnect_peer')).toHaveLength(1);
    expect(onleave).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Connecting...')).toBeInTheDocument();

    unmount();
    await settle();
    const after = backend.names().slice(backend.names().lastIndexOf('disconnect_peer') + 1);
    expect(after.filter((n) => !polled.includes(n))).toEqual(['disconnect_signaling', 'stop_audio']);
    const count = backend.names().length;
    await settle(1000);
    expect(backend.names()).toHaveLength(count);
    peerGone.resolve(null);
  });

  it('Leave Jam during the start sequence stops it after the step under way', async () => {
    const audio = deferred();
    const backend = jamBackend({ start_audio: () => audio.promise });
    const { onleave, unmount } = await openJam(backend);
    await settle(100);

    await fireEvent.click(screen.getByRole('button', { name: 'Leave Jam' }));
    expect(onleave).toHaveBeenCalled();
    unmount();
    await settle();
    expect(backend.callsOf('disconnect_signaling')).toEqual([]);

    audio.resolve(null);
    await settle(1000);
    const names = backend.names();
    expect(names).not.toContain('prepare_auto_connect');
    expect(names).not.toContain('connect_signaling');
    expect(pollCalls(backend)).toEqual([]);
    expect(names.slice(names.indexOf('start_audio') + 1)).toEqual(['disconnect_peer', 'disconnect_signaling', 'stop_audio']);
  });

  it('does not stop audio that never started', async () => {
    const backend = jamBackend({ start_audio: fail('no driver') });
    const { unmount } = await openJam(backend);
    unmount();
    await settle();
    expect(backend.callsOf('disconnect_signaling')).toHaveLength(1);
    expect(backend.callsOf('stop_audio')).toEqual([]);
  });

  it('a jam opened again waits until the previous one has ended', async () => {
    const prep = deferred();
    const first = jamBackend({ prepare_auto_connect: () => prep.promise });
    const one = await openJam(first);
    one.unmount();

    const second = jamBackend();
    second.calls.push(...first.calls.splice(0)); // one back end, one log
    second.handlers.prepare_auto_connect = () => prep.promise;
    await openJam(second);
    expect(second.names()).toEqual(['build_info', 'set_channel_mode', 'list_asio_drivers', 'start_audio', 'prepare_auto_connect']);

    second.handlers.prepare_auto_connect = () => stunReply();
    prep.resolve(stunReply());
    await settle();
    const names = second.names().slice(5);
    expect(names.slice(0, 3)).toEqual(['disconnect_signaling', 'stop_audio', 'build_info']);
    expect(names).toContain('start_audio');
    expect(names.lastIndexOf('stop_audio')).toBe(1);
  });
});

describe('header, status and ASIO box', () => {
  it('shows the band, its invite code and the connection state', async () => {
    const backend = jamBackend({ signaling_status: () => session({ members: [{ peer_id: 2, display_name: 'bob', endpoint: null }] }) });
    await openJam(backend);
    expect(screen.getByRole('heading', { name: 'The Loopbacks' })).toBeInTheDocument();
    expect(screen.getByText('QX7P2M')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Finding band members...');
    await settle(50);
    expect(screen.getByRole('status')).toHaveTextContent('Live session · 2 online');
    expect(screen.getByRole('status')).not.toHaveClass('warn');
  });

  it.each([
    ['an ASIO error', { asio_error: 'Driver stopped responding', asio_ok: false }, 'ASIO failed: Driver stopped responding', 'failed'],
    ['no driver', { asio_ok: false }, 'ASIO not active (no driver detected)', 'inactive'],
  ])('%s shows its box', async (_, stats, text, kind) => {
    const backend = jamBackend({ net_status: () => quietNetStats(stats) });
    await openJam(backend);
    await settle(50);
    expect(screen.getByText(text)).toHaveClass('asio', kind);
  });

  it('shows no ASIO box before the first net status, however long the STUN exchange takes', async () => {
    const prep = deferred();
    const backend = jamBackend({ prepare_auto_connect: () => prep.promise });
    await openJam(backend);
    await settle(3000);
    expect(screen.queryByText(/ASIO/)).toBeNull();
    prep.resolve(stunReply());
    await settle(50);
    expect(screen.queryByText(/ASIO/)).toBeNull();
  });

  it('shows no ASIO box while ASIO runs', async () => {
    await openJam(jamBackend());
    await settle(50);
    expect(screen.queryByText(/ASIO/)).toBeNull();
  });
});

describe('tiles', () => {
  it('shows the own tile at once and the bandmates 500 ms after opening', async () => {
    await openJam(jamBackend());
    expect(within(ownTile()).getByText('80%')).toBeInTheDocument();
    expect(screen.getAllByRole('group', { name: /./ }).filter((g) => g.classList.contains('tile'))).toHaveLength(1);
    await settle(499);
    expect(screen.queryByRole('group', { name: 'bob' })).toBeNull();
    await settle(1);
    const names = [...document.querySelectorAll('.tile')].map((t) => t.getAttribute('aria-label'));
    expect(names).toEqual(['You (you)', 'bob', 'carol']);
    expect(within(screen.getByRole('group', { name: 'bob' })).getByText('75%')).toBeInTheDocument();
  });

  it.each([
    ['members as a text', 'bob@example.com'],
    ['no members', undefined],
  ])('a band with %s keeps the own tile and goes on polling', async (_, members) => {
    const backend = jamBackend();
    await openJam(backend, { band: { ...band, members } });
    await settle(500);
    const names = [...document.querySelectorAll('.tile')].map((t) => t.getAttribute('aria-label'));
    expect(names).toEqual(['You (you)']);
    const polled = backend.callsOf('get_meters').length;
    await settle(50);
    expect(backend.callsOf('get_meters').length).toBeGreaterThan(polled);
  });

  it('fills the own meter with the reported peak in its colour', async () => {
    await openJam(jamBackend({ get_meters: { peak: 0.9, buffer_size: 256, latency_ms: 10.7 } }));
    await settle(50);
    const level = ownTile().querySelector('.level');
    expect(level.style.height).toBe('90%');
    expect(level.style.background).toMatch(/rgb\(229, 62, 62\)|#e53e3e/);
  });

  it('sends the own volume on release, silence while muted, and the slider value when unmuted', async () => {
    const backend = jamBackend();
    await openJam(backend);
    const slider = within(ownTile()).getByRole('slider', { name: 'Volume' });

    await fireEvent.input(slider, { target: { value: '50' } });
    expect(within(ownTile()).getByText('50%')).toBeInTheDocument();
    expect(backend.callsOf('set_volume')).toEqual([]);
    await fireEvent.change(slider);
    expect(backend.callsOf('set_volume')).toEqual([{ volume: 0.5 }]);

    const mute = within(ownTile()).getByRole('button', { name: 'Mute' });
    await fireEvent.click(mute);
    expect(mute).toHaveAttribute('aria-pressed', 'true');
    expect(mute).toHaveTextContent('🔇');
    await fireEvent.input(slider, { target: { value: '30' } });
    await fireEvent.change(slider);
    await fireEvent.click(mute);
    expect(mute).toHaveTextContent('🔊');
    expect(backend.callsOf('set_volume')).toEqual([{ volume: 0.5 }, { volume: 0 }, { volume: 0 }, { volume: 0.3 }]);
  });

  it('changes only what a bandmate tile shows', async () => {
    const backend = jamBackend();
    await openJam(backend);
    await settle(500);
    const bob = screen.getByRole('group', { name: 'bob' });
    const slider = within(bob).getByRole('slider', { name: 'Volume' });
    await fireEvent.input(slider, { target: { value: '20' } });
    await fireEvent.change(slider);
    await fireEvent.click(within(bob).getByRole('button', { name: 'Mute' }));
    expect(within(bob).getByText('20%')).toBeInTheDocument();
    expect(within(bob).getByRole('button', { name: 'Mute' })).toHaveTextContent('🔇');
    expect(backend.callsOf('set_volume')).toEqual([]);
  });

  it('writes a failed volume change to the console', async () => {
    const backend = jamBackend({ set_volume: fail('engine gone') });
    await openJam(backend);
    await fireEvent.click(within(ownTile()).getByRole('button', { name: 'Mute' }));
    await settle();
    expect(console.error).toHaveBeenCalledWith('set_volume failed:', 'engine gone');
  });
});

describe('connection by hand', () => {
  const field = () => screen.getByPlaceholderText('Peer LAN endpoint (e.g. 192.168.1.50:55336)');

  it('appends port 30000 when none is typed and shows Switch and Disconnect', async () => {
    const backend = jamBackend();
    await openJam(backend);
    expect(screen.queryByRole('button', { name: 'Disconnect' })).toBeNull();
    await fireEvent.input(field(), { target: { value: '192.168.1.50' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    expect(backend.callsOf('connect_peer')).toEqual([{ peerIp: '192.168.1.50:30000', listenPort: 30000 }]);
    expect(field()).toHaveValue('192.168.1.50');
    expect(screen.getByRole('button', { name: 'Switch' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Contacting 192.168.1.50...');

    await fireEvent.input(field(), { target: { value: '10.0.0.9:5000' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Switch' }));
    await settle();
    expect(backend.callsOf('connect_peer')[1]).toEqual({ peerIp: '10.0.0.9:5000', listenPort: 30000 });

    await fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Connect' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Disconnect' })).toBeNull();
  });

  it('does nothing with an empty field', async () => {
    const backend = jamBackend();
    await openJam(backend);
    await fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    expect(backend.callsOf('connect_peer')).toEqual([]);
  });

  it('alerts a failed connection and writes it to the console', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const text = "Invalid peer address 'x:y': invalid socket address syntax";
    const backend = jamBackend({ connect_peer: fail(text) });
    await openJam(backend);
    await fireEvent.input(field(), { target: { value: 'x:y' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    expect(alert).toHaveBeenCalledWith(`Failed to connect: ${text}`);
    expect(console.error).toHaveBeenCalledWith('connect_peer failed:', text);
    expect(screen.getByRole('button', { name: 'Connect' })).toBeInTheDocument();
  });

  it('keeps Disconnect when disconnecting fails', async () => {
    const backend = jamBackend({ disconnect_peer: fail('busy') });
    await openJam(backend);
    await fireEvent.input(field(), { target: { value: '192.168.1.50' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await settle();
    expect(console.error).toHaveBeenCalledWith('disconnect failed:', 'busy');
    expect(screen.getByRole('button', { name: 'Disconnect' })).toBeInTheDocument();
  });

  it('reads "Connected to" once packets arrive over it', async () => {
    let stats = quietNetStats();
    const backend = jamBackend({ net_status: () => stats });
    await openJam(backend);
    await fireEvent.input(field(), { target: { value: '192.168.1.50' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    stats = quietNetStats({ connected: true, packets_received: 40 });
    await settle(100);
    expect(screen.getByRole('status')).toHaveTextContent('Connected to 192.168.1.50');
  });
});

describe('audio choices', () => {
  it('lists drivers after "Auto" naming the driver in use once known', async () => {
    let stats = quietNetStats();
    const backend = jamBackend({ list_asio_drivers: ['Virtual Test Driver', 'Other'], net_status: () => stats });
    await openJam(backend);
    const list = screen.getByRole('combobox');
    expect([...list.options].map((o) => o.textContent)).toEqual(['Auto (detecting...)', 'Virtual Test Driver', 'Other']);
    expect(list).toHaveValue('');
    stats = quietNetStats({ asio_driver: 'Virtual Test Driver' });
    await settle(50);
    expect(list.options[0]).toHaveTextContent('Auto (Virtual Test Driver)');
  });

  it('shows a driver name listed twice twice', async () => {
    await openJam(jamBackend({ list_asio_drivers: ['ASIO4ALL v2', 'ASIO4ALL v2'] }));
    const names = [...screen.getByRole('combobox').options].map((o) => o.textContent);
    expect(names).toEqual(['Auto (detecting...)', 'ASIO4ALL v2', 'ASIO4ALL v2']);
  });

  it('stores a chosen driver and restarts audio with it; Auto removes it', async () => {
    const backend = jamBackend({ list_asio_drivers: ['A', 'B'] });
    await openJam(backend);
    const before = backend.names().length;
    await fireEvent.change(screen.getByRole('combobox'), { target: { value: 'B' } });
    await settle();
    expect(localStorage.getItem('ruvane_asio_driver')).toBe('B');
    expect(backend.names().slice(before).filter((n) => !polled.includes(n))).toEqual(['set_asio_driver', 'stop_audio', 'start_audio']);
    expect(backend.callsOf('set_asio_driver').at(-1)).toEqual({ driver: 'B' });

    await fireEvent.change(screen.getByRole('combobox'), { target: { value: '' } });
    await settle();
    expect(localStorage.getItem('ruvane_asio_driver')).toBeNull();
    expect(backend.callsOf('set_asio_driver').at(-1)).toEqual({ driver: null });
  });

  it('shows the stored driver and skips the restart when choosing fails', async () => {
    localStorage.setItem('ruvane_asio_driver', 'A');
    const backend = jamBackend({ list_asio_drivers: ['A', 'B'] });
    await openJam(backend);
    expect(screen.getByRole('combobox')).toHaveValue('A');
    backend.handlers.set_asio_driver = fail('Driver not found');
    await fireEvent.change(screen.getByRole('combobox'), { target: { value: 'B' } });
    await settle();
    expect(console.error).toHaveBeenCalledWith('set_asio_driver failed:', 'Driver not found');
    expect(backend.callsOf('stop_audio')).toEqual([]);
  });

  it('switches Mono and Stereo, stores the choice and tells the back end', async () => {
    const backend = jamBackend();
    await openJam(backend);
    const mono = screen.getByRole('button', { name: 'Mono' });
    const stereo = screen.getByRole('button', { name: 'Stereo' });
    expect(mono).toHaveAttribute('aria-pressed', 'true');
    expect(mono.title.split('\n\n')).toHaveLength(3);
    expect(stereo.title).toMatch(/^Stereo: channel 1 and channel 2 are sent separately/);
    await fireEvent.click(stereo);
    expect(stereo).toHaveAttribute('aria-pressed', 'true');
    expect(localStorage.getItem('ruvane_stereo')).toBe('true');
    await fireEvent.click(mono);
    expect(localStorage.getItem('ruvane_stereo')).toBe('false');
    expect(backend.callsOf('set_channel_mode')).toEqual([{ stereo: false }, { stereo: true }, { stereo: false }]);
  });

  it.each([
    ['Ultra Low', 'ultra_low_latency', '~5ms network buffer — lowest latency, requires a very stable LAN'],
    ['Low Latency', 'low_latency', '~12ms buffer — best for LAN, may crackle'],
    ['Balanced', 'balanced', '~17ms buffer — good balance of latency and stability'],
    ['Stable', 'stable', '~23ms buffer — use if audio crackles on other modes'],
  ])('the buffer button %s sends %s without storing it', async (label, mode, tooltip) => {
    const backend = jamBackend();
    await openJam(backend);
    expect(screen.getByRole('button', { name: 'Balanced' })).toHaveAttribute('aria-pressed', 'true');
    const button = screen.getByRole('button', { name: label });
    expect(button).toHaveAttribute('title', tooltip);
    await fireEvent.click(button);
    expect(button).toHaveAttribute('aria-pressed', 'true');
    expect(backend.callsOf('set_buffer_mode')).toEqual([{ mode }]);
    expect(Object.keys(localStorage)).toEqual([]);
  });
});
