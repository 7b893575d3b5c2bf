// The wizard's three checks of the machine, with scripted command replies
// and fake timers.
import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { screen, fireEvent } from '@testing-library/svelte';
import { fail, deferred } from './support/commands.js';
import { scriptService } from './support/webService.js';
import {
  openWizard,
  settle,
  heading,
  button,
  message,
  stored,
  mic,
  speakers,
  stun,
  meters,
  silent,
  netStatus,
} from './support/wizard.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const meterFill = () => screen.getByRole('meter', { name: 'Input level' }).firstElementChild.style.width;
const progress = () => screen.queryByRole('progressbar')?.getAttribute('aria-label') ?? null;

async function getStarted() {
  await fireEvent.click(button('Get started'));
  await settle();
}

async function startSoundCheck() {
  await getStarted();
  await fireEvent.click(button('Test audio input'));
  await settle();
}

describe('frame', () => {
  it('welcome has no progress indicator; every step but done has "Not now"', async () => {
    scriptService({ 'GET /api/bands': [{ id: 'b1', name: 'B', inviteCode: 'ABC123', members: [] }] });
    openWizard({ initialUser: { email: 'a@b.c' }, passed: ['audio', 'latency', 'network'] });
    expect(heading()).toBe("Let's get you set up in 60 seconds");
    expect(screen.getByRole('region', { name: "Let's get you set up in 60 seconds" })).toBeInTheDocument();
    expect(progress()).toBeNull();
    expect(button('Not now')).toBeInTheDocument();
    vi.useRealTimers();
    await fireEvent.click(button('Get started'));
    await screen.findByRole('heading', { name: "You're ready to jam!" });
    expect(progress()).toBe('Setup step 6 of 6');
    expect(screen.queryByRole('button', { name: 'Not now' })).toBeNull();
  });

  it.each([
    [[], 'audio', 'Step 1 of 6', '16.6'],
    [['audio'], 'latency', 'Step 2 of 6', '33.3'],
    [['audio', 'latency'], 'network', 'Step 3 of 6', '50%'],
    [['audio', 'latency', 'network'], 'signin', 'Step 4 of 6', '66.6'],
  ])('with %j passed, "Get started" opens %s: "%s"', async (passed, _, text, fill) => {
    openWizard({ passed });
    await getStarted();
    const indicator = screen.getByRole('progressbar');
    expect(indicator).toHaveTextContent(text);
    expect(indicator).toHaveAccessibleName(`Setup ${text.toLowerCase()}`);
    expect(indicator.querySelector('.fill').style.width.startsWith(fill)).toBe(true);
    expect(button('Not now')).toBeInTheDocument();
  });
});

describe('which checks run', () => {
  it('"Get started" with all checks passed and no member goes straight to sign-in', async () => {
    const { backend } = openWizard({ passed: ['audio', 'latency', 'network'] });
    await getStarted();
    expect(heading()).toBe('Sign in to Ruvane');
    expect(backend.calls).toEqual([]);
  });

  it('a rerun opens the sound check even when every check was passed, and shows all three', async () => {
    openWizard({ rerun: true, passed: ['audio', 'latency', 'network'] });
    await getStarted();
    expect(heading()).toBe('Check your sound');
    await fireEvent.click(button('Test audio input'));
    await settle();
    await fireEvent.click(button('I can hear it'));
    expect(heading()).toBe('Does your setup feel immediate?');
  });

  it('passing a check skips the checks passed earlier and marks it passed', async () => {
    openWizard({ passed: ['latency'] });
    await startSoundCheck();
    await fireEvent.click(button('I can hear it'));
    expect(stored('ruvane_setup_audio')).toBe('true');
    expect(heading()).toBe('Can bandmates reach you?');
  });

  it('listen-only marks the response check passed, so the next run skips it', async () => {
    const first = openWizard();
    await getStarted();
    await fireEvent.click(button('Continue in listen-only mode'));
    await settle();
    expect(heading()).toBe('Can bandmates reach you?');
    expect(stored('ruvane_setup_audio')).toBe('true');
    expect(stored('ruvane_setup_latency')).toBe('true');
    expect(stored('ruvane_setup_network')).toBeNull();
    expect(first.backend.callsOf('stop_audio')).toEqual([]);
    first.view.unmount();

    openWizard();
    await getStarted();
    expect(heading()).toBe('Can bandmates reach you?');
  });

  it('listen-only with the connection check passed goes on to sign-in', async () => {
    openWizard({ passed: ['network'] });
    await getStarted();
    await fireEvent.click(button('Continue in listen-only mode'));
    await settle();
    expect(heading()).toBe('Sign in to Ruvane');
  });
});

describe('a way on clicked twice', () => {
  it('"Continue" on the last check, clicked again while the bands load, asks once', async () => {
    const bands = deferred();
    const service = scriptService({ 'GET /api/bands': () => bands.promise });
    openWizard({ initialUser: { email: 'a@b.c' }, passed: ['audio', 'latency'] });
    await getStarted();
    await fireEvent.click(button('Check connection'));
    await settle();
    await fireEvent.click(button('Continue'));
    await fireEvent.click(button('Continue'));
    bands.resolve([]);
    await settle();
    expect(heading()).toBe('Who are you playing with?');
    expect(service.requestsTo('GET /api/bands')).toHaveLength(1);
  });

  it('"I can hear it" clicked again while audio stops goes on once', async () => {
    const service = scriptService({ 'GET /api/bands': [] });
    const stopped = deferred();
    const { backend } = openWizard({
      initialUser: { email: 'a@b.c' },
      passed: ['latency', 'network'],
      commands: { stop_audio: () => stopped.promise },
    });
    await startSoundCheck();
    await fireEvent.click(button('I can hear it'));
    await fireEvent.click(button('I can hear it'));
    expect(backend.callsOf('stop_audio')).toHaveLength(1);
    expect(service.requestsTo('GET /api/bands')).toEqual([]);
    stopped.resolve(null);
    await settle();
    expect(heading()).toBe('Who are you playing with?');
    expect(service.requestsTo('GET /api/bands')).toHaveLength(1);
  });

  it('"Get started" clicked again while the bands load asks once', async () => {
    const bands = deferred();
    const service = scriptService({ 'GET /api/bands': () => bands.promise });
    openWizard({ initialUser: { email: 'a@b.c' }, passed: ['audio', 'latency', 'network'] });
    await fireEvent.click(button('Get started'));
    await fireEvent.click(button('Get started'));
    bands.resolve([]);
    await settle();
    expect(heading()).toBe('Who are you playing with?');
    expect(service.requestsTo('GET /api/bands')).toHaveLength(1);
  });
});

describe('device view', () => {
  it('names the default input and the recommended output, and offers both ways on', async () => {
    const { backend } = openWizard();
    await getStarted();
    expect(screen.getByText(/Ruvane found audio input and output devices/)).toBeInTheDocument();
    expect(screen.getByText('Default audio input:')).toContainHTML('<strong>USB Mic</strong>');
    expect(screen.getByText('Recommended output:')).toContainHTML('<strong>Speakers</strong>');
    expect(button('Test audio input')).toBeEnabled();
    expect(button('Continue in listen-only mode')).toBeInTheDocument();
    expect(screen.queryByLabelText('Audio driver')).toBeNull();
    expect(backend.names()).toEqual(['list_audio_devices', 'list_asio_drivers']);
  });

  it('without an input offers only listen-only', async () => {
    openWizard({ commands: { list_audio_devices: [{ ...speakers, is_default: false }] } });
    await getStarted();
    expect(screen.getByText('No audio input was found. You can still join a band in listen-only mode.')).toBeInTheDocument();
    expect(screen.queryByText(/Recommended output/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Test audio input' })).toBeNull();
    expect(button('Continue in listen-only mode')).toBeInTheDocument();
  });

  it('an input that is not the default is found but not named', async () => {
    openWizard({ commands: { list_audio_devices: [{ ...mic, is_default: false }] } });
    await getStarted();
    expect(screen.getByText(/Ruvane found audio input/)).toBeInTheDocument();
    expect(screen.queryByText(/Default audio input/)).toBeNull();
  });

  it('shows "Finding your sound devices..." while they load', async () => {
    const devices = deferred();
    openWizard({ commands: { list_audio_devices: () => devices.promise } });
    await getStarted();
    expect(screen.getByText('Finding your sound devices...')).toBeInTheDocument();
    devices.resolve([mic]);
    await settle();
    expect(screen.queryByText('Finding your sound devices...')).toBeNull();
  });

  it('lists the drivers after "Choose automatically", shows the stored one and selects it', async () => {
    localStorage.setItem('ruvane_asio_driver', 'Focusrite USB');
    const { backend } = openWizard({ commands: { list_asio_drivers: ['Focusrite USB', 'ASIO4ALL'] } });
    await getStarted();
    const list = screen.getByLabelText('Audio driver');
    expect([...list.options].map((o) => [o.value, o.textContent])).toEqual([
      ['', 'Choose automatically'],
      ['Focusrite USB', 'Focusrite USB'],
      ['ASIO4ALL', 'ASIO4ALL'],
    ]);
    expect(list).toHaveValue('Focusrite USB');
    expect(backend.callsOf('set_asio_driver')).toEqual([{ driver: 'Focusrite USB' }]);
  });

  it('a driver choice is stored and selected; the automatic choice removes it and sends null', async () => {
    const { backend } = openWizard({ commands: { list_asio_drivers: ['Focusrite USB'] } });
    await getStarted();
    expect(backend.callsOf('set_asio_driver')).toEqual([]);
    const list = screen.getByLabelText('Audio driver');
    await fireEvent.change(list, { target: { value: 'Focusrite USB' } });
    await settle();
    expect(stored('ruvane_asio_driver')).toBe('Focusrite USB');
    await fireEvent.change(list, { target: { value: '' } });
    await settle();
    expect(stored('ruvane_asio_driver')).toBeNull();
    expect(backend.callsOf('set_asio_driver')).toEqual([{ driver: 'Focusrite USB' }, { driver: null }]);
  });

  it('a failed driver scan counts as no drivers; a failed stored choice is passed over', async () => {
    localStorage.setItem('ruvane_asio_driver', 'Gone');
    openWizard({ commands: { list_asio_drivers: fail('ASIO driver scan panicked'), set_asio_driver: fail('x') } });
    await getStarted();
    expect(screen.queryByLabelText('Audio driver')).toBeNull();
    expect(button('Test audio input')).toBeEnabled();
    expect(message()).toBeNull();
  });
});

describe('sound check', () => {
  it('polls the meters every 80 ms and draws the level, never below 3 %', async () => {
    const { backend } = openWizard({ commands: { get_meters: meters(0) } });
    await startSoundCheck();
    expect(screen.getByText(/Play your instrument or speak into your microphone/)).toBeInTheDocument();
    expect(meterFill()).toBe('3%');
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.callsOf('get_meters')).toHaveLength(5);
    expect(meterFill()).toBe('3%');
    backend.handlers.get_meters = meters(0.1);
    await vi.advanceTimersByTimeAsync(80);
    expect(meterFill()).toBe('40%');
    backend.handlers.get_meters = meters(0.25);
    await vi.advanceTimersByTimeAsync(80);
    expect(meterFill()).toBe('100%');
    backend.handlers.get_meters = meters(0.8);
    await vi.advanceTimersByTimeAsync(80);
    expect(meterFill()).toBe('100%');
  });

  it('a peak of exactly 0.02 is not heard; above it the member is heard for good', async () => {
    const { backend } = openWizard({ commands: { get_meters: meters(0.02) } });
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(240);
    expect(screen.getByText('Listening...')).toBeInTheDocument();
    backend.handlers.get_meters = meters(0.021);
    await vi.advanceTimersByTimeAsync(80);
    expect(screen.getByText('We can hear you.')).toBeInTheDocument();
    backend.handlers.get_meters = meters(0);
    await vi.advanceTimersByTimeAsync(240);
    expect(screen.getByText('We can hear you.')).toBeInTheDocument();
    expect(screen.queryByText('Listening...')).toBeNull();
  });

  it('failed polls are ignored and the next tick tries again', async () => {
    const { backend } = openWizard({ commands: { get_meters: fail('busy') } });
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(160);
    expect(message()).toBeNull();
    backend.handlers.get_meters = meters(0.5);
    await vi.advanceTimersByTimeAsync(80);
    expect(screen.getByText('We can hear you.')).toBeInTheDocument();
  });

  it('keeps running through the response check and stops when the last check is passed', async () => {
    const { backend } = openWizard();
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(80);
    await fireEvent.click(button('I can hear it'));
    await settle();
    expect(backend.callsOf('stop_audio')).toEqual([]);
    // The poll already saw the response time: the result shows at once.
    expect(screen.getByText('10.7 ms')).toBeInTheDocument();
    await fireEvent.click(button('Continue'));
    const polls = backend.callsOf('get_meters').length;
    await vi.advanceTimersByTimeAsync(160);
    expect(backend.callsOf('get_meters')).toHaveLength(polls + 2);
    await fireEvent.click(button('Check connection'));
    await settle();
    await fireEvent.click(button('Continue'));
    await settle();
    expect(heading()).toBe('Sign in to Ruvane');
    expect(backend.callsOf('stop_audio')).toHaveLength(1);
    const after = backend.callsOf('get_meters').length;
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.callsOf('get_meters')).toHaveLength(after);
  });

  it('"Test audio input" is disabled while the start runs', async () => {
    const started = deferred();
    openWizard({ commands: { start_audio: () => started.promise } });
    await getStarted();
    await fireEvent.click(button('Test audio input'));
    expect(screen.getByText('Finding your sound devices...')).toBeInTheDocument();
    expect(button('Not now')).toBeEnabled();
    started.resolve(null);
    await settle();
    expect(button('I can hear it')).toBeEnabled();
  });
});

describe('sound check while the engine reports an audio failure', () => {
  const noDrivers = 'No ASIO drivers found. Install an ASIO driver for your audio interface.';
  const stalled = 'ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.';
  const meterValue = () => screen.getByRole('meter', { name: 'Input level' }).getAttribute('aria-valuenow');
  const failureLine = () => screen.queryByRole('alert')?.textContent ?? null;

  it('with no driver the engine\'s text stands in place of "Listening..."; one net status per poll', async () => {
    const { backend } = openWizard({ commands: { get_meters: silent, net_status: netStatus(noDrivers) } });
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(400);
    expect(failureLine()).toBe(`We couldn't start the sound check: ${noDrivers}`);
    expect(screen.queryByText('Listening...')).toBeNull();
    expect(meterFill()).toBe('3%');
    expect(meterValue()).toBe('0');
    expect(button('I can hear it')).toBeEnabled();
    expect(backend.callsOf('get_meters')).toHaveLength(5);
    expect(backend.callsOf('net_status')).toHaveLength(5);
  });

  it.each([
    // peak before the stall (it stays the last block's during it), line and meter after it
    [0.1, 'We can hear you.', '40%'],
    [0.01, 'Listening...', '4%'],
  ])('an 11 s stall after a peak of %s empties the meter; once it clears: "%s", %s', async (peak, line, fill) => {
    const { backend } = openWizard({ commands: { get_meters: meters(peak) } });
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(80);
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(meterFill()).toBe(fill);

    backend.handlers.net_status = netStatus(stalled);
    for (const wait of [80, 11000]) {
      await vi.advanceTimersByTimeAsync(wait);
      expect(failureLine()).toBe(`We couldn't start the sound check: ${stalled}`);
      expect(screen.queryByText(line)).toBeNull();
      expect(meterFill()).toBe('3%');
      expect(meterValue()).toBe('0');
    }

    backend.handlers.net_status = netStatus();
    await vi.advanceTimersByTimeAsync(80);
    expect(failureLine()).toBeNull();
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(meterFill()).toBe(fill);
  });

  it('a failed net status poll leaves the line as it was', async () => {
    const { backend } = openWizard({ commands: { get_meters: meters(0.1), net_status: netStatus(stalled) } });
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(80);
    backend.handlers.net_status = fail('busy');
    await vi.advanceTimersByTimeAsync(240);
    expect(failureLine()).toBe(`We couldn't start the sound check: ${stalled}`);
  });
});

describe('response check', () => {
  it.each([
    [10, '10.0 ms', 'Great for jamming!'],
    [20, '20.0 ms', 'Good for playing together.'],
    [10.666666666666666, '10.7 ms', 'Good for playing together.'],
    [21.333333333333332, '21.3 ms', 'Usable, but a faster sound-device setting may feel better.'],
  ])('%s ms reads %s, "%s"', async (latency, time, verdict) => {
    // The polls of the sound check it starts see no latency; the reading
    // taken 500 ms after the start does.
    const { backend } = openWizard({ passed: ['audio'] });
    backend.handlers.get_meters = () => (backend.callsOf('get_meters').length === 7 ? meters(0, latency) : silent);
    await getStarted();
    expect(screen.getByText("We'll measure how quickly sound travels through your setup.")).toBeInTheDocument();
    await fireEvent.click(button('Measure response'));
    await settle();
    expect(backend.names()).toEqual(['start_audio']);
    expect(button('Measuring...')).toBeDisabled();
    await vi.advanceTimersByTimeAsync(499);
    expect(backend.callsOf('get_meters')).toHaveLength(6);
    expect(screen.queryByText(time)).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(screen.getByText(time)).toBeInTheDocument();
    expect(screen.getByText(verdict)).toBeInTheDocument();
    expect(button('Continue')).toBeEnabled();
  });

  it('with the sound check already running, measures without starting audio again', async () => {
    const { backend } = openWizard({ passed: ['audio'], commands: { get_meters: silent } });
    await getStarted();
    await fireEvent.click(button('Measure response'));
    await vi.advanceTimersByTimeAsync(600);
    await settle();
    backend.handlers.get_meters = meters(0, 5.333333333333333);
    await fireEvent.click(button('Measure response'));
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(backend.callsOf('start_audio')).toHaveLength(1);
    expect(screen.getByText('5.3 ms')).toBeInTheDocument();
  });

  it('a sound check that cannot start ends in the measurement\'s failure text', async () => {
    const { backend } = openWizard({
      passed: ['audio'],
      commands: { start_audio: fail('Resource temporarily unavailable'), get_meters: silent },
    });
    await getStarted();
    await fireEvent.click(button('Measure response'));
    await settle();
    expect(message()).toBe("We couldn't start the sound check: Resource temporarily unavailable");
    expect(button('Measuring...')).toBeDisabled();
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(message()).toBe("We couldn't measure your setup yet: Error: No sound device responded");
    expect(backend.callsOf('get_meters')).toHaveLength(1);
    expect(button('Measure response')).toBeEnabled();
  });
});

describe('connection check', () => {
  it.each([
    ['full_cone', 'Your network supports direct connections.'],
    ['restricted', 'Your network supports direct connections.'],
    ['symmetric', 'Ruvane may have trouble reaching some bandmates on this network.'],
    ['unknown', 'Your connection is available, but direct access could not be confirmed.'],
  ])('%s: "Connection ready" and its verdict', async (nat_type, verdict) => {
    const reply = deferred();
    const { backend } = openWizard({ passed: ['audio', 'latency'], commands: { test_network: () => reply.promise } });
    await getStarted();
    expect(screen.getByText('This quick check finds the best path to your bandmates.')).toBeInTheDocument();
    await fireEvent.click(button('Check connection'));
    expect(button('Checking...')).toBeDisabled();
    reply.resolve({ ...stun, nat_type });
    await settle();
    expect(screen.getByText('Connection ready')).toBeInTheDocument();
    expect(screen.getByText(verdict)).toBeInTheDocument();
    expect(backend.names()).toEqual(['test_network']);
    await fireEvent.click(button('Continue'));
    await settle();
    expect(stored('ruvane_setup_network')).toBe('true');
    expect(heading()).toBe('Sign in to Ruvane');
  });
});

describe('failures of the checks', () => {
  it.each([
    ['list_audio_devices', [], "We couldn't check your sound devices: {}"],
    ['start_audio', ['audio'], "We couldn't start the sound check: {}"],
    ['get_meters', ['measure'], "We couldn't measure your setup yet: {}"],
    ['test_network', ['network'], "We couldn't check your connection: {}"],
    ['set_asio_driver', ['driver'], "We couldn't select that driver: {}"],
  ])('%s failing shows "%s" and leaves the step', async (cmd, path, text) => {
    const passed = path[0] === 'measure' ? ['audio'] : path[0] === 'network' ? ['audio', 'latency'] : [];
    const { backend } = openWizard({ passed, commands: { list_asio_drivers: ['ASIO4ALL'] } });
    backend.handlers[cmd] = fail('Device "X" is gone');
    await getStarted();
    const before = heading();
    if (path[0] === 'audio') await fireEvent.click(button('Test audio input'));
    if (path[0] === 'driver') await fireEvent.change(screen.getByLabelText('Audio driver'), { target: { value: 'ASIO4ALL' } });
    if (path[0] === 'measure') await fireEvent.click(button('Measure response'));
    if (path[0] === 'network') await fireEvent.click(button('Check connection'));
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(message()).toBe(text.replace('{}', 'Device "X" is gone'));
    expect(screen.getByRole('alert')).toHaveClass('message');
    expect(heading()).toBe(before);
  });

  it('a driver choice keeps a message already shown, an action clears it', async () => {
    const { backend } = openWizard({ commands: { list_asio_drivers: ['ASIO4ALL'], start_audio: fail('no') } });
    await getStarted();
    await fireEvent.click(button('Test audio input'));
    await settle();
    expect(message()).toBe("We couldn't start the sound check: no");
    await fireEvent.change(screen.getByLabelText('Audio driver'), { target: { value: 'ASIO4ALL' } });
    await settle();
    expect(message()).toBe("We couldn't start the sound check: no");
    backend.handlers.start_audio = null;
    await fireEvent.click(button('Test audio input'));
    await settle();
    expect(message()).toBeNull();
  });
});

describe('closing', () => {
  it('destroyed during the sound check: the poll ends and audio is stopped once, without waiting', async () => {
    const stopped = deferred();
    const { backend, view } = openWizard({ commands: { stop_audio: () => stopped.promise } });
    await startSoundCheck();
    await vi.advanceTimersByTimeAsync(160);
    view.unmount();
    expect(backend.callsOf('stop_audio')).toHaveLength(1);
    const polls = backend.callsOf('get_meters').length;
    await vi.advanceTimersByTimeAsync(800);
    expect(backend.callsOf('get_meters')).toHaveLength(polls);
    stopped.reject(new Error('ignored'));
    await settle();
  });

  it('destroyed without a sound check: audio is left alone', async () => {
    const { backend, view } = openWizard();
    await getStarted();
    view.unmount();
    expect(backend.callsOf('stop_audio')).toEqual([]);
  });

  it('a sound check that starts after the wizard has gone is stopped again and never polled', async () => {
    const started = deferred();
    const { backend, view } = openWizard({ commands: { start_audio: () => started.promise } });
    await getStarted();
    await fireEvent.click(button('Test audio input'));
    view.unmount();
    expect(backend.callsOf('stop_audio')).toEqual([]);
    started.resolve(null);
    await settle();
    expect(backend.callsOf('stop_audio')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(800);
    expect(backend.callsOf('get_meters')).toEqual([]);
  });

  it('a measurement cut short by closing asks nothing more', async () => {
    const { backend, view } = openWizard({ passed: ['audio'] });
    await getStarted();
    await fireEvent.click(button('Measure response'));
    await settle();
    view.unmount();
    const calls = backend.calls.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.calls.length).toBe(calls);
  });

  it('"Not now" during the sound check waits for the stop, then dismisses once', async () => {
    const stopped = deferred();
    const { backend, ondismiss, view } = openWizard({ commands: { stop_audio: () => stopped.promise } });
    await startSoundCheck();
    await fireEvent.click(button('Not now'));
    await fireEvent.click(button('Not now'));
    expect(backend.callsOf('stop_audio')).toHaveLength(1);
    expect(ondismiss).not.toHaveBeenCalled();
    stopped.resolve(null);
    await settle();
    expect(ondismiss).toHaveBeenCalledTimes(1);
    expect(ondismiss).toHaveBeenCalledWith(undefined);
    view.unmount();
    expect(backend.callsOf('stop_audio')).toHaveLength(1);
  });
});
