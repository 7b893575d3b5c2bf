// Every local-storage key the front end keeps. Values are texts; a flag
// counts as set only when its value is exactly "true".

export const EMAIL = 'ruvane_email';
export const SETUP_COMPLETE = 'ruvane_setup_complete';
export const SETUP_DISMISSED = 'ruvane_setup_dismissed';
export const STEREO = 'ruvane_stereo';
export const ASIO_DRIVER = 'ruvane_asio_driver';

/** Key marking that the member with this address has been through setup. */
export const accountSetupKey = (email) => `ruvane_account_setup_${email}`;

/** Key marking that a check ("audio", "latency" or "network") was passed. */
export const checkPassedKey = (check) => `ruvane_setup_${check}`;

export const read = (key) => localStorage.getItem(key);
export const write = (key, value) => localStorage.setItem(key, value);
export const remove = (key) => localStorage.removeItem(key);
export const isSet = (key) => localStorage.getItem(key) === 'true';
export const setFlag = (key) => localStorage.setItem(key, 'true');
