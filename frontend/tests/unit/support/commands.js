// A scripted back end for component tests: installs the window's command
// bridge the way the real window does (a promise per call, a rejection
// carrying an Error whose message is the error text) and records every call.
//
//   const backend = scriptCommands({ net_status: () => stats, start_audio: null });
//   backend.handlers.start_audio = fail('ASIO driver not found');
//   backend.callsOf('set_volume')  // [{ volume: 0.5 }, ...]
//
// A handler is a value (the reply), a function of the arguments returning
// the reply or a promise of it, or throws to reject. A command without a
// handler is rejected the way the back end rejects an unknown name.

export function scriptCommands(handlers = {}) {
  const calls = [];
  const backend = {
    handlers,
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    names: () => calls.map((c) => c.cmd),
  };
  window.webkit = {
    messageHandlers: {
      invoke: {
        postMessage: async ({ cmd, args }) => {
          calls.push({ cmd, args });
          if (!(cmd in backend.handlers)) throw new Error(`Command ${cmd} not found`);
          const handler = backend.handlers[cmd];
          return typeof handler === 'function' ? await handler(args) : handler;
        },
      },
    },
  };
  return backend;
}

/** A handler that rejects with the given error text. */
export const fail = (text) => () => {
  throw new Error(text);
};

/** A promise with its resolve and reject handed out, for replies held back. */
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
