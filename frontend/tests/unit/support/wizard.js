// Opening the setup wizard in component tests: a scripted back end that
// answers every command the wizard calls, the member's events as spies,
// and the questions a member would ask of the screen.
import { vi } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import SetupWizard from '../../../src/screens/SetupWizard.svelte';
import { scriptCommands } from './commands.js';
import { quietNetStats } from './jamBackend.js';

export const mic = { name: 'USB Mic', is_input: true, is_default: true };
export const speakers = { name: 'Speakers', is_input: false, is_default: true };
export const stun = {
  public_ip: '203.0.113.7',
  public_port: 40000,
  local_ip: '192.168.1.20',
  local_ips: ['192.168.1.20'],
  local_port: 40000,
  nat_type: 'full_cone',
  server_used: 'stun.example.org:3478',
};
export const meters = (peak, latency_ms = 10.666666666666666) => ({ peak, buffer_size: 256, latency_ms });
export const silent = { peak: 0, buffer_size: 0, latency_ms: 0 };
/** A net status with the engine's audio failure text, or none. */
export const netStatus = (asio_error = null) => quietNetStats({ asio_ok: asio_error === null, asio_error });

/** Opens the wizard; `commands` replace the default replies. */
export function openWizard({ initialUser = null, rerun = false, commands = {}, passed = [] } = {}) {
  for (const check of passed) localStorage.setItem(`ruvane_setup_${check}`, 'true');
  const backend = scriptCommands({
    list_audio_devices: [mic, speakers],
    list_asio_drivers: [],
    set_asio_driver: null,
    start_audio: null,
    stop_audio: null,
    get_meters: meters(0),
    net_status: netStatus(),
    test_network: stun,
    ...commands,
  });
  const oncomplete = vi.fn();
  const ondismiss = vi.fn();
  const view = render(SetupWizard, { initialUser, rerun, oncomplete, ondismiss });
  return { backend, oncomplete, ondismiss, view };
}

/** Lets every pending reply and the updates after it land (fake timers). */
export async function settle() {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
}

export const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
export const button = (name) => screen.getByRole('button', { name });
export const message = () => screen.queryByRole('alert')?.textContent ?? null;
export const stored = (key) => localStorage.getItem(key);
