// The one road to the back end: a named command with a JSON argument object.
// The window's bridge answers with the reply's JSON value, or rejects with
// an Error whose message is the back end's error text. invokeCommand fails
// with that text itself, so a screen shows it as it came.

/**
 * @param {string} cmd command name, e.g. "net_status"
 * @param {object} [args] camelCase argument keys; {} when the command takes none
 * @returns {Promise<any>} the decoded reply
 */
export async function invokeCommand(cmd, args = {}) {
  try {
    return await window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}
