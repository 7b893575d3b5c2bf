// The sign-in screen's line about the machine's sound devices.

/** Inputs are the devices with is_input true; every other device counts as an output. */
export function deviceCountText(devices) {
  const inputs = devices.filter((d) => d.is_input === true).length;
  return `🎧 ${inputs} input, ${devices.length - inputs} output devices detected`;
}
