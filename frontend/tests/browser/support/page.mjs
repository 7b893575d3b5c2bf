// What the browser tests read off a page: computed styles, and screenshots
// kept in $RUVANE_SHOTS when it is set.
import { mkdirSync } from 'node:fs';
import path from 'node:path';

/** The named computed style properties of the element `locator` finds, as {name: value}. */
export const style = (locator, ...names) =>
  locator.evaluate((el, props) => Object.fromEntries(props.map((n) => [n, getComputedStyle(el)[n]])), names);

/** Saves the page as $RUVANE_SHOTS/<name>.png; without RUVANE_SHOTS it does nothing. */
export async function shot(page, name) {
  const dir = process.env.RUVANE_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}
