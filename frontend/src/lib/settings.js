// The built-in settings, fixed when the program is built. The CMake build
// hands them to Vite as VITE_RUVANE_* variables; the fallbacks are the local
// services that ./ruvane run starts (tools/devservices).

/** Base address of the account and band web service, no trailing slash. */
export const apiBaseUrl = import.meta.env.VITE_RUVANE_API_BASE_URL || 'http://127.0.0.1:8787';

/** WebSocket address of the signaling server, handed to connect_signaling. */
export const signalingServerUrl = import.meta.env.VITE_RUVANE_SIGNALING_SERVER_URL || 'ws://127.0.0.1:8788';

/** Name of the sign-up site, shown at the end of the sign-in code hint. */
export const signupSiteLabel = import.meta.env.VITE_RUVANE_SIGNUP_SITE_LABEL || '127.0.0.1:8787/signup';
