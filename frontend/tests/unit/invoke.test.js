import { describe, it, expect } from 'vitest';
import { invokeCommand } from '../../src/lib/invoke.js';
import { scriptCommands, fail } from './support/commands.js';

describe('invokeCommand', () => {
  it('passes the name and the argument object and completes with the reply', async () => {
    const backend = scriptCommands({ connect_peer: null, build_info: 'abc1234' });
    await expect(invokeCommand('connect_peer', { peerIp: '1.2.3.4', listenPort: 30000 })).resolves.toBeNull();
    await expect(invokeCommand('build_info')).resolves.toBe('abc1234');
    expect(backend.calls).toEqual([
      { cmd: 'connect_peer', args: { peerIp: '1.2.3.4', listenPort: 30000 } },
      { cmd: 'build_info', args: {} },
    ]);
  });

  it('fails with the error text itself, as the back end gave it', async () => {
    scriptCommands({ start_audio: fail('No ASIO driver found') });
    await expect(invokeCommand('start_audio')).rejects.toBe('No ASIO driver found');
    await expect(invokeCommand('nope')).rejects.toBe('Command nope not found');
  });
});
