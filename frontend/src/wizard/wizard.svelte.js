// The setup wizard's state and actions. The wizard's components show this
// state and call these actions; nothing else changes it.
//
// Every action that waits checks afterwards whether the wizard is still
// open: once it has been closed (finished, put off or destroyed) a late
// reply changes nothing, and a sound check that starts too late is stopped
// again at once.
import { invokeCommand } from '../lib/invoke.js';
import { singleFlight } from '../lib/singleFlight.js';
import { getStatus, verifyCode, listBands, createBand, joinBand, replyError } from '../lib/api.js';
import {
  EMAIL,
  SETUP_COMPLETE,
  SETUP_DISMISSED,
  ASIO_DRIVER,
  accountSetupKey,
  checkPassedKey,
  read,
  write,
  remove,
  isSet,
  setFlag,
} from '../lib/storage.js';
import { bandListFrom, isBand } from '../bands/bandList.js';
import { nextCheck, needsRunning, inputLevel, heard, reportedLatency, audioFailureOf } from './rules.js';

const POLL_MS = 80;
const MEASURE_WAIT_MS = 500;

const UNREACHABLE = 'We could not reach Ruvane. Check your connection and try again.';
const FAILED = 'That did not work. Check your connection and try again.';

/** @typedef {{email: string}} User */

export class Wizard {
  step = $state('welcome');
  user = $state(/** @type {User|null} */ (null));
  busy = $state(false);
  message = $state('');

  devices = $state([]);
  drivers = $state([]);
  chosenDriver = $state('');
  soundCheckRunning = $state(false);
  level = $state(0);
  heard = $state(false);
  // The engine's audio failure while the sound check runs (a driver that
  // did not start, a stall of its calls), or null.
  audioFailure = $state(/** @type {string|null} */ (null));
  responseTime = $state(/** @type {number|null} */ (null));
  connection = $state(null);

  address = $state('');
  code = $state('');
  signinStage = $state('email');

  bands = $state([]);
  bandChoice = $state('create');
  bandName = $state('');
  inviteCode = $state('');

  #rerun;
  #oncomplete;
  #ondismiss;
  #closed = false;
  #audioStarted = false;
  #poll = null;
  #measureTimer = null;

  /**
   * @param {{initialUser: User|null, rerun: boolean,
   *          oncomplete: (user?: User) => void, ondismiss: (user?: User) => void}} given
   */
  constructor({ initialUser, rerun, oncomplete, ondismiss }) {
    this.user = initialUser ?? null;
    this.address = initialUser?.email ?? '';
    this.chosenDriver = read(ASIO_DRIVER) ?? '';
    this.#rerun = Boolean(rerun);
    this.#oncomplete = oncomplete;
    this.#ondismiss = ondismiss;
  }

  get #checks() {
    return { rerun: this.#rerun, passed: (check) => isSet(checkPassedKey(check)) };
  }

  #begin() {
    this.busy = true;
    this.message = '';
  }

  #end() {
    if (!this.#closed) this.busy = false;
  }

  // Shows a failure, unless the wizard has gone.
  #fail(text) {
    if (!this.#closed) this.message = text;
  }

  // --- moving through the steps --------------------------------------------

  // A step's way on that is still under way (stopping audio, loading the
  // member's bands): a second click on the same button must not start it twice.
  #moving = false;

  async #move(how) {
    if (this.#moving) return;
    this.#moving = true;
    try {
      await how();
    } finally {
      this.#moving = false;
    }
  }

  getStarted() {
    return this.#move(() => {
      const check = nextCheck(null, this.#checks);
      if (check === null) return this.#afterChecks();
      this.step = check;
      if (check === 'audio') return this.#loadDevices();
    });
  }

  /** "I can hear it", and "Continue" on the response and connection checks. */
  advance(check) {
    return this.#move(async () => {
      setFlag(checkPassedKey(check));
      const next = nextCheck(check, this.#checks);
      if (next !== null) {
        this.step = next;
        return;
      }
      await this.#stopSoundCheck();
      if (!this.#closed) await this.#afterChecks();
    });
  }

  listenOnly() {
    return this.#move(async () => {
      setFlag(checkPassedKey('audio'));
      setFlag(checkPassedKey('latency'));
      await this.#stopSoundCheck();
      if (this.#closed) return;
      if (needsRunning('network', this.#checks)) this.step = 'network';
      else await this.#afterChecks();
    });
  }

  #afterChecks() {
    if (this.user) return this.#loadBands();
    this.step = 'signin';
  }

  async finish() {
    if (this.#closed) return;
    this.#closed = true;
    await this.#stopSoundCheck();
    setFlag(SETUP_COMPLETE);
    remove(SETUP_DISMISSED);
    if (this.user) setFlag(accountSetupKey(this.user.email));
    this.#oncomplete?.(this.user ?? undefined);
  }

  async notNow() {
    if (this.#closed) return;
    this.#closed = true;
    await this.#stopSoundCheck();
    if (this.user) setFlag(accountSetupKey(this.user.email));
    else setFlag(SETUP_DISMISSED);
    this.#ondismiss?.(this.user ?? undefined);
  }

  /** The wizard is being destroyed: no poll, no audio of ours left running. */
  close() {
    this.#closed = true;
    this.#cancelPoll();
    clearTimeout(this.#measureTimer);
    if (this.#audioStarted) {
      this.#audioStarted = false;
      invokeCommand('stop_audio').catch(() => {});
    }
  }

  // --- sound check ----------------------------------------------------------

  async #loadDevices() {
    this.#begin();
    try {
      const devices = await invokeCommand('list_audio_devices');
      if (this.#closed) return;
      this.devices = Array.isArray(devices) ? devices : [];
    } catch (e) {
      this.#fail(`We couldn't check your sound devices: ${e}`);
      return this.#end();
    }
    let drivers = [];
    try {
      drivers = await invokeCommand('list_asio_drivers');
    } catch {
      drivers = [];
    }
    if (this.#closed) return;
    this.drivers = Array.isArray(drivers) ? drivers : [];
    if (this.chosenDriver) {
      try {
        await invokeCommand('set_asio_driver', { driver: this.chosenDriver });
      } catch {
        // the stored choice simply does not apply
      }
    }
    this.#end();
  }

  /** A change in the driver list; the empty name is the automatic choice. */
  async chooseDriver(name) {
    this.chosenDriver = name;
    if (name) write(ASIO_DRIVER, name);
    else remove(ASIO_DRIVER);
    try {
      await invokeCommand('set_asio_driver', { driver: name || null });
    } catch (e) {
      this.#fail(`We couldn't select that driver: ${e}`);
    }
  }

  async startSoundCheck() {
    this.#begin();
    try {
      await invokeCommand('start_audio');
    } catch (e) {
      this.#fail(`We couldn't start the sound check: ${e}`);
      return this.#end();
    }
    if (this.#closed) {
      // Started after the wizard had gone: nobody would ever stop it.
      invokeCommand('stop_audio').catch(() => {});
      return;
    }
    this.#audioStarted = true;
    this.audioFailure = null;
    this.soundCheckRunning = true;
    this.#startPoll();
    this.#end();
  }

  // Each tick reads the meters and the net status, which alone carries the
  // engine's audio failure; the next tick waits for both replies.
  #startPoll() {
    this.#cancelPoll();
    const take = (cmd, use) =>
      invokeCommand(cmd).then(
        (reply) => {
          if (this.#poll === poll) use(reply);
        },
        () => {},
      );
    const read = singleFlight(() =>
      Promise.all([
        take('get_meters', (meters) => this.#takeReading(meters)),
        take('net_status', (status) => (this.audioFailure = audioFailureOf(status))),
      ]),
    );
    const poll = setInterval(read, POLL_MS);
    this.#poll = poll;
  }

  #takeReading(meters) {
    this.level = inputLevel(meters?.peak);
    if (heard(meters?.peak)) this.heard = true;
    const latency = reportedLatency(meters);
    if (latency !== null) this.responseTime = latency;
  }

  #cancelPoll() {
    clearInterval(this.#poll);
    this.#poll = null;
  }

  async #stopSoundCheck() {
    this.#cancelPoll();
    if (!this.#audioStarted) return;
    this.#audioStarted = false;
    try {
      await invokeCommand('stop_audio');
    } catch {
      // stopped or not, the wizard no longer holds audio
    }
    this.soundCheckRunning = false;
  }

  // --- response check -------------------------------------------------------

  async measureResponse() {
    this.#begin();
    if (!this.soundCheckRunning) await this.startSoundCheck();
    if (this.#closed) return;
    this.busy = true;
    await new Promise((resume) => (this.#measureTimer = setTimeout(resume, MEASURE_WAIT_MS)));
    if (this.#closed) return;
    try {
      const latency = reportedLatency(await invokeCommand('get_meters'));
      if (latency === null) throw `${new Error('No sound device responded')}`;
      if (!this.#closed) this.responseTime = latency;
    } catch (e) {
      this.#fail(`We couldn't measure your setup yet: ${e}`);
    }
    this.#end();
  }

  // --- connection check -----------------------------------------------------

  async checkConnection() {
    this.#begin();
    try {
      const result = await invokeCommand('test_network');
      if (!this.#closed) this.connection = result;
    } catch (e) {
      this.#fail(`We couldn't check your connection: ${e}`);
    }
    this.#end();
  }

  // --- sign-in --------------------------------------------------------------

  // The sign-in request the member waits for. "Use another email" gives it
  // up: its reply, should it still come, changes nothing.
  #signinAttempt = 0;

  async submitAddress() {
    if (!this.address) return;
    const mine = ++this.#signinAttempt;
    this.#begin();
    try {
      await getStatus(this.address);
      if (mine !== this.#signinAttempt) return;
      if (!this.#closed) this.signinStage = 'code';
    } catch {
      if (mine !== this.#signinAttempt) return;
      this.#fail(UNREACHABLE);
    }
    this.#end();
  }

  async submitCode() {
    if (this.code.length !== 6) return;
    const mine = ++this.#signinAttempt;
    this.#begin();
    let reply;
    try {
      reply = await verifyCode(this.address, this.code);
    } catch {
      if (mine !== this.#signinAttempt) return;
      this.#fail(UNREACHABLE);
      return this.#end();
    }
    if (this.#closed || mine !== this.#signinAttempt) return;
    if (reply?.ok === true) {
      write(EMAIL, this.address);
      this.user = { email: this.address };
      await this.#loadBands();
    } else {
      this.message = (reply && replyError(reply)) || 'That code did not work. Please try again.';
    }
    this.#end();
  }

  useAnotherEmail() {
    this.#signinAttempt++;
    this.busy = false;
    this.signinStage = 'email';
    this.code = '';
    this.message = '';
  }

  // --- bands ----------------------------------------------------------------

  async #loadBands() {
    this.#begin();
    try {
      const list = bandListFrom(await listBands(this.user.email));
      if (list === null) throw new Error('not a band list');
      if (this.#closed) return;
      this.bands = list;
      this.step = list.length > 0 ? 'done' : 'band';
    } catch {
      if (this.#closed) return;
      this.step = 'band';
      this.message = 'We could not load your bands, but you can still create or join one.';
    }
    this.#end();
  }

  submitCreate() {
    if (!this.bandName.trim()) return;
    return this.#settleBand(() => createBand(this.bandName, this.user.email));
  }

  submitJoin() {
    if (!this.inviteCode.trim()) return;
    return this.#settleBand(() => joinBand(this.inviteCode, this.user.email));
  }

  async #settleBand(request) {
    this.#begin();
    let reply;
    try {
      reply = await request();
    } catch {
      this.#fail(FAILED);
      return this.#end();
    }
    if (this.#closed) return;
    const error = replyError(reply);
    if (error !== null) {
      this.message = error;
    } else if (!isBand(reply)) {
      this.message = FAILED;
    } else {
      this.bands = [reply];
      this.step = 'done';
    }
    this.#end();
  }
}
